add_executable(inbound_tests
  ${CMAKE_CURRENT_LIST_DIR}/inbound_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/stream_data_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/band_power_test.cpp)
target_link_libraries(inbound_tests PRIVATE solvane_model solvane_test_main)
gtest_discover_tests(inbound_tests)
# Messages are written with designated initializers naming only the fields
# a case needs; GCC 12 warns for every field left out.
target_compile_options(inbound_tests PRIVATE -Wno-missing-field-initializers)
