# JSON text writing, against Google protobuf's JSON printer on the same
# messages (parsed from our encoding into the protoc-compatible schema copy).
find_package(Protobuf REQUIRED)
set(json_write_gen ${CMAKE_CURRENT_BINARY_DIR}/json_write_golden)
get_filename_component(json_write_golden_dir ${SOLVANE_GOLDEN_PROTO} DIRECTORY)
add_custom_command(
  OUTPUT ${json_write_gen}/solvane_golden.pb.cc ${json_write_gen}/solvane_golden.pb.h
  COMMAND ${CMAKE_COMMAND} -E make_directory ${json_write_gen}
  COMMAND protobuf::protoc --cpp_out=${json_write_gen} -I ${json_write_golden_dir}
          ${SOLVANE_GOLDEN_PROTO}
  DEPENDS ${SOLVANE_GOLDEN_PROTO}
  COMMENT "protoc: golden schema for the JSON benchmark")
# Generated code is not held to our warning flags.
set_source_files_properties(${json_write_gen}/solvane_golden.pb.cc PROPERTIES COMPILE_OPTIONS -w)
add_executable(json_write_bench ${CMAKE_CURRENT_LIST_DIR}/json_write.cpp
                                ${json_write_gen}/solvane_golden.pb.cc)
add_dependencies(json_write_bench solvane_proto)
target_include_directories(json_write_bench PRIVATE ${json_write_gen})
target_link_libraries(json_write_bench PRIVATE solvane_proto_json protobuf::libprotobuf
                                               benchmark::benchmark)
