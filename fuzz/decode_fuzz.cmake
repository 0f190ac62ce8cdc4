# Fuzzes the six decoders of outside bytes. Sanitizers and coverage for the
# libraries come from the flags fuzz/run.sh configures with; the target itself
# always links libFuzzer with ASan and UBSan.
add_executable(decode_fuzz ${CMAKE_CURRENT_LIST_DIR}/decode_fuzz.cpp)
target_link_libraries(decode_fuzz PRIVATE solvane_proto)
target_compile_options(decode_fuzz PRIVATE -fsanitize=fuzzer,address,undefined -fno-omit-frame-pointer)
target_link_options(decode_fuzz PRIVATE -fsanitize=fuzzer,address,undefined)
