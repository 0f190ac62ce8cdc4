# The JSON reader of the sleep-record upload and of the session settings,
# under ASan and UBSan. The reader's sources are compiled into the target so
# that libFuzzer sees their coverage. Seeds are written into the build tree.
add_executable(json_reader_fuzz
  ${CMAKE_CURRENT_LIST_DIR}/json_reader_fuzz.cpp
  ${PROJECT_SOURCE_DIR}/proto/json/src/reader.cpp
  ${PROJECT_SOURCE_DIR}/proto/json/src/reader_base64.cpp)
target_include_directories(json_reader_fuzz PRIVATE
  ${PROJECT_SOURCE_DIR}/proto/json/include ${PROJECT_SOURCE_DIR}/proto/json/src)
target_compile_options(json_reader_fuzz PRIVATE -fsanitize=fuzzer,address,undefined
                                                -fno-sanitize-recover=undefined)
target_link_options(json_reader_fuzz PRIVATE -fsanitize=fuzzer,address,undefined)
target_link_libraries(json_reader_fuzz PRIVATE solvane_proto)

set(json_reader_seeds
  [==[{"eegConfig": {"eegSubscription": true, "sampleRate": "EEG_SAMPLE_RATE_256HZ", "filter": 1}}]==]
  [==[{"mode":"SESSION_MODE_LONG_REST","durationMinutes":"20","audio":{"musicVolume":3,"anc":{"mode":1,"level":"ANC_LEVEL_DEEP"},"audioTracks":[{"trackId":1,"audioSlices":[{"audioId":7,"stage":"AUDIO_INTERVENTION_RELAXATION","loop":true,"maxDurationSeconds":600}]}]},"wake":{"wakeMusicId":2,"smartWakeupEnabled":true},"display":{"brightness":80},"playbackMode":2,"wakeupMode":"WAKEUP_MODE_ALARM","wakeupAlarm":{"alarmId":1,"enabled":true,"hour":7,"minute":30,"repeatDaysBitmask":127},"wearDetectionTimeoutSeconds":60}]==]
  [==[{"audio": null, "audio": {"musicVolume": 3}, "duration_minutes": 30}]==]
  [==[{"metadata":{"recordId":7,"recordSchemaVersion":1,"serialNumber":"SN\u00e9","timezone":"Asia/Shanghai"},"sessionConfig":{"mode":1},"summary":{"type":"SESSION_TYPE_FORMAL","startTimeMs":"18446744073709551615","endReason":6,"recoveryScore":{"score":80,"level":3},"stageSummary":{"deepRestSeconds":600},"sleepOnset":{"status":1,"elapsedMs":1000}},"metricSeries":[{"descriptor":{"type":"SLEEP_METRIC_HR_X10","encoding":2,"scale_denominator":"10"},"period_ms":1000,"values":"AQID","validBitmap":"_w"}],"events":[{"elapsedMs":100,"stateTransition":{"from":"SESSION_STATE_READY","to":5}},{"sensorFault":{"sensor":2,"errorCode":-7}},{"wearDetection":{"state":3,"eegStatus":{"leadOff":true}}}],"dataComplete":true}]==]
  [==[{"events":[{"sensorFault":null,"stateTransition":{"from":1,"to":2}}],"metadata":null}]==]
  [==[{"summary":{"startTimeMs":18446744073709551615,"faultMessage":"a\"b\\c\n\ud83d\ude00"}}]==]
)
set(json_reader_corpus ${CMAKE_CURRENT_BINARY_DIR}/json_reader_corpus)
file(MAKE_DIRECTORY ${json_reader_corpus})
set(i 0)
foreach(seed IN LISTS json_reader_seeds)
  file(WRITE ${json_reader_corpus}/seed_${i}.json "${seed}")
  math(EXPR i "${i} + 1")
endforeach()
