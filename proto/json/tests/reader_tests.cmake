# Tests of the JSON reader: syntax and positions, values by kind, the
# readable messages and enums, and JSON read into messages and encoded.
add_executable(json_reader_tests
  ${CMAKE_CURRENT_LIST_DIR}/reader_syntax_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/reader_values_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/reader_tables_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/reader_messages_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/reader_golden_test.cpp)
# Google's classes of the same schema: the independent writer of the golden test.
include(${CMAKE_CURRENT_LIST_DIR}/../../codegen/golden_pb.cmake)
target_link_libraries(json_reader_tests PRIVATE solvane_proto_json solvane_golden_pb
                                                GTest::gtest_main)
gtest_discover_tests(json_reader_tests)
