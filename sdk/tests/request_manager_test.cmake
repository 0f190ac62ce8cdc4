add_executable(request_manager_tests ${CMAKE_CURRENT_LIST_DIR}/request_manager_test.cpp)
target_link_libraries(request_manager_tests PRIVATE solvane_model solvane_testing solvane_test_main)
gtest_discover_tests(request_manager_tests)
# Messages are written with designated initializers naming only the fields
# a case needs; GCC 12 warns for every field left out.
target_compile_options(request_manager_tests PRIVATE -Wno-missing-field-initializers)
