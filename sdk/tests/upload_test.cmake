add_executable(upload_tests
  ${CMAKE_CURRENT_LIST_DIR}/upload_archive_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/upload_client_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/upload_config_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/upload_listing_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/upload_names_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/upload_signer_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/upload_web_client_test.cpp)
find_package(ZLIB REQUIRED)
target_link_libraries(upload_tests PRIVATE solvane_upload ZLIB::ZLIB solvane_test_main)
gtest_discover_tests(upload_tests)
