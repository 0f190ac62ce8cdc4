# The inbound road (reassembly, decoding, JSON, dispatch) against the BLE
# throughput ceiling; a plain program printing its own table.
add_executable(inbound_bench ${CMAKE_CURRENT_LIST_DIR}/inbound.cpp)
target_link_libraries(inbound_bench PRIVATE solvane::engine)
