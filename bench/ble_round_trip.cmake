# A request's round trip through the whole stack (request manager, BLE
# write with retry logic, backend, simulated platform, simulated headband,
# notification task, frame reader, dispatch) beside the bare backend's
# write-and-notify round trip; a plain program printing its own table.
add_executable(ble_round_trip_bench ${CMAKE_CURRENT_LIST_DIR}/ble_round_trip.cpp)
target_link_libraries(ble_round_trip_bench PRIVATE solvane_link solvane_sim_headband)
