# JSON text writing, against Google protobuf's JSON printer on the same
# messages (parsed from our encoding into the protoc-compatible schema copy).
add_executable(json_write_bench ${CMAKE_CURRENT_LIST_DIR}/json_write.cpp)
target_link_libraries(json_write_bench PRIVATE solvane_proto_json solvane::proto_golden
                                               benchmark::benchmark)
