# Reassembly and dispatch of device bytes under arbitrary chunking, under
# ASan and UBSan (see receive_fuzz.cpp for the properties checked).
add_executable(receive_fuzz ${CMAKE_CURRENT_LIST_DIR}/receive_fuzz.cpp)
target_link_libraries(receive_fuzz PRIVATE solvane::engine)
target_compile_options(receive_fuzz PRIVATE -fsanitize=fuzzer,address,undefined
                                            -fno-sanitize-recover=undefined)
target_link_options(receive_fuzz PRIVATE -fsanitize=fuzzer,address,undefined)
