// Thin named forms of the generic writer for callers outside the mapping.
#include "solvane/proto/json/message_writers.hpp"

namespace solvane::proto::json {

// Each function here passes its argument straight to a generic writer and returns that result
// unchanged, so any WriteError reaches the caller as is.
WriteResult audio_event_to_json(const AudioEvent& m, std::string& out) { return to_json(m, out); }

WriteResult audio_resource_resp_to_json(const AudioResourceResp& m, std::string& out) {
  return to_json(m, out);
}

// Builds the message as a Value instead of appending text.
std::expected<Value, WriteError> audio_resource_resp_to_json_value(const AudioResourceResp& m) {
  return to_json_value(m);
}

WriteResult audio_resource_info_to_json(const AudioResourceInfo& m, std::string& out) {
  return to_json(m, out);
}

// Adds the list as one entry, under the caller's key, of the object already open in `w`.
WriteResult write_audio_resource_info_list(ObjectWriter& w, std::string_view key,
                                           std::span<const AudioResourceInfo> list) {
  return write_list(w, key, list);
}

// Puts the list into `obj` under `key` rather than writing text.
WriteResult audio_resource_info_list_to_json_value(Object& obj, std::string_view key,
                                                   std::span<const AudioResourceInfo> list) {
  return list_to_json_value(obj, key, list);
}

WriteResult ui_resource_list_page_to_json(const UiResourceListPage& m, std::string& out) {
  return to_json(m, out);
}

// The key is fixed here as "sessionConfig", and the entry joins the object open in `w`.
WriteResult session_config_to_json(ObjectWriter& w, const SessionConfig& m) {
  return field_to_json(w, "sessionConfig", m);
}

// As above, under the fixed key "summary".
WriteResult sleep_session_summary_to_json(ObjectWriter& w, const SleepSessionSummary& m) {
  return field_to_json(w, "summary", m);
}

WriteResult upload_metric_series_to_json(const SleepRecordUploadMetricSeries& m, std::string& out) {
  return to_json(m, out);
}

WriteResult sleep_record_event_to_json(const SleepRecordEvent& m, std::string& out) {
  return to_json(m, out);
}

WriteResult sleep_record_upload_to_json(const SleepRecordUpload& m, std::string& out) {
  return to_json(m, out);
}

}  // namespace solvane::proto::json
