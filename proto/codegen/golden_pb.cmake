# Google's generated C++ classes of the golden copy of the schema: the
# independent implementation that the golden tests and the benchmarks compare
# against. Included by every fragment that needs it; defined once.
if(NOT TARGET solvane_golden_pb)
  find_package(Protobuf REQUIRED)
  set(_golden_out ${CMAKE_BINARY_DIR}/golden_pb)
  get_filename_component(_golden_dir ${SOLVANE_GOLDEN_PROTO} DIRECTORY)
  add_custom_command(
    OUTPUT ${_golden_out}/solvane_golden.pb.cc ${_golden_out}/solvane_golden.pb.h
    COMMAND ${CMAKE_COMMAND} -E make_directory ${_golden_out}
    COMMAND protobuf::protoc --proto_path=${_golden_dir} --cpp_out=${_golden_out}
            ${SOLVANE_GOLDEN_PROTO}
    DEPENDS ${SOLVANE_GOLDEN_PROTO} solvane_proto
    COMMENT "Generating Google's classes of the golden schema")
  add_library(solvane_golden_pb STATIC ${_golden_out}/solvane_golden.pb.cc)
  target_include_directories(solvane_golden_pb SYSTEM PUBLIC ${_golden_out})
  target_link_libraries(solvane_golden_pb PUBLIC protobuf::libprotobuf)
  # protoc's output is not ours to keep warning-free.
  target_compile_options(solvane_golden_pb PRIVATE -w)
endif()
