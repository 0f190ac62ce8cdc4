# The record container decoder under ASan and UBSan. Seeds are containers
# from the tests' container writer, written into the build tree by a small
# program built beside the target.
find_package(ZLIB REQUIRED)
add_executable(record_container_fuzz ${CMAKE_CURRENT_LIST_DIR}/record_container_fuzz.cpp)
target_link_libraries(record_container_fuzz PRIVATE solvane_record ZLIB::ZLIB)
target_compile_options(record_container_fuzz PRIVATE -fsanitize=fuzzer,address,undefined
                                                     -fno-sanitize-recover=undefined)
target_link_options(record_container_fuzz PRIVATE -fsanitize=fuzzer,address,undefined)

add_executable(record_container_seeds ${CMAKE_CURRENT_LIST_DIR}/record_container_seeds.cpp)
target_include_directories(record_container_seeds PRIVATE ${PROJECT_SOURCE_DIR}/sdk/tests)
target_link_libraries(record_container_seeds PRIVATE solvane_proto ZLIB::ZLIB)
set(record_container_corpus ${CMAKE_CURRENT_BINARY_DIR}/record_container_corpus)
add_dependencies(record_container_fuzz record_container_seeds)
add_custom_command(TARGET record_container_fuzz POST_BUILD
  COMMAND ${CMAKE_COMMAND} -E make_directory ${record_container_corpus}
  COMMAND record_container_seeds ${record_container_corpus}
  COMMENT "Writing record container seeds")
