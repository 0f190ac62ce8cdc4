add_executable(requests_tests ${CMAKE_CURRENT_LIST_DIR}/requests_test.cpp)
target_link_libraries(requests_tests PRIVATE solvane_engine solvane_testing GTest::gtest_main)
gtest_discover_tests(requests_tests)
