add_executable(packet_log_tests ${CMAKE_CURRENT_LIST_DIR}/packet_log_test.cpp)
target_link_libraries(packet_log_tests PRIVATE solvane_engine solvane_test_main)
# Messages are written with designated initializers naming only the fields
# a case needs; GCC 12 warns for every field left out.
target_compile_options(packet_log_tests PRIVATE -Wno-missing-field-initializers)
gtest_discover_tests(packet_log_tests)
