# JSON text of any kind read into the in-memory value.
add_executable(json_read_value_tests ${CMAKE_CURRENT_LIST_DIR}/read_value_test.cpp)
target_link_libraries(json_read_value_tests PRIVATE solvane_proto_json GTest::gtest_main)
gtest_discover_tests(json_read_value_tests)
