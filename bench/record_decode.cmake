# Record container decoding against zlib's crc32 over the same bytes, which
# the decoder must run over every byte anyway. A plain program that prints
# its own table.
find_package(ZLIB REQUIRED)
add_executable(record_decode_bench ${CMAKE_CURRENT_LIST_DIR}/record_decode.cpp)
target_include_directories(record_decode_bench PRIVATE ${PROJECT_SOURCE_DIR}/sdk/tests)
target_link_libraries(record_decode_bench PRIVATE solvane_record ZLIB::ZLIB)
