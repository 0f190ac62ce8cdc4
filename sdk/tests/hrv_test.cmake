add_executable(hrv_tests hrv_calculator_test.cpp)
target_link_libraries(hrv_tests PRIVATE solvane_hrv GTest::gtest_main)
gtest_discover_tests(hrv_tests)
