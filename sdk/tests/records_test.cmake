# Sleep records: container decoder, upload conversions, sync keys.
find_package(ZLIB REQUIRED)
add_executable(record_tests record_container_test.cpp record_upload_test.cpp
                            record_sync_keys_test.cpp)
target_link_libraries(record_tests PRIVATE solvane_record solvane_testing ZLIB::ZLIB
                                           GTest::gtest_main)
gtest_discover_tests(record_tests)
# Messages in the tests are written with designated initializers.
target_compile_options(record_tests PRIVATE -Wno-missing-field-initializers)
