// A central on the simulated platform talking to one headband, as the
// application would: it writes hand-built frames to the write
// characteristic and collects the payloads of the frames notified back.
#pragma once

#include <gtest/gtest.h>

#include <condition_variable>
#include <deque>
#include <future>
#include <memory>
#include <mutex>
#include <type_traits>
#include <vector>

#include "solvane/proto/codec.hpp"
#include "solvane/proto/generated_codec.hpp"
#include "solvane/sim_headband/headband.hpp"
#include "solvane/testing/device_frames.hpp"

namespace solvane::sim_headband {

// Blocks until the platform operation completes, up to 20 seconds. Failures are recorded with
// EXPECT rather than thrown, so the test runs on and reports them.
template <class T>
T wait(const sim_platform::Result<sim_platform::AsyncOperation<T>>& op) {
  using namespace std::chrono_literals;
  EXPECT_TRUE(op.has_value());
  // The promise is shared so that the completion callback can outlive this call if it fires late.
  auto promise = std::make_shared<std::promise<sim_platform::Result<T>>>();
  auto future = promise->get_future();
  op->completed([promise](sim_platform::Result<T> r) { promise->set_value(std::move(r)); });
  EXPECT_EQ(future.wait_for(20s), std::future_status::ready);
  auto r = future.get();
  EXPECT_TRUE(r.has_value());
  return *r;
}

// Each Central builds its own platform and headband, so every test begins with fresh device state.
struct Central {
  sim_platform::Platform platform;
  Headband band{platform};
  std::shared_ptr<sim_platform::BluetoothLEDevice> device;
  std::shared_ptr<sim_platform::GattCharacteristic> write, rx;
  std::mutex mutex;
  std::condition_variable arrived;
  Bytes inbox;
  std::deque<Bytes> payloads;  // of whole frames from either chip
  std::uint32_t next_msg_id = 100;

  Central() {
    using namespace sim_platform;
    // Connects by the address of a default-built HeadbandSpec, which must match the band's own.
    device = wait(platform.statics().device_from_bluetooth_address_async(HeadbandSpec{}.address));
    const auto services =
        *wait(device->get_gatt_services_async(BluetoothCacheMode::Uncached))->services();
    for (const auto& service : services) {
      if (*service->uuid() != kServiceGuid) continue;
      const auto chars = *wait(service->get_characteristics_async(BluetoothCacheMode::Uncached))
                              ->characteristics();
      // Any characteristic of the service that is not the write one is taken as rx, so when there
      // are several the last one wins.
      for (const auto& c : chars) {
        (*c->uuid() == kWriteGuid ? write : rx) = c;
      }
    }
    // Notified bytes go to take(), which rebuilds whole frames across notifications however they
    // are split.
    EXPECT_TRUE(rx->add_value_changed([this](const auto&, const GattValueChangedEventArgs* args) {
                    auto reader = *DataReader::from_buffer(*args->characteristic_value());
                    Bytes bytes(reader.unconsumed_buffer_length());
                    (void)reader.read_bytes(bytes);
                    take(bytes);
                    return Status{};
                  }).has_value());
    // Notifications flow only after the CCCD is set to Notify, so the constructor finishes with
    // that.
    EXPECT_EQ(
        wait(rx->write_client_characteristic_configuration_descriptor_async(CccdValue::Notify)),
        GattCommunicationStatus::Success);
  }

  void take(const Bytes& bytes) {
    std::lock_guard lock(mutex);
    inbox.insert(inbox.end(), bytes.begin(), bytes.end());
    // A frame is 11 bytes of header, then the payload, then 2 trailing bytes. The payload length
    // is little-endian in bytes 6–7. A length of 5 means an 18-byte frame whose payload is bytes
    // 11–15.
    while (inbox.size() >= 13) {
      const std::size_t length = inbox[6] | std::size_t{inbox[7]} << 8;
      // A partial frame stays in inbox until the rest arrives.
      if (inbox.size() < 13 + length) break;
      payloads.emplace_back(inbox.begin() + 11, inbox.begin() + 11 + length);
      inbox.erase(inbox.begin(), inbox.begin() + 13 + length);
    }
    arrived.notify_all();
  }

  // Writes one frame from the app to `destination` (2 the BT chip, 3 the MCU).
  void write_frame(std::uint8_t destination, const Bytes& payload) {
    using namespace sim_platform;
    const auto frame = solvane::testing::device_frame(1, destination, payload);
    EXPECT_EQ(wait(write->write_value_with_option_async(Buffer(Bytes(frame.begin(), frame.end())),
                                                        GattWriteOption::WriteWithResponse)),
              GattCommunicationStatus::Success);
  }

  // Payloads come out in arrival order, from either chip. After a 10-second wait with nothing
  // arrived, this records a failure and returns an empty payload.
  Bytes next_payload() {
    using namespace std::chrono_literals;
    std::unique_lock lock(mutex);
    EXPECT_TRUE(arrived.wait_for(lock, 10s, [&] { return !payloads.empty(); }))
        << "no answer arrived";
    if (payloads.empty()) return {};
    Bytes p = std::move(payloads.front());
    payloads.pop_front();
    return p;
  }

  // Writes a sensor configuration to the MCU and takes its answer.
  void configure_sensors(proto::SensorConfig config) {
    proto::AppMcu m;
    // Each message gets a fresh id, counting up from 100.
    m.msg_id = next_msg_id++;
    m.sensor_config = std::move(config);
    // The MCU's answer is read and thrown away, so it is not mistaken for sensor data later.
    write_frame(3, solvane::testing::encoded(m));
    (void)next_payload();
  }

  // The `Field` packets of `ms` of device time, streamed `step` at a time.
  template <auto Field>
  auto stream_sensor(std::uint32_t ms, std::uint32_t step) {
    using Packet = typename std::remove_cvref_t<decltype(proto::SensorData{}.*Field)>::value_type;
    // Packet is the element type of the optional SensorData field, such as EegData for eeg_data.
    std::vector<Packet> packets;
    for (std::uint32_t done = 0; done < ms; done += step) {
      // stream_for() advances the band's clock by `step` ms and returns how many frames that
      // produced. Exactly that many payloads are then read.
      const std::size_t frames = band.stream_for(step);
      for (std::size_t i = 0; i < frames; ++i) {
        auto m = proto::decode<proto::McuApp>(next_payload());
        // Every frame is expected to carry this field. A frame without it is recorded as a failure
        // and skipped.
        EXPECT_TRUE(m && m->sensor_data && (*m->sensor_data.*Field));
        if (m && m->sensor_data && (*m->sensor_data.*Field)) {
          packets.push_back(std::move(*(*m->sensor_data.*Field)));
        }
      }
    }
    return packets;
  }
};

}  // namespace solvane::sim_headband
