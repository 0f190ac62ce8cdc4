# Tests of the JSON writer, the JSON value and the packet JSON.
# (This folder is configured before the root finds GoogleTest.)
find_package(GTest REQUIRED)
add_executable(json_writer_tests
  ${CMAKE_CURRENT_LIST_DIR}/writer_format_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/writer_message_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/writer_packet_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/writer_property_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/writer_roundtrip_test.cpp)
target_link_libraries(json_writer_tests PRIVATE solvane_proto_json GTest::gtest_main)
# Registered from the root directory once it is fully configured: testing is
# enabled there only after this folder has been read.
cmake_language(DEFER DIRECTORY ${CMAKE_SOURCE_DIR} CALL gtest_discover_tests json_writer_tests
                    DISCOVERY_MODE PRE_TEST)
# The cases build records with designated initializers that name only the
# fields under test.
target_compile_options(json_writer_tests PRIVATE -Wno-missing-field-initializers)
