/*
 * Simulates the headband's device side on the simulated Bluetooth platform. The constructor
 * registers the GATT services and a write handler, which reaches the headband only through a
 * shared gate. on_written collects written bytes in an inbox, cuts out each whole frame whose
 * CRC-16 checks, and logs it under mutex_. After releasing the lock it passes each frame to
 * handle_frame, which decodes the MCU or BT request and builds a response; answer() then applies
 * any scripted Reply, and send() notifies the result on RX. stream_for works separately: it
 * advances device time and emits sensor frames, carrying leftover samples and periods from one
 * call to the next in the *_owed_ fields.
 */
#include "solvane/sim_headband/headband.hpp"

#include <cmath>
#include <numbers>
#include <span>
#include <stdexcept>

#include "records.hpp"
#include "resources.hpp"
#include "solvane/engine/frame.hpp"
#include "solvane/engine/packet_json.hpp"
#include "solvane/engine/payload.hpp"
#include "solvane/proto/codec.hpp"
#include "solvane/proto/generated_codec.hpp"
#include "solvane/testing/device_frames.hpp"

namespace solvane::sim_headband {
namespace {

// A frame is these 11 header bytes (length little-endian at offsets 6–7, source at 8, destination
// at 9), then the payload, then 2 CRC bytes, so a 5-byte payload makes an 18-byte frame.
constexpr std::size_t kHeaderSize = 11;      // "QRVX", version, project, length, src, dst, reserved
constexpr std::size_t kMaxPayload = 0xFFFF;  // the header's 16-bit length
// Node numbers in the source and destination bytes: requests come from kApp to kMcu or kBt, and
// answers go from the chip back to kApp.
constexpr std::uint8_t kApp = 1, kBt = 2, kMcu = 3;

// The name of the first body field a request carries.
std::string mcu_kind(const proto::AppMcu& m) {
// Each line returns the stringified field name if that optional is set, so the first set field in
// this order decides the kind.
#define SOLVANE_KIND(field) \
  if (m.field) return #field;
  SOLVANE_KIND(get_device_info)
  SOLVANE_KIND(get_runtime_info)
  SOLVANE_KIND(device_info_config)
  SOLVANE_KIND(get_battery_status)
  SOLVANE_KIND(get_session_config)
  SOLVANE_KIND(session_config)
  SOLVANE_KIND(start_session)
  SOLVANE_KIND(stop_session)
  SOLVANE_KIND(get_session_state)
  SOLVANE_KIND(snooze_session)
  SOLVANE_KIND(get_sensor_config)
  SOLVANE_KIND(sensor_config)
  SOLVANE_KIND(audio_focus_change)
  SOLVANE_KIND(volume_adjust)
  SOLVANE_KIND(anc_setting)
  SOLVANE_KIND(bluetooth_media_control)
  SOLVANE_KIND(get_alarm_config)
  SOLVANE_KIND(set_alarm_config)
  SOLVANE_KIND(sleep_record)
  SOLVANE_KIND(ota_req)
  SOLVANE_KIND(firmware_update_check_result)
  SOLVANE_KIND(factory_reset)
  SOLVANE_KIND(enter_pairing)
  SOLVANE_KIND(power_off)
  SOLVANE_KIND(audio_resource)
  SOLVANE_KIND(get_audio_list)
  SOLVANE_KIND(ui_resource)
  SOLVANE_KIND(get_ui_resource_list)
  SOLVANE_KIND(screen_display)
  SOLVANE_KIND(get_audio_list_page)
  SOLVANE_KIND(get_ui_resource_list_page)
  SOLVANE_KIND(factory_test)
  SOLVANE_KIND(debug_enabled)
#undef SOLVANE_KIND
  if (m.sync_timestamp_ms != 0) return "sync_time";
  // A request with no body field and a zero timestamp is named "empty", which can still be
  // scripted like any other kind.
  return "empty";
}

std::string bt_kind(const proto::AppBt& m) {
  if (m.get_device_info) return "get_device_info";
#define SOLVANE_KIND(field) \
  if (m.field) return #field;
  SOLVANE_KIND(ota_req)
  SOLVANE_KIND(device_info_config)
  SOLVANE_KIND(factory_bt_req)
  SOLVANE_KIND(audio_focus_change)
  SOLVANE_KIND(volume_adjust)
  SOLVANE_KIND(anc_setting)
  SOLVANE_KIND(bluetooth_media_control)
  SOLVANE_KIND(app_connection_control)
  SOLVANE_KIND(audio_resource)
  SOLVANE_KIND(get_audio_list)
  SOLVANE_KIND(ui_resource)
  SOLVANE_KIND(get_ui_resource_list)
  SOLVANE_KIND(screen_display)
  SOLVANE_KIND(get_audio_list_page)
  SOLVANE_KIND(get_ui_resource_list_page)
#undef SOLVANE_KIND
  return "empty";
}

// The prefix keys both scripts_ and requests_, so a script for "mcu.x" never matches a BT request
// of the same name.
std::string chip_prefix(Chip chip) { return chip == Chip::MCU ? "mcu." : "bt."; }

// The three Solvane GUIDs differ only in the second field: 1 for the service, 2 for the write
// characteristic, 3 for RX.
sim_platform::Guid solvane_guid(std::uint16_t n) {
  return sim_platform::Guid{
      0x4de5a20c, n, 0xae19, {0xbf, 0x63, 0x02, 0x42, 0xac, 0x13, 0x00, 0x02}};
}

// PPG mode bits.
constexpr std::uint32_t kPpgHrv = 4, kPpgSpo2 = 8;
// Used for every HR, HRV and SpO2 result in a PPG report.
constexpr std::uint32_t kPpgConfidence = 90;

// A resting heart at 60 bpm whose beat-to-beat interval swings with a
// breath of about 4.5 beats and drifts slowly: 940 to 1060 ms, so no two
// intervals differ by the 150 ms that an HRV calculator drops as an
// artefact.
std::uint32_t rr_interval_ms(std::uint32_t beat) {
  // Beat 0 gives exactly 1000. Beat 1 gives 1000 + 45·sin(2π/4.5) + 15·sin(2π/23) ≈ 1000 + 44.3 +
  // 4.0, which rounds to 1048; since each sine lies in [-1, 1], the result stays between 940 and
  // 1060.
  const double k = beat;
  return static_cast<std::uint32_t>(std::lround(1000.0 +
                                                45.0 * std::sin(2 * std::numbers::pi * k / 4.5) +
                                                15.0 * std::sin(2 * std::numbers::pi * k / 23.0)));
}

Bytes text_bytes(const std::string& s) { return Bytes(s.begin(), s.end()); }

// {"<key>":"<text>"}, for the frames the received log cannot show decoded.
std::string json_note(std::string_view key, std::string_view text) {
  std::string out = "{\"";
  out += key;
  out += "\":\"";
  for (char c : text) {
    if (c == '"' || c == '\\') {
      out += '\\';
      out += c;
    } else if (static_cast<unsigned char>(c) < 0x20) {
      char escaped[8];
      std::snprintf(escaped, sizeof escaped, "\\u%04x", static_cast<unsigned>(c));
      out += escaped;
    } else {
      out += c;
    }
  }
  return out + "\"}";
}

// What one call sends of what a sensor owes: `amount` more is owed, and the
// whole `unit`s of it, in multiples of `batch`, go; the rest waits for the
// next call.
struct Due {
  std::uint64_t whole;  // units sent now
  std::uint64_t left;   // still owed, in the amount's own measure
};
// Worked example, EEG at 250 Hz with packets of 25 samples: 30 ms owes 7500 thousandths, which is
// 7 samples, so no packet is sent. A following 100 ms brings the total to 32500, so 25 samples go
// and 7500 stay owed.
Due take_due(std::uint64_t& owed, std::uint64_t amount, std::uint64_t unit,
             std::uint64_t batch = 1) {
  owed += amount;
  const std::uint64_t whole = owed / unit / batch * batch;
  owed -= whole * unit;
  return {whole, owed};
}

// The device time of the sample `owed` thousandths of samples before
// `end_ms`: samples carried from an earlier call were taken before it.
std::uint32_t sample_time(std::uint64_t end_ms, std::uint64_t owed, int rate) {
  // The min clamps the result at device time 0. Continuing the example in take_due: end_ms 130,
  // owed 25·1000 + 7500 = 32500, rate 250, so 32500/250 = 130 and the packet is stamped at 0.
  return static_cast<std::uint32_t>(end_ms -
                                    std::min(end_ms, owed / static_cast<std::uint64_t>(rate)));
}

}  // namespace

const sim_platform::Guid kServiceGuid = solvane_guid(1);
const sim_platform::Guid kWriteGuid = solvane_guid(2);
const sim_platform::Guid kRxGuid = solvane_guid(3);

sim_platform::Guid short_guid(std::uint16_t id) {
  // The 16-bit id goes in the first field of the Bluetooth base UUID; the CCCD, battery and device
  // information UUIDs are all built this way.
  return sim_platform::Guid{id, 0x0000, 0x1000, {0x80, 0x00, 0x00, 0x80, 0x5f, 0x9b, 0x34, 0xfb}};
}

// resources_ and records_ are created in the initializer list, before add_device, so they already
// exist when the write handler is installed.
Headband::Headband(sim_platform::Platform& platform, HeadbandSpec spec)
    : spec_(std::move(spec)),
      resources_(std::make_unique<detail::Resources>()),
      records_(std::make_unique<detail::Records>()) {
  // Standard GATT characteristic property bits.
  constexpr std::uint32_t kRead = 0x02, kWriteNoResp = 0x04, kWrite = 0x08, kNotify = 0x10;
  const sim_platform::Guid cccd = short_guid(0x2902);
  sim_platform::DeviceSpec d;
  d.address = spec_.address;
  d.name = spec_.name;
  // The write characteristic accepts writes both with and without response.
  sim_platform::ServiceSpec service{kServiceGuid, {{kWriteGuid, kWrite | kWriteNoResp, {}, {}}}};
  // RX exists only with with_rx; its CCCD is what lets a client subscribe to its notifications.
  if (spec_.with_rx) service.characteristics.push_back({kRxGuid, kNotify, {cccd}, {}});
  d.services.push_back(std::move(service));
  // Battery Level starts as spec_.battery_value and can be read or notified; notify_battery sends
  // new values but leaves the spec unchanged.
  d.services.push_back(
      {short_guid(0x180F), {{short_guid(0x2A19), kRead | kNotify, {cccd}, spec_.battery_value}}});
  // The Device Information strings are stored as raw bytes, with no terminator.
  d.services.push_back({short_guid(0x180A),
                        {{short_guid(0x2A29), kRead, {}, text_bytes(spec_.manufacturer)},
                         {short_guid(0x2A24), kRead, {}, text_bytes(spec_.model)},
                         {short_guid(0x2A25), kRead, {}, text_bytes(spec_.serial)},
                         {short_guid(0x2A27), kRead, {}, text_bytes(spec_.hardware)},
                         {short_guid(0x2A26), kRead, {}, text_bytes(spec_.firmware)}}});
  device_ = platform.add_device(std::move(d));
  // The handler captures the gate by shared_ptr, so the gate outlives the headband; self is set
  // only after the device is fully built.
  gate_->self = this;
  device_->set_write_handler([gate = gate_](const sim_platform::WrittenValue& w) {
    std::lock_guard lock(gate->mutex);
    if (gate->self) gate->self->on_written(w);
  });
}

// The order matters: clearing the handler stops new calls, taking the gate lock waits for an
// on_written that is already running, and nulling self makes any call still in flight do nothing.
Headband::~Headband() {
  device_->set_write_handler({});
  std::lock_guard lock(gate_->mutex);
  gate_->self = nullptr;
}

std::string Headband::device_id() const {
  // 17 characters plus the terminator. Only the low 48 bits of the address are printed, most
  // significant byte first.
  char text[18];
  const auto a = spec_.address;
  std::snprintf(text, sizeof text, "%02X:%02X:%02X:%02X:%02X:%02X",
                static_cast<unsigned>(a >> 40 & 0xFF), static_cast<unsigned>(a >> 32 & 0xFF),
                static_cast<unsigned>(a >> 24 & 0xFF), static_cast<unsigned>(a >> 16 & 0xFF),
                static_cast<unsigned>(a >> 8 & 0xFF), static_cast<unsigned>(a & 0xFF));
  return text;
}

void Headband::advertise(std::int16_t rssi) {
  device_->advertise({.local_name = spec_.name, .service_uuids = {kServiceGuid}, .rssi = rssi});
}

void Headband::script(Chip chip, const std::string& kind, Reply reply) {
  std::lock_guard lock(mutex_);
  // A new script for the same chip and kind replaces the old one. Scripts stay until
  // clear_scripts, so each later request of that kind gets the same reply.
  scripts_[chip_prefix(chip) + kind] = std::move(reply);
}

void Headband::clear_scripts() {
  std::lock_guard lock(mutex_);
  scripts_.clear();
}

void Headband::release_held() {
  std::vector<std::pair<Bytes, Reply>> held;
  {
    std::lock_guard lock(mutex_);
    // The held replies are taken out under the lock and sent after it is released, so no
    // notification is made while mutex_ is held. The other switches of each reply (junk, splits,
    // duplicate) still apply.
    held = std::exchange(held_, {});
  }
  for (auto& [frame, reply] : held) {
    reply.hold = false;
    send(frame, reply);
  }
}

std::size_t Headband::held_replies() const {
  std::lock_guard lock(mutex_);
  return held_.size();
}

void Headband::fail_writes_after(std::size_t pieces, sim_platform::Fault fault) {
  std::lock_guard lock(mutex_);
  // With pieces 0 the fault is set at once. Otherwise, with 5 values written and pieces 3, it is
  // armed at 8: the eighth value is still received, and writes from the ninth on follow the fault.
  if (pieces == 0) {
    device_->set_fault(sim_platform::Operation::Write, fault);
    return;
  }
  armed_fault_.emplace(write_count_ + pieces, fault);
}

void Headband::queue_bt_answer(BtAnswer answer) {
  // The check runs when the answer is queued, so the exception reaches the test rather than a
  // platform thread.
  if (const Bytes* raw = std::get_if<Bytes>(&answer); raw && raw->size() > kMaxPayload) {
    throw std::invalid_argument("a frame carries at most 65535 payload bytes");
  }
  std::lock_guard lock(mutex_);
  bt_answers_.push_back(std::move(answer));
}

void Headband::set_audio_catalog(std::vector<proto::AudioResourceInfo> resources,
                                 std::optional<std::uint32_t> version) {
  proto::AudioResourceList list;
  // The vector is copied here because it is moved into resources_ afterwards.
  list.resources = resources;
  // The one-shot list answer must fit one frame.
  if (proto::encode(list).size() > kMaxPayload - 64) {
    throw std::invalid_argument("the audio catalog does not fit one frame");
  }
  resources_->set_audio_catalog(std::move(resources), version);
}

void Headband::set_ui_catalog(std::vector<proto::UiResourceInfo> resources,
                              std::optional<std::uint32_t> version) {
  proto::UiResourceList list;
  list.resources = resources;
  if (proto::encode(list).size() > kMaxPayload - 64) {
    throw std::invalid_argument("the UI catalog does not fit one frame");
  }
  resources_->set_ui_catalog(std::move(resources), version);
}

proto::AudioResourceList Headband::audio_catalog() const { return resources_->audio_catalog(); }

void Headband::set_audio_switches(AudioSwitches switches) {
  resources_->set_switches(std::move(switches));
}

void Headband::lose_packets(std::vector<std::uint32_t> indexes, bool every_attempt) {
  resources_->lose_packets(std::move(indexes), every_attempt);
}

std::optional<Bytes> Headband::stored_audio(std::uint32_t resource_id) const {
  return resources_->stored(resource_id);
}

void Headband::store_record(SleepRecord record) { records_->store(std::move(record)); }

std::vector<proto::RecordEntry> Headband::records() const { return records_->entries(); }

std::optional<Bytes> Headband::record_file(std::uint32_t record_id) const {
  return records_->file(record_id);
}

std::vector<std::uint32_t> Headband::deleted_records() const { return records_->deleted(); }

std::vector<std::uint32_t> Headband::confirmed_records() const { return records_->confirmed(); }

// Frames are copied under the lock and decoded afterwards, so on_written stores raw payloads and
// does no JSON work.
std::vector<std::string> Headband::received() const {
  std::vector<Received> frames;
  {
    std::lock_guard lock(mutex_);
    frames.assign(received_.begin(), received_.end());
  }
  std::vector<std::string> texts;
  texts.reserve(frames.size());
  for (const Received& f : frames) {
    auto packet = engine::decode_device_payload(f.source, f.destination, f.payload);
    if (!packet) {
      const auto* error = std::get_if<proto::DecodeError>(&packet.error());
      // A failure that is not a DecodeError is reported as "unsupported direction".
      texts.push_back(json_note("undecodable", error ? error->message() : "unsupported direction"));
      continue;
    }
    std::string json;
    if (auto written = engine::device_packet_to_json(*packet, json); !written) {
      texts.push_back(json_note("unwritable", written.error().message()));
      continue;
    }
    texts.push_back(std::move(json));
  }
  return texts;
}

std::vector<std::string> Headband::requests() const {
  std::lock_guard lock(mutex_);
  return requests_;
}

std::vector<Bytes> Headband::written_values() const {
  std::lock_guard lock(mutex_);
  return {written_.begin(), written_.end()};
}

std::uint64_t Headband::write_count() const {
  std::lock_guard lock(mutex_);
  return write_count_;
}

std::size_t Headband::rejected_frames() const {
  std::lock_guard lock(mutex_);
  return rejected_;
}

proto::SensorConfig Headband::sensor_config() const {
  std::lock_guard lock(mutex_);
  return sensor_config_;
}

void Headband::notify_rx(const Bytes& bytes) { device_->notify(kRxGuid, bytes); }

void Headband::notify_battery(std::uint8_t level) { device_->notify(short_guid(0x2A19), {level}); }

Bytes Headband::mcu_frame(const proto::McuApp& message) {
  return solvane::testing::mcu_frame(message);
}

Bytes Headband::bt_frame(const proto::BtApp& message) {
  return solvane::testing::bt_frame(message);
}

// Platform thread, in write order.
void Headband::on_written(const sim_platform::WrittenValue& written) {
  // Values written to any other characteristic are ignored and not counted.
  if (written.characteristic != kWriteGuid) return;
  std::vector<std::pair<std::uint8_t, Bytes>> frames;
  {
    std::lock_guard lock(mutex_);
    // The log keeps at most kReceivedKept values, dropping the oldest first.
    written_.push_back(written.value);
    if (written_.size() > kReceivedKept) written_.pop_front();
    ++write_count_;
    // The fault is set after this value is counted and stored, so it applies only to later writes.
    if (armed_fault_ && write_count_ >= armed_fault_->first) {
      device_->set_fault(sim_platform::Operation::Write, armed_fault_->second);
      armed_fault_.reset();
    }
    // Bytes accumulate across writes, because one frame can arrive over several writes and one
    // write can hold several frames.
    inbox_.insert(inbox_.end(), written.value.begin(), written.value.end());
    for (;;) {
      // Drop anything before the magic.
      std::size_t start = 0;
      // If no magic is found, the scan stops with up to 3 bytes left, so a magic that straddles
      // two writes is still found.
      while (start + 4 <= inbox_.size() &&
             !(inbox_[start] == 'Q' && inbox_[start + 1] == 'R' && inbox_[start + 2] == 'V' &&
               inbox_[start + 3] == 'X')) {
        ++start;
      }
      inbox_.erase(inbox_.begin(), inbox_.begin() + static_cast<std::ptrdiff_t>(start));
      if (inbox_.size() < kHeaderSize) break;
      const std::size_t length = inbox_[6] | std::size_t{inbox_[7]} << 8;
      const std::size_t total = kHeaderSize + length + 2;
      if (inbox_.size() < total) break;
      // CRC-16/MODBUS over the header and payload, stored low byte first after the payload.
      const std::uint16_t crc = engine::crc16_modbus(std::span(inbox_).first(total - 2));
      const bool good = inbox_[total - 2] == (crc & 0xFF) && inbox_[total - 1] == (crc >> 8);
      if (good) {
        // The frame is dispatched by its destination byte (9); the source byte (8) is kept only in
        // the received log.
        frames.emplace_back(inbox_[9],
                            Bytes(inbox_.begin() + kHeaderSize, inbox_.begin() + total - 2));
        received_.push_back({inbox_[8], inbox_[9], frames.back().second});
        if (received_.size() > kReceivedKept) received_.pop_front();
        inbox_.erase(inbox_.begin(), inbox_.begin() + static_cast<std::ptrdiff_t>(total));
      } else {
        ++rejected_;
        // Dropping a single byte, not the claimed length, lets the scan resynchronise on a magic
        // inside the bad frame. Each failed check counts once in rejected_.
        inbox_.erase(inbox_.begin());  // search for the next magic
      }
    }
  }
  // Handlers run after the lock is released because they lock mutex_ themselves, and std::mutex
  // cannot be locked twice by the same thread.
  for (const auto& [destination, payload] : frames) handle_frame(destination, payload);
}

// Each switch of the application sends its own sensor's part alone, so an
// absent part leaves its sensor as it is and a present one replaces it
// whole (switching EEG off sends an empty part). Under mutex_.
void Headband::merge_sensor_config(const proto::SensorConfig& config) {
  // Binding every part: a part added to the message fails to build here
  // until it is merged too.
  auto& [eeg, ppg, imu] = sensor_config_;
  // The bindings need exactly three members, so the config must have exactly three parts.
  const auto& [new_eeg, new_ppg, new_imu] = config;
  // Samples taken and report periods begun under a sensor's old setting are
  // not sent under a new one; the same setting again, or another sensor's
  // switch, keeps them.
  if (new_eeg && new_eeg != eeg) eeg_owed_ = 0;
  if (new_ppg && new_ppg != ppg) ppg_owed_ms_ = 0;
  if (new_imu && new_imu != imu) imu_owed_ = 0;
  // The assignments come after the comparisons above, which need the old settings.
  if (new_eeg) eeg = new_eeg;
  if (new_ppg) ppg = new_ppg;
  if (new_imu) imu = new_imu;
}

void Headband::handle_frame(std::uint8_t destination, std::span<const std::uint8_t> payload) {
  // Counts decode failures and unknown destinations in rejected_frames(); such frames are neither
  // logged as requests nor answered.
  auto reject = [this] {
    std::lock_guard lock(mutex_);
    ++rejected_;
  };
  if (destination == kMcu) {
    auto request = proto::decode<proto::AppMcu>(payload);
    if (!request) return reject();
    const std::string kind = mcu_kind(*request);
    proto::McuApp response;
    // A kind not handled below still gets an answer: the request's msg_id with no body.
    response.msg_id = request->msg_id;
    if (request->get_device_info) {
      response.device_info = proto::DeviceInfo{};
      response.device_info->serial_number = spec_.serial;
      response.device_info->model = spec_.model;
      response.device_info->hardware_version = spec_.hardware;
      response.device_info->firmware_version = spec_.firmware;
    } else if (request->get_runtime_info) {
      response.runtime_info = proto::RuntimeInfo{};
      std::lock_guard lock(mutex_);  // stream_for moves device time on
      response.runtime_info->uptime_ms = device_time_ms_;
    } else if (request->get_battery_status) {
      response.battery_status = proto::BatteryStatus{};
      // Only the first byte of the spec's value is used, 0 when it is empty; notify_battery does
      // not change it.
      response.battery_status->level = spec_.battery_value.empty() ? 0 : spec_.battery_value[0];
    } else if (request->sensor_config || request->get_sensor_config) {
      std::lock_guard lock(mutex_);
      // A write merges into the stored config, and both a write and a get answer with the whole
      // merged config.
      if (request->sensor_config) merge_sensor_config(*request->sensor_config);
      response.sensor_config = sensor_config_;
    } else if (request->sleep_record) {
      // records_ builds the whole response, which replaces the one above, so msg_id is set again
      // after it.
      response = records_->answer(*request->sleep_record);
      response.msg_id = request->msg_id;
    }
    answer(Chip::MCU, kind, mcu_frame(response), request->msg_id);
  } else if (destination == kBt) {
    handle_bt(payload);
  } else {
    reject();
  }
}

void Headband::handle_bt(std::span<const std::uint8_t> payload) {
  auto request = proto::decode<proto::AppBt>(payload);
  if (!request) {
    std::lock_guard lock(mutex_);
    ++rejected_;
    return;
  }
  const std::string kind = bt_kind(*request);
  // Data packets and chunks bypass queued answers and scripts. They are logged and handed to
  // resources_, and no answer is sent from here.
  if (detail::Resources::is_data(*request)) {
    {
      std::lock_guard lock(mutex_);
      requests_.push_back(chip_prefix(Chip::BT) + kind);
    }
    resources_->take_data(*request->audio_resource);
    return;
  }
  std::optional<BtAnswer> queued;
  {
    std::lock_guard lock(mutex_);
    // Queued answers are used oldest first, one per request. The request is logged here because
    // answer(), which logs otherwise, is not reached.
    if (!bt_answers_.empty()) {
      queued = std::move(bt_answers_.front());
      bt_answers_.pop_front();
      requests_.push_back(chip_prefix(Chip::BT) + kind);
    }
  }
  if (queued) {
    // Sent as queued: a script's rebuild would not survive raw bytes.
    if (auto* message = std::get_if<proto::BtApp>(&*queued)) {
      if (message->msg_id == 0) message->msg_id = request->msg_id;
      send(bt_frame(*message), {});
    } else if (const auto* raw = std::get_if<Bytes>(&*queued)) {
      // Raw bytes are wrapped in a BT-to-app frame unchanged. A NoAnswer entry sends nothing but
      // is still used up by this request.
      send(solvane::testing::device_frame(kBt, kApp, *raw), {});
    }
    return;
  }
  proto::BtApp response;
  // Requests that resources_ handles get its answer; get_device_info gets the name and serial; any
  // other kind gets only the msg_id.
  if (detail::Resources::handles(*request)) {
    response = resources_->answer(*request);
  } else if (request->get_device_info) {
    response.device_info = proto::BtDeviceInfo{};
    response.device_info->device_name = spec_.name;
    response.device_info->sn = spec_.serial;
  }
  response.msg_id = request->msg_id;
  answer(Chip::BT, kind, bt_frame(response), request->msg_id);
}

void Headband::answer(Chip chip, const std::string& kind, Bytes frame, std::uint32_t msg_id) {
  Reply reply;
  {
    std::lock_guard lock(mutex_);
    requests_.push_back(chip_prefix(chip) + kind);
    // With no script, the default Reply sends the frame once, whole.
    if (auto it = scripts_.find(chip_prefix(chip) + kind); it != scripts_.end()) reply = it->second;
  }
  // The request is logged, but nothing is sent or held.
  if (reply.none) return;
  // other_chip flips the envelope: a BT request with other_chip is answered as McuApp from the MCU
  // node.
  const bool as_mcu = (chip == Chip::MCU) != reply.other_chip;
  if (reply.error_code || reply.other_chip) {
    // Rebuilt around the same message id; the body of a normal answer is
    // not needed to test the error and routing paths.
    if (as_mcu) {
      proto::McuApp m;
      if (!reply.other_chip)
        m = *proto::decode<proto::McuApp>(std::span(frame).subspan(11, frame.size() - 13));
      m.msg_id = msg_id;
      if (reply.error_code) m.error = *reply.error_code;
      frame = mcu_frame(m);
    } else {
      proto::BtApp m;
      if (!reply.other_chip)
        m = *proto::decode<proto::BtApp>(std::span(frame).subspan(11, frame.size() - 13));
      m.msg_id = msg_id;
      if (reply.error_code) m.error = *reply.error_code;
      frame = bt_frame(m);
    }
  }
  if (reply.undecodable) {
    const Bytes garbage = {0x0A, 0xFF, 0xFF};  // a length running past the end
    // It is framed with a valid CRC, so only decoding of the payload fails.
    frame = solvane::testing::device_frame(as_mcu ? kMcu : kBt, kApp, garbage);
  }
  // Holding happens after every rebuild, so release_held sends the final form of the frame.
  if (reply.hold) {
    std::lock_guard lock(mutex_);
    held_.emplace_back(std::move(frame), std::move(reply));
    return;
  }
  send(frame, reply);
}

void Headband::send(const Bytes& frame, const Reply& reply) {
  // The order of notifications is: junk, then the broken copy, then the frame or frames.
  if (!reply.junk_before.empty()) notify_rx(reply.junk_before);
  if (reply.bad_crc_first) {
    Bytes broken = frame;
    // Flipping the last byte changes the CRC's high byte, so this copy fails the CRC check.
    broken.back() ^= 0xFF;
    notify_rx(broken);
  }
  const int copies = reply.duplicate ? 2 : 1;
  for (int i = 0; i < copies; ++i) {
    std::size_t from = 0;
    // Split points must increase, and any point not past the previous one or outside the frame is
    // skipped. For a 20-byte frame, {5, 3, 12, 25} gives the pieces 0–5, 5–12 and 12–20. Each
    // duplicate copy is split the same way.
    for (std::size_t at : reply.split_at) {
      if (at <= from || at >= frame.size()) continue;
      notify_rx(Bytes(frame.begin() + static_cast<std::ptrdiff_t>(from),
                      frame.begin() + static_cast<std::ptrdiff_t>(at)));
      from = at;
    }
    notify_rx(Bytes(frame.begin() + static_cast<std::ptrdiff_t>(from), frame.end()));
  }
}

std::size_t Headband::stream_for(std::uint32_t ms) {
  proto::SensorConfig config;
  std::uint32_t start;
  {
    std::lock_guard lock(mutex_);
    config = sensor_config_;
    start = device_time_ms_;
    device_time_ms_ += ms;
  }
  std::size_t frames = 0;
  if (config.eeg_config && config.eeg_config->eeg_subscription) {
    // A rate of 0 is treated as 250 Hz.
    const int rate = config.eeg_config->sample_rate != 0 ? config.eeg_config->sample_rate : 250;
    Due due{};  // samples, and thousandths of a sample taken after them
    {
      std::lock_guard lock(mutex_);
      due = take_due(eeg_owed_, std::uint64_t{ms} * static_cast<std::uint64_t>(rate), 1000,
                     kEegSamplesPerPacket);
    }
    // Samples carried from the call before were taken before `start`;
    // each packet is stamped with the time of its first sample.
    const std::uint64_t end_ms = std::uint64_t{start} + ms;
    // eeg_sample_ continues across calls, so the sine's phase runs on unbroken however the device
    // time is split into steps.
    for (std::uint64_t done = 0; done < due.whole; done += kEegSamplesPerPacket) {
      proto::McuApp m;
      m.sensor_data = proto::SensorData{};
      proto::EegData eeg;
      eeg.seq_num = eeg_seq_++;
      // What is still owed before this packet is its own and later whole samples plus the leftover
      // thousandths, so the stamp counts back from end_ms.
      eeg.timestamp_ms = sample_time(end_ms, (due.whole - done) * 1000 + due.left, rate);
      eeg.sample_rate_hz = rate;
      eeg.electrode_status = proto::EegElectrodeStatus{};
      for (std::size_t i = 0; i < kEegSamplesPerPacket; ++i) {
        const double t = static_cast<double>(eeg_sample_++) / rate;
        eeg.eeg_voltages.push_back(
            static_cast<float>(kEegAmplitudeUv * std::sin(2 * std::numbers::pi * kEegSineHz * t)));
      }
      m.sensor_data->eeg_data = std::move(eeg);
      notify_rx(mcu_frame(m));
      ++frames;
    }
  }
  if (config.imu_config &&
      (config.imu_config->acc_subscription || config.imu_config->gyro_subscription)) {
    // Rates of 0 or 1 are treated as 25 Hz. All samples due in this call go in a single packet.
    const int rate = config.imu_config->sample_rate > 1 ? config.imu_config->sample_rate : 25;
    Due due{};  // samples, and thousandths of a sample taken after them
    {
      std::lock_guard lock(mutex_);
      due = take_due(imu_owed_, std::uint64_t{ms} * static_cast<std::uint64_t>(rate), 1000);
    }
    if (due.whole > 0) {
      proto::McuApp m;
      m.sensor_data = proto::SensorData{};
      proto::ImuData imu;
      imu.seq_num = imu_seq_++;
      // Stamped with the time of its first sample, as an EEG packet is.
      const std::uint64_t end_ms = std::uint64_t{start} + ms;
      imu.timestamp_ms = sample_time(end_ms, due.whole * 1000 + due.left, rate);
      imu.sample_rate = rate;
      imu.acc_scale = 1.0f / 4096;
      imu.gyro_scale = 1.0f / 16;
      for (std::uint64_t i = 0; i < due.whole; ++i) {
        // A resting device: gravity on z, no rotation.
        const std::int16_t axes[3] = {0, 0, 4096};
        for (std::int16_t v : axes) {
          if (config.imu_config->acc_subscription) {
            // Each axis is a little-endian int16, so one sample is 6 bytes per subscribed sensor.
            imu.acc_data.push_back(static_cast<std::uint8_t>(v & 0xFF));
            imu.acc_data.push_back(static_cast<std::uint8_t>((v >> 8) & 0xFF));
          }
          if (config.imu_config->gyro_subscription) {
            imu.gyro_data.push_back(0);
            imu.gyro_data.push_back(0);
          }
        }
      }
      m.sensor_data->imu_data = std::move(imu);
      notify_rx(mcu_frame(m));
      ++frames;
    }
  }
  // A ppg_rate of 0 or 1 sends nothing; 3 gives a 200 ms period, and any other rate 1000 ms.
  if (config.ppg_config && config.ppg_config->ppg_rate > 1) {
    const std::uint32_t period = config.ppg_config->ppg_rate == 3 ? 200 : 1000;  // 5 Hz or 1 Hz
    Due due{};  // reports, and the ms of the period still running at the end of this call
    {
      std::lock_guard lock(mutex_);
      due = take_due(ppg_owed_ms_, ms, period);
    }
    // A report goes out in the call in which its period ends, stamped with
    // the period's start, so the same device time gives the same reports in
    // any steps.
    const std::uint64_t end_ms = std::uint64_t{start} + ms;
    for (std::uint64_t i = 0; i < due.whole; ++i) {
      // Example with period 1000: starting at 0, a 2500 ms call gives whole 2 and left 500, with
      // stamps 0 and 1000. A following 600 ms call gives whole 1 and left 100, so at = 3100 − 100
      // − 1000 = 2000.
      const auto at = static_cast<std::uint32_t>(end_ms - due.left - (due.whole - i) * period);
      proto::McuApp m;
      m.sensor_data = proto::SensorData{};
      proto::PpgData ppg;
      ppg.seq_num = ppg_seq_++;
      ppg.timestamp_ms = at;
      ppg.mode = config.ppg_config->ppg_mode;
      ppg.report = proto::PpgReport{};
      ppg.report->contact = 1;
      ppg.report->hr = proto::HrResult{.hr = 600, .confidence = kPpgConfidence};
      if (config.ppg_config->ppg_mode & kPpgHrv) {
        std::lock_guard lock(mutex_);
        ppg.report->hrv =
            proto::HrvResult{.rr_intervals = beats_until(at, period), .confidence = kPpgConfidence};
      }
      if (config.ppg_config->ppg_mode & kPpgSpo2) {
        ppg.report->spo2 =
            proto::Spo2Result{.spo2 = 96 + ppg.seq_num / 10 % 3, .confidence = kPpgConfidence};
      }
      m.sensor_data->ppg_data = std::move(ppg);
      notify_rx(mcu_frame(m));
      ++frames;
    }
  }
  return frames;
}

// The RR intervals of the beats in (at - period, at], the span of the
// report at `at`; beats before it went unreported, as while PPG was off.
// Called with mutex_ held.
std::vector<std::uint32_t> Headband::beats_until(std::uint32_t at, std::uint32_t period) {
  // Beats are counted from device time 0. Example: at 1000 with period 1000, beat 0 lands at 1000
  // and is reported; beat 1 would land at 2048, so the loop stops and the result is [1000].
  std::vector<std::uint32_t> intervals;
  for (;;) {
    const std::uint32_t interval = rr_interval_ms(beat_);
    const std::uint32_t beat_at = last_beat_ms_ + interval;
    if (beat_at > at) break;
    // Beats earlier than the window still advance beat_ and last_beat_ms_, but they are not
    // reported.
    if (beat_at + period > at) intervals.push_back(interval);
    last_beat_ms_ = beat_at;
    ++beat_;
  }
  return intervals;
}

}  // namespace solvane::sim_headband
