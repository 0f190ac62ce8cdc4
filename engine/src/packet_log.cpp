/*
 * Writes one log record per packet sent or received, under the packet_log target. log_packet first
 * offers received device packets to summary rules, which write short lines for the high-rate
 * sensor, OTA, sleep record and resource traffic, sampled by sequence number or by counters; a
 * packet a rule takes never reaches the JSON step. Every other packet is written as its full JSON
 * at Info. log_failed_packet reparses the bytes of a failed write and logs them at Error.
 */
#include "solvane/engine/packet_log.hpp"

#include <fmt/format.h>

#include <atomic>
#include <variant>
#include <vector>

#include "solvane/engine/frame.hpp"
#include "solvane/engine/packet_json.hpp"
#include "solvane/log/log.hpp"
#include "solvane/proto/enum_text.hpp"

namespace solvane::engine {
namespace {

constexpr const char* kTarget = "solvane_sdk::proto::packet_log";

// The count before the addition decides, so concurrent loggers each get
// their own count.
std::atomic<std::uint64_t> g_bt_ota{0}, g_mcu_ota{0}, g_audio_resource{0}, g_ui_resource{0};

// The first call and then every `every`-th call return true: with every = 50, calls seeing counts
// 0, 50 and 100 log. The counters advance whether or not Info is enabled.
bool sampled(std::atomic<std::uint64_t>& counter, std::uint64_t every) {
  return counter.fetch_add(1, std::memory_order_relaxed) % every == 0;
}

void info(const std::string& text) { SOLVANE_LOG(log::Level::Info, kTarget, "{}", text); }

// App2Bt and Bt2App count as BT; every other alternative counts as MCU.
const char* module_name(const DevicePacket& packet) {
  return std::holds_alternative<App2Bt>(packet) || std::holds_alternative<Bt2App>(packet) ? "BT"
                                                                                          : "MCU";
}

bool from_device(const DevicePacket& packet) {
  return std::holds_alternative<Bt2App>(packet) || std::holds_alternative<Mcu2App>(packet);
}

// Always ends log_packet: the sensor stream is sampled by its own seq_num.
void log_sensor(const proto::McuApp& m) {
  // Callers pass only an McuApp whose sensor_data is set.
  const proto::SensorData& s = *m.sensor_data;
  // EEG wins over PPG, and PPG over IMU, when several are set. EEG seq 20 is written and 25 is
  // not; PPG is written every fifth, IMU every fiftieth, and a SensorData with none of them is
  // always written.
  const bool written = s.eeg_data   ? s.eeg_data->seq_num % 10 == 0
                       : s.ppg_data ? s.ppg_data->seq_num % 5 == 0
                       : s.imu_data ? s.imu_data->seq_num % 50 == 0
                                    : true;
  // A summary is built only for a packet that is written.
  if (!written || !log::enabled(log::Level::Info, kTarget)) return;
  std::vector<std::string> parts;
  // A msg_id of 0 is left out of the line.
  auto add_msg_id = [&] {
    if (m.msg_id != 0) parts.push_back(fmt::format("msgId={}", m.msg_id));
  };
  if (s.eeg_data) {
    const proto::EegData& e = *s.eeg_data;
    parts.push_back("RX EEG");
    add_msg_id();
    parts.push_back(fmt::format("seq={}", e.seq_num));
    parts.push_back(fmt::format("ts={}", e.timestamp_ms));
    parts.push_back(fmt::format(
        "rate={}", proto::enum_text(proto::EegSampleRate::descriptor(), e.sample_rate_hz)));
    parts.push_back(fmt::format("filter={}", e.filter));
    if (e.electrode_status) {
      parts.push_back(fmt::format("leadOff={}", e.electrode_status->lead_off));
      parts.push_back(fmt::format(
          "quality={}",
          proto::enum_text(proto::EegQuality::descriptor(), e.electrode_status->signal_quality)));
    }
  } else if (s.ppg_data) {
    const proto::PpgData& p = *s.ppg_data;
    parts.push_back("RX PPG");
    add_msg_id();
    parts.push_back(fmt::format("seq={}", p.seq_num));
    if (p.report) {
      const proto::PpgReport& r = *p.report;
      parts.push_back(
          fmt::format("contact={}", proto::enum_text(proto::PpgContact::descriptor(), r.contact)));
      if (r.hr) {
        // hr arrives in tenths: 723 prints as 72.3.
        parts.push_back(fmt::format("hr={:.1f}(conf={}%)", static_cast<float>(r.hr->hr) / 10.0f,
                                    r.hr->confidence));
      }
      if (r.spo2)
        parts.push_back(fmt::format("spo2={}(conf={}%)", r.spo2->spo2, r.spo2->confidence));
      if (r.hrv) {
        parts.push_back(fmt::format("rr=[{}](conf={}%)", fmt::join(r.hrv->rr_intervals, ", "),
                                    r.hrv->confidence));
      }
    }
  } else if (s.imu_data) {
    parts.push_back("RX IMU");
    add_msg_id();
    parts.push_back(fmt::format("seq={}", s.imu_data->seq_num));
  } else {
    parts.push_back("Received SensorData message");
    add_msg_id();
  }
  info(fmt::format("{}", fmt::join(parts, ", ")));
}

std::string sleep_record_summary(const proto::McuApp& m) {
  // Callers pass only an McuApp whose sleep_record is set; the line follows the alternative held
  // in its result, and any alternative not listed prints result=none.
  return std::visit(
      [&](const auto& r) -> std::string {
        using R = std::decay_t<decltype(r)>;
        if constexpr (std::is_same_v<R, proto::RecordListResp>) {
          return fmt::format("Mcu2App sleepRecord.list msgId={}, count={}", m.msg_id,
                             r.records.size());
        } else if constexpr (std::is_same_v<R, proto::RecordOpenResp>) {
          return fmt::format("Mcu2App sleepRecord.open msgId={}, recordId={}, size={}", m.msg_id,
                             r.record_id, r.file_size);
        } else if constexpr (std::is_same_v<R, proto::RecordReadResp>) {
          return fmt::format("Mcu2App sleepRecord.read msgId={}, offset={}, size={}", m.msg_id,
                             r.offset, r.data.size());
        } else if constexpr (std::is_same_v<R, proto::RecordRemoveResp>) {
          return fmt::format("Mcu2App sleepRecord.remove msgId={}, alreadyAbsent={}", m.msg_id,
                             r.already_absent);
        } else if constexpr (std::is_same_v<R, proto::RecordSyncCompleteResp>) {
          return fmt::format("Mcu2App sleepRecord.syncComplete msgId={}, recordId={}", m.msg_id,
                             r.record_id);
        } else {
          return fmt::format("Mcu2App sleepRecord msgId={}, result=none", m.msg_id);
        }
      },
      m.sleep_record->result);
}

// Whether a summary rule took the packet (written or sampled out).
bool summarise_mcu(const proto::McuApp& m) {
  // Sensor data is checked first, so a packet carrying both sensor data and a sleep record is
  // logged as sensor data only.
  if (m.sensor_data) {
    log_sensor(m);
    return true;
  }
  if (m.sleep_record) {
    if (log::enabled(log::Level::Info, kTarget)) info(sleep_record_summary(m));
    return true;
  }
  // Only DOWNLOADING OTA responses are sampled, one in 50; other OTA states fall through to the
  // full JSON.
  if (m.ota_resp && m.ota_resp->state == proto::OtaState::DOWNLOADING) {
    if (sampled(g_mcu_ota, 50)) {
      info(format_ota_summary("Mcu2App OTA", m.msg_id, m.ota_resp->state, m.ota_resp->offset));
    }
    return true;
  }
  return false;
}

// Same contract as summarise_mcu, for BT packets: true means the packet is handled even when the
// sampler skipped it.
bool summarise_bt(const proto::BtApp& m) {
  if (m.ota_resp && m.ota_resp->state == proto::OtaState::DOWNLOADING) {
    if (sampled(g_bt_ota, 50)) {
      info(format_ota_summary("Bt2App OTA", m.msg_id, m.ota_resp->state, m.ota_resp->offset));
    }
    return true;
  }
  if (m.audio_resource_resp) {
    const proto::AudioResourceResp& r = *m.audio_resource_resp;
    using S = proto::ResourceTransferState;
    if (r.state == S::RECEIVING || r.state == S::WINDOW_READY || r.state == S::WINDOW_ACCEPTED) {
      // One counter serves all three states. A RECEIVING packet is written when the shared count
      // is a multiple of 50, a window packet when it is a multiple of 10.
      if (sampled(g_audio_resource, r.state == S::RECEIVING ? 50 : 10)) {
        info(fmt::format(
            "Bt2App audioResource msgId={}, resourceId={}, state={}, offset={}, windowId={}",
            m.msg_id, r.resource_id, proto::enum_text(S::descriptor(), r.state), r.offset,
            r.window_id));
      }
      return true;
    }
  }
  // Audio and UI resource responses in any state not matched here go to the full JSON.
  if (m.ui_resource_resp && m.ui_resource_resp->state == proto::ResourceTransferState::RECEIVING) {
    if (sampled(g_ui_resource, 50)) info(format_ui_resource_summary(m));
    return true;
  }
  return false;
}

}  // namespace

std::string format_ota_summary(std::string_view label, std::uint32_t msg_id, std::int32_t state,
                               std::uint32_t offset) {
  return fmt::format("{} msgId={}, state={}, offset={}", label, msg_id,
                     proto::enum_text(proto::OtaState::descriptor(), state), offset);
}

std::string format_ui_resource_summary(const proto::BtApp& message) {
  // A missing response prints default-constructed values instead of failing.
  const proto::UiResourceResp r =
      message.ui_resource_resp ? *message.ui_resource_resp : proto::UiResourceResp{};
  return fmt::format("Bt2App uiResource msgId={}, resourceId={}, state={}, offset={}",
                     message.msg_id, r.resource_id,
                     proto::enum_text(proto::ResourceTransferState::descriptor(), r.state),
                     r.offset);
}

bool packet_log_enabled() { return log::enabled(log::Level::Info, kTarget); }

void log_packet(std::string_view direction, std::string_view device_id,
                const DevicePacket& packet) {
  // Direction is matched exactly: only "RX" runs the summary rules, and only "TX" can earn the TX
  // label.
  const bool rx = direction == "RX";
  if (rx) {
    // A packet whose message pointer is null skips the summaries and goes straight to the JSON
    // step.
    if (const auto* mcu = std::get_if<Mcu2App>(&packet); mcu && mcu->message) {
      if (summarise_mcu(*mcu->message)) return;
    } else if (const auto* bt = std::get_if<Bt2App>(&packet); bt && bt->message) {
      if (summarise_bt(*bt->message)) return;
    }
  }
  // Both records below need Info enabled (Debug is above it): skip the JSON.
  if (!log::enabled(log::Level::Info, kTarget)) return;
  // A packet the JSON writer cannot render gets only a Debug record naming its module.
  auto text = packet_log_json(packet);
  if (!text) {
    SOLVANE_LOG(log::Level::Debug, kTarget,
                "Failed to format packet log: direction={}, device={}, module={}", direction,
                device_id, module_name(packet));
    return;
  }
  // The label is TX for an app-to-device packet sent, RX for a device-to-app packet received, and
  // Packet when the direction and the packet disagree.
  const char* label = (direction == "TX" && !from_device(packet)) ? "TX"
                      : (rx && from_device(packet))               ? "RX"
                                                                  : "Packet";
  SOLVANE_LOG(log::Level::Info, kTarget, "{}: {}", label, *text);
}

void log_failed_packet(std::string_view device_id, std::span<const std::uint8_t> written,
                       std::string_view error) {
  if (!log::enabled(log::Level::Error, kTarget)) return;
  // Bytes that are not a well-formed version-2 frame of a known project, or whose payload does not
  // decode, leave no record.
  auto packet = parse_logged_frame(written);
  if (!packet) return;
  auto text = packet_log_json(*packet);
  if (!text) {
    SOLVANE_LOG(log::Level::Debug, kTarget,
                "Failed to format failed packet log: device={}, module={}", device_id,
                module_name(*packet));
    return;
  }
  // A device-to-app packet in a failed write gets its own label, separate from the usual TX
  // failure.
  SOLVANE_LOG(log::Level::Error, kTarget, "{}: {}, error={}",
              from_device(*packet) ? "Packet send failed" : "TX failed", *text, error);
}

}  // namespace solvane::engine
