# JSON reading of a session configuration and a sleep-record upload: our
# typed reader against Google protobuf's JsonStringToMessage on the same text
# (enum names prefixed as the protoc-compatible schema copy spells them).
add_executable(json_read_bench ${CMAKE_CURRENT_LIST_DIR}/json_read.cpp)
target_link_libraries(json_read_bench PRIVATE solvane_proto_json solvane::proto_golden
                                              benchmark::benchmark)
