# What the object-store client reads from outside: listing pages, the
# configuration JSON, scrambled secrets. The sources are compiled into the
# target so that libFuzzer sees their coverage; the JSON writer gives the
# base64 encoder.
add_executable(oss_parsers_fuzz
  ${CMAKE_CURRENT_LIST_DIR}/oss_parsers_fuzz.cpp
  ${PROJECT_SOURCE_DIR}/sdk/src/upload/config.cpp
  ${PROJECT_SOURCE_DIR}/sdk/src/upload/listing.cpp
  ${PROJECT_SOURCE_DIR}/sdk/src/upload/secret_scramble.cpp
  ${PROJECT_SOURCE_DIR}/sdk/src/upload/text.cpp
  ${PROJECT_SOURCE_DIR}/proto/json/src/reader.cpp
  ${PROJECT_SOURCE_DIR}/proto/json/src/writer.cpp
  ${PROJECT_SOURCE_DIR}/proto/json/src/reader_base64.cpp)
target_include_directories(oss_parsers_fuzz PRIVATE
  ${PROJECT_SOURCE_DIR}/sdk/src ${PROJECT_SOURCE_DIR}/proto/json/include
  ${PROJECT_SOURCE_DIR}/proto/json/src)
target_compile_options(oss_parsers_fuzz PRIVATE -fsanitize=fuzzer,address,undefined
                                                -fno-sanitize-recover=undefined)
target_link_options(oss_parsers_fuzz PRIVATE -fsanitize=fuzzer,address,undefined)
target_link_libraries(oss_parsers_fuzz PRIVATE solvane_proto)

set(oss_parsers_seeds
  [==[<ListBucketResult><IsTruncated>true</IsTruncated><NextMarker>r&amp;d/b</NextMarker><Contents><Key>r&amp;d/&#233;</Key><LastModified>2026-12-01T08:00:00.000Z</LastModified><Size>+12</Size></Contents><Contents><Key>x</Key></Contents></ListBucketResult>]==]
  [==[{"endpoint":"https://localhost:8443","bucket":"b","bucket":"c","access_key_id":5,"region":null}]==]
  [==[GRNbIBc=]==]
)
set(oss_parsers_corpus ${CMAKE_CURRENT_BINARY_DIR}/oss_parsers_corpus)
file(MAKE_DIRECTORY ${oss_parsers_corpus})
set(i 0)
foreach(seed IN LISTS oss_parsers_seeds)
  file(WRITE ${oss_parsers_corpus}/seed_${i}.txt "${seed}")
  math(EXPR i "${i} + 1")
endforeach()
