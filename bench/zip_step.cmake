# The upload's zip step against gzip -6 compressing the same file.
add_executable(zip_step_bench ${CMAKE_CURRENT_LIST_DIR}/zip_step.cpp)
target_link_libraries(zip_step_bench PRIVATE solvane_upload)
