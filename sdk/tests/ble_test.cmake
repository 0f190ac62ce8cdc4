add_executable(ble_tests ${CMAKE_CURRENT_LIST_DIR}/ble_test.cpp)
target_link_libraries(ble_tests PRIVATE solvane_ble solvane_sim_headband solvane_testing
                                        solvane_test_main)
gtest_discover_tests(ble_tests)
