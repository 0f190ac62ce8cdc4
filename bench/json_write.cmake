# JSON text writing, against Google protobuf's JSON printer on the same
# messages (parsed from our encoding into the protoc-compatible schema copy).
include(${CMAKE_CURRENT_LIST_DIR}/../proto/codegen/golden_pb.cmake)
add_executable(json_write_bench ${CMAKE_CURRENT_LIST_DIR}/json_write.cpp)
target_link_libraries(json_write_bench PRIVATE solvane_proto_json solvane_golden_pb
                                               benchmark::benchmark)
