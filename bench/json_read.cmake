# JSON reading of a session configuration and a sleep-record upload: our
# typed reader against Google protobuf's JsonStringToMessage on the same text
# (enum names prefixed as the protoc-compatible schema copy spells them).
find_package(Protobuf REQUIRED)
set(json_read_gen ${CMAKE_CURRENT_BINARY_DIR}/json_read_golden)
get_filename_component(json_read_golden_dir ${SOLVANE_GOLDEN_PROTO} DIRECTORY)
add_custom_command(
  OUTPUT ${json_read_gen}/solvane_golden.pb.cc ${json_read_gen}/solvane_golden.pb.h
  COMMAND ${CMAKE_COMMAND} -E make_directory ${json_read_gen}
  COMMAND protobuf::protoc --cpp_out=${json_read_gen} -I ${json_read_golden_dir}
          ${SOLVANE_GOLDEN_PROTO}
  DEPENDS ${SOLVANE_GOLDEN_PROTO}
  COMMENT "protoc: golden schema for the JSON reading benchmark")
set_source_files_properties(${json_read_gen}/solvane_golden.pb.cc PROPERTIES COMPILE_OPTIONS -w)
add_executable(json_read_bench ${CMAKE_CURRENT_LIST_DIR}/json_read.cpp
                               ${json_read_gen}/solvane_golden.pb.cc)
add_dependencies(json_read_bench solvane_proto)
target_include_directories(json_read_bench PRIVATE ${json_read_gen})
target_link_libraries(json_read_bench PRIVATE solvane_proto_json protobuf::libprotobuf
                                              benchmark::benchmark)
