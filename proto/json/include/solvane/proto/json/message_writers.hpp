// Named JSON writers of the bodies that other subsystems write on their own
// (callbacks, transfer results, the sleep-record upload). Each is the generic
// writer of writer.hpp applied to one message; the key, where there is one,
// is the field's JSON name in the enclosing message.
#pragma once

#include <span>
#include <string>
#include <string_view>

#include "solvane/proto/json/writer.hpp"
#include "solvane/proto/messages.hpp"

namespace solvane::proto::json {

// A key and an array of the elements' objects, written even when the list is
// empty ("resources":[]).
template <class M>
WriteResult write_list(ObjectWriter& w, std::string_view key, std::span<const M> list) {
  w.key(key);
  std::string& out = w.out();
  out.push_back('[');
  for (std::size_t i = 0; i < list.size(); ++i) {
    if (i) out.push_back(',');
    if (auto r = to_json(list[i], out); !r) return r;
  }
  out.push_back(']');
  return {};
}

// Inserts key: array of the elements' object values; nothing on failure.
template <class M>
WriteResult list_to_json_value(Object& obj, std::string_view key, std::span<const M> list) {
  Array a;
  a.reserve(list.size());
  for (const M& m : list) {
    auto v = to_json_value(m);
    if (!v) return std::unexpected(v.error());
    a.push_back(std::move(*v));
  }
  obj.insert_or_assign(std::string(key), Value(std::move(a)));
  return {};
}

WriteResult audio_event_to_json(const AudioEvent& m, std::string& out);
WriteResult audio_resource_resp_to_json(const AudioResourceResp& m, std::string& out);
std::expected<Value, WriteError> audio_resource_resp_to_json_value(const AudioResourceResp& m);
WriteResult audio_resource_info_to_json(const AudioResourceInfo& m, std::string& out);
WriteResult write_audio_resource_info_list(ObjectWriter& w, std::string_view key,
                                           std::span<const AudioResourceInfo> list);
WriteResult audio_resource_info_list_to_json_value(Object& obj, std::string_view key,
                                                   std::span<const AudioResourceInfo> list);
WriteResult ui_resource_list_page_to_json(const UiResourceListPage& m, std::string& out);
// The entry "sessionConfig" in an open object.
WriteResult session_config_to_json(ObjectWriter& w, const SessionConfig& m);
// The entry "summary" in an open object.
WriteResult sleep_session_summary_to_json(ObjectWriter& w, const SleepSessionSummary& m);
WriteResult upload_metric_series_to_json(const SleepRecordUploadMetricSeries& m, std::string& out);
WriteResult sleep_record_event_to_json(const SleepRecordEvent& m, std::string& out);
// The whole upload message; its nested objects are the four writers above.
WriteResult sleep_record_upload_to_json(const SleepRecordUpload& m, std::string& out);

}  // namespace solvane::proto::json
