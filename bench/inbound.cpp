// The inbound road on one thread: a device stream of EEG, IMU, PPG and
// response frames, cut into 20- to 244-byte chunks, through reassembly,
// decoding, JSON text and dispatch to no-op callbacks. Prints MB/s,
// packets/s and the ratio to Bluetooth LE's practical ceiling of about
// 175 kB/s (2M PHY with data length extension), beside the decoding of the
// same payloads alone, measured in the same run.
#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "solvane/engine/callbacks.hpp"
#include "solvane/engine/frame.hpp"
#include "solvane/engine/payload.hpp"
#include "solvane/engine/reassembly.hpp"
#include "solvane/proto/codec.hpp"
#include "solvane/qx_ble_core/callbacks.hpp"

namespace {

using namespace solvane;
using Bytes8 = std::vector<std::uint8_t>;
using Clock = std::chrono::steady_clock;

// Divisor of the third column in row(): a road at 1.75 MB/s prints 10.
constexpr double kBleCeilingBytesPerSecond = 175e3;
constexpr const char* kDevice = "0A:1B:2C:3D:4E:5F";

// A fixed seed makes every run build the same stream. Unsigned arithmetic wraps modulo 2^32. Every
// call advances the one global state, so the payload builders and the chunk cutter must run in the
// same order to reproduce a stream.
std::uint32_t g_rand = 12345;
std::uint32_t next_rand() { return g_rand = g_rand * 1103515245u + 12345u; }

// Wraps a payload in an 11-byte header and a 2-byte CRC. The payload length goes low byte first,
// then high byte, so a 300-byte payload gives 0x2C then 0x01; lengths from 65536 bytes up would be
// cut. The CRC covers header and payload and is appended low byte first.
Bytes8 frame(std::uint8_t source, const Bytes8& payload) {
  Bytes8 f = {'Q',
              'R',
              'V',
              'X',
              2,
              1,
              static_cast<std::uint8_t>(payload.size()),
              static_cast<std::uint8_t>(payload.size() >> 8),
              source,
              1,
              0};
  f.insert(f.end(), payload.begin(), payload.end());
  const std::uint16_t crc = engine::crc16_modbus(f);
  f.push_back(static_cast<std::uint8_t>(crc));
  f.push_back(static_cast<std::uint8_t>(crc >> 8));
  return f;
}

// Copies the codec's encoded bytes into a Bytes8 so they can be framed and decoded.
template <class M>
Bytes8 payload_of(const M& m) {
  const auto b = proto::encode(m);
  return {b.begin(), b.end()};
}

Bytes8 eeg_payload(std::uint32_t seq) {
  proto::McuApp m;
  proto::EegData& e = m.sensor_data.emplace().eeg_data.emplace();
  e.seq_num = seq;
  e.timestamp_ms = seq * 200;
  e.sample_rate_hz = 256;
  e.filter = 7;
  e.electrode_status.emplace().signal_quality = 0;
  // Adds voltages until the encoded message reaches 231 bytes, which is 244 minus the 13 bytes of
  // header and CRC that frame() adds. Each EEG frame is therefore at least 244 bytes, and the last
  // float can carry it a few bytes past. Shifting the random word right by 8 leaves a non-negative
  // value, so the voltages lie from 0 to 199.999.
  while (proto::encoded_len(m) < 244 - 13) {
    e.eeg_voltages.push_back(
        static_cast<float>(static_cast<std::int32_t>(next_rand() >> 8) % 200000) / 1000.0f);
  }
  return payload_of(m);
}

Bytes8 imu_payload(std::uint32_t seq) {
  proto::McuApp m;
  proto::ImuData& i = m.sensor_data.emplace().imu_data.emplace();
  i.seq_num = seq;
  i.timestamp_ms = seq * 40;
  i.sample_rate = 50;
  i.acc_scale = 0.000244f;
  i.gyro_scale = 0.0175f;
  // Each of the 60 steps draws twice and keeps bits 16 to 23 of each draw, so acceleration and
  // gyro get 60 raw bytes apiece.
  for (int k = 0; k < 60; ++k) {
    i.acc_data.push_back(static_cast<std::uint8_t>(next_rand() >> 16));
    i.gyro_data.push_back(static_cast<std::uint8_t>(next_rand() >> 16));
  }
  return payload_of(m);
}

Bytes8 ppg_payload(std::uint32_t seq) {
  proto::McuApp m;
  proto::PpgData& p = m.sensor_data.emplace().ppg_data.emplace();
  p.seq_num = seq;
  p.timestamp_ms = seq * 1000;
  p.raw_sample_rate_hz = 25;
  proto::PpgReport& r = p.report.emplace();
  r.contact = 1;
  r.hr = proto::HrResult{725, 90};
  r.hrv = proto::HrvResult{{812, 798, 805}, 70};
  // Adds eight raw triples. The 12-bit shift keeps each value below 2^20, so the casts to int32
  // stay non-negative.
  for (int k = 0; k < 8; ++k) {
    r.raw.push_back({static_cast<std::int32_t>(next_rand() >> 12),
                     static_cast<std::int32_t>(next_rand() >> 12),
                     static_cast<std::int32_t>(next_rand() >> 12)});
  }
  return payload_of(m);
}

// A battery answer that carries the given number as its msg_id.
Bytes8 response_payload(std::uint32_t msg_id) {
  proto::McuApp m;
  m.msg_id = msg_id;
  m.battery_status = proto::BatteryStatus{87, false, false};
  return payload_of(m);
}

// bytes holds all frames back to back, chunks holds the same bytes cut as they arrive, and packets
// is the frame count.
struct Stream {
  Bytes8 bytes;
  std::vector<Bytes8> payloads;  // for the decode-only anchor
  std::vector<Bytes8> chunks;
  std::size_t packets = 0;
};

// Each cycle adds seven payloads: four EEG payloads with their own sequence numbers, then IMU, PPG
// and a response that share the number after them. 3000 cycles give 21,000 packets.
Stream make_stream(std::size_t cycles) {
  Stream s;
  std::uint32_t seq = 0;
  for (std::size_t c = 0; c < cycles; ++c) {
    for (int k = 0; k < 4; ++k) s.payloads.push_back(eeg_payload(seq++));
    s.payloads.push_back(imu_payload(seq));
    s.payloads.push_back(ppg_payload(seq));
    s.payloads.push_back(response_payload(seq));
  }
  for (const Bytes8& p : s.payloads) {
    const Bytes8 f = frame(3, p);
    s.bytes.insert(s.bytes.end(), f.begin(), f.end());
  }
  s.packets = s.payloads.size();
  // Cuts the stream into chunks of 20 to 244 bytes with no regard for frame edges, so frames are
  // split across chunks and reassembly must join them. Only the last chunk can be shorter than 20
  // bytes.
  for (std::size_t at = 0; at < s.bytes.size();) {
    const std::size_t n = std::min<std::size_t>(s.bytes.size() - at, 20 + next_rand() % 225);
    s.chunks.emplace_back(s.bytes.begin() + at, s.bytes.begin() + at + n);
    at += n;
  }
  return s;
}

// Replaces each callback with one that does nothing, so a pass measures reassembly, decoding and
// dispatch but no work at the receiver. The two timed roads differ only in the band-power
// callback, which is installed through its own setter when band_power is true.
void set_noop_callbacks(bool band_power) {
  engine::EEG_DATA_CALLBACK().replace([](std::string, engine::EEGData) {});
  if (band_power)
    engine::set_eeg_band_power_callback([](std::string, engine::EEGBandPower) {});
  else
    engine::EEG_BAND_POWER_CALLBACK().empty();
  engine::IMU_DATA_CALLBACK().replace([](std::string, engine::IMUData) {});
  engine::PPG_DATA_CALLBACK().replace([](std::string, engine::PPGData) {});
  engine::BATTERY_STATUS_CALLBACK().replace([](std::string, engine::DeviceBatteryStatus) {});
  engine::MESSAGE_JSON_CALLBACK().replace([](std::string, std::string) {});
  engine::AUDIO_EVENT_CALLBACK().replace([](std::string, std::string) {});
  engine::AUDIO_EVENT_OBJECT_CALLBACK().replace([](std::string, engine::AudioEvent) {});
  engine::AUDIO_RESOURCE_RESPONSE_CALLBACK().replace([](std::string, std::string) {});
  engine::DEVICE_INFO_CALLBACK().replace([](std::string, engine::BLEDeviceInfo) {});
  solvane::qx_ble_core::BATTERY_LEVEL_CALLBACK().replace([](std::string, std::uint8_t) {});
}

// Seconds per pass, the median and spread of `reps` passes.
struct Timing {
  double median, min, max;
};

// Runs one untimed warm-up pass, then reps timed ones. With 7 reps the median is the entry at
// index 3 after sorting, the fourth-fastest pass.
template <class F>
Timing time_passes(int reps, F pass) {
  std::vector<double> secs;
  pass();  // warm-up
  for (int r = 0; r < reps; ++r) {
    const auto t0 = Clock::now();
    pass();
    secs.push_back(std::chrono::duration<double>(Clock::now() - t0).count());
  }
  std::sort(secs.begin(), secs.end());
  return {secs[secs.size() / 2], secs.front(), secs.back()};
}

// The first three columns come from the median time. The bracket runs from the slowest pass (max)
// to the fastest (min).
void row(const char* name, const Stream& s, Timing t) {
  const double bps = static_cast<double>(s.bytes.size()) / t.median;
  std::printf("%-34s %9.1f %12.0f %10.0f   (MB/s from %.1f to %.1f)\n", name, bps / 1e6,
              static_cast<double>(s.packets) / t.median, bps / kBleCeilingBytesPerSecond,
              static_cast<double>(s.bytes.size()) / t.max / 1e6,
              static_cast<double>(s.bytes.size()) / t.min / 1e6);
}

}  // namespace

int main() {
  const Stream s = make_stream(3000);
  constexpr int kReps = 7;
  std::printf(
      "inbound road, one thread: %zu packets, %zu bytes, %zu chunks of 20-244 bytes; "
      "median of %d passes\n",
      s.packets, s.bytes.size(), s.chunks.size(), kReps);
  std::printf("%-34s %9s %12s %10s\n", "road", "MB/s", "packets/s", "x 175kB/s");

  // One pass feeds every chunk in order. The stream is built once, so each pass sees identical
  // input.
  auto feed = [&] {
    for (const Bytes8& chunk : s.chunks) engine::receive_device_data(kDevice, chunk);
  };
  set_noop_callbacks(false);
  row("all callbacks, band power off", s, time_passes(kReps, feed));
  set_noop_callbacks(true);
  row("all callbacks, band power on", s, time_passes(kReps, feed));

  std::size_t decoded = 0;
  row("anchor: decode payloads only", s, time_passes(kReps, [&] {
        for (const Bytes8& p : s.payloads)
          decoded += engine::decode_device_payload(3, 1, p).has_value();
      }));
  // Every pass decodes all payloads, the warm-up included, so success means packets times (kReps +
  // 1): 21,000 × 8 = 168,000. The sum also keeps the decode results in use. Source 3 matches the
  // source that frame() was given.
  if (decoded != s.packets * (kReps + 1)) {
    std::fprintf(stderr, "decode failed\n");
    return 1;
  }
  return 0;
}
