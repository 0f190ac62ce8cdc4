# Our codec against Google's generated code on representative messages.
add_executable(codec_bench ${CMAKE_CURRENT_LIST_DIR}/codec_bench.cpp)
target_include_directories(codec_bench PRIVATE ${CMAKE_CURRENT_LIST_DIR}/../proto/tests)
target_link_libraries(codec_bench PRIVATE solvane_proto solvane::proto_golden benchmark::benchmark)
