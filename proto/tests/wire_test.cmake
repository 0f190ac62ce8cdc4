add_executable(proto_wire_tests ${CMAKE_CURRENT_LIST_DIR}/wire_test.cpp)
target_link_libraries(proto_wire_tests PRIVATE solvane_proto GTest::gtest_main)
gtest_discover_tests(proto_wire_tests)
