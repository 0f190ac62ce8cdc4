# Tests of the JSON writer, the JSON value and the packet JSON.
add_executable(json_writer_tests
  ${CMAKE_CURRENT_LIST_DIR}/writer_format_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/writer_message_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/writer_packet_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/writer_property_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/writer_roundtrip_test.cpp)
target_link_libraries(json_writer_tests PRIVATE solvane_proto_json GTest::gtest_main)
gtest_discover_tests(json_writer_tests)
# The cases build records with designated initializers that name only the
# fields under test.
target_compile_options(json_writer_tests PRIVATE -Wno-missing-field-initializers)
