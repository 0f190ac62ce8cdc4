# Golden vectors from Google's runtime, compiled from the golden schema copy.
include(${CMAKE_CURRENT_LIST_DIR}/../codegen/golden_pb.cmake)
add_executable(proto_golden_tests ${CMAKE_CURRENT_LIST_DIR}/golden_test.cpp)
target_link_libraries(proto_golden_tests PRIVATE solvane_proto solvane_golden_pb GTest::gtest_main)
gtest_discover_tests(proto_golden_tests)
