// A simulated Solvane headband on the simulated Bluetooth platform: it
// advertises the Solvane service, offers the RX notify and write
// characteristics, Battery Level and Device Information, reassembles the
// frames written to it, decodes AppMcu/AppBt and answers. Tests script a
// reply per request kind (error code, held past the caller's deadline, none,
// duplicated, from the other chip, undecodable, bad CRC first, split at
// chosen bytes, junk before it) or queue whole answers of the BT chip, and
// drive the sensor streams in device time, so no test waits on a clock. The
// BT chip keeps audio and UI catalogs and takes audio uploads; the MCU keeps
// sleep records to list, read in chunks, remove and confirm.
//
// Threading: every member may be called from any thread; written values
// arrive on the platform's threads.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <variant>
#include <vector>

#include "solvane/proto/messages.hpp"
#include "solvane/sim_headband/records.hpp"
#include "solvane/sim_platform/control.hpp"

namespace solvane::sim_headband {

using Bytes = std::vector<std::uint8_t>;

enum class Chip : std::uint8_t { MCU, BT };

// GATT of the headband.
extern const sim_platform::Guid kServiceGuid;     // 4de5a20c-0001-ae19-bf63-0242ac130002
extern const sim_platform::Guid kWriteGuid;       // 4de5a20c-0002-...
extern const sim_platform::Guid kRxGuid;          // 4de5a20c-0003-...
sim_platform::Guid short_guid(std::uint16_t id);  // on the Bluetooth base UUID

struct HeadbandSpec {
  std::uint64_t address = 0xC0FFEE000001ull;
  std::string name = "Solvane-0001";
  Bytes battery_value = {87};  // what a read of Battery Level gives
  std::string manufacturer = "Quorvex";
  std::string model = "SV-1";
  std::string serial = "SN0001";
  std::string hardware = "HW2";
  std::string firmware = "FW1.2.3";
  bool with_rx = true;  // without it the service has no notify characteristic
};

// How the reply to one kind of request misbehaves; the default answers.
struct Reply {
  std::optional<std::int32_t> error_code;  // McuErrorCode / BtErrorCode
  bool hold = false;                       // kept until release_held(): past any deadline
  bool none = false;                       // no reply at all
  bool duplicate = false;                  // the same frame twice
  bool other_chip = false;                 // answered by the other chip's envelope and node
  bool undecodable = false;                // a well-framed payload that does not decode
  bool bad_crc_first = false;              // a copy with a broken CRC, then the frame
  std::vector<std::size_t> split_at;       // notification boundaries in the frame
  Bytes junk_before;                       // bytes notified before the frame
};

// How the BT chip's audio side behaves.
struct AudioSwitches {
  bool paging = true;   // off: a page request answers ERR_NOT_SUPPORTED
  bool session = true;  // off: an upload start answers session 0 (chunks)
  // The capability fields of the upload start answer; 0 leaves one
  // unannounced. The headband refuses windows beyond the announced ones.
  std::uint32_t max_packet_data_len = 0;
  std::uint32_t max_window_packets = 0;  // at most 32, the received bitmap's width
  std::uint32_t ack_threshold = 0;
  std::uint32_t max_window_length = 0;
  // Once this many more audio pages have been served, the catalog version
  // moves on (once), as when the catalog changes between two pages.
  std::optional<std::uint32_t> bump_version_after_pages{};
};

// An answer queued for a BT-chip request in place of the headband's own
// handling: a message (msg_id 0 takes the request's), payload bytes sent as
// given in a frame (for values a message cannot hold), or no answer.
struct NoAnswer {};
using BtAnswer = std::variant<proto::BtApp, Bytes, NoAnswer>;

namespace detail {
class Resources;
class Records;
}  // namespace detail

// Sensor content, fixed so tests can check it.
inline constexpr double kEegSineHz = 10.0;
inline constexpr double kEegAmplitudeUv = 50.0;
inline constexpr std::size_t kEegSamplesPerPacket = 25;

class Headband {
 public:
  Headband(sim_platform::Platform& platform, HeadbandSpec spec = {});
  ~Headband();
  Headband(const Headband&) = delete;
  Headband& operator=(const Headband&) = delete;

  sim_platform::SimDevice& device() { return *device_; }
  // "C0:FF:EE:00:00:01"
  std::string device_id() const;
  void advertise(std::int16_t rssi = -50);

  // The kind of a request is its first body field's name ("get_device_info",
  // "get_battery_status", "sensor_config", "sync_time" for a bare
  // sync_timestamp_ms, ...), per chip.
  void script(Chip chip, const std::string& kind, Reply reply);
  void clear_scripts();
  // Sends every held reply now.
  void release_held();
  // Replies held now, awaiting release_held().
  std::size_t held_replies() const;

  // Once `pieces` more values have been written, the next writes go as
  // `fault` says: they fail (in the middle of a value of several pieces,
  // say), or are held. Counted on write_count(), so it arms however long
  // the run has been.
  void fail_writes_after(std::size_t pieces, sim_platform::Fault fault);

  // The next BT-chip request that is not a packet or a chunk takes the
  // oldest queued answer, ahead of any script; with none queued the
  // headband answers itself.
  void queue_bt_answer(BtAnswer answer);

  // The BT chip's resources. A catalog is kept ordered by resource id; its
  // version starts at 1, and nullopt moves it on by one. Throws
  // std::invalid_argument for a repeated id or version 0.
  void set_audio_catalog(std::vector<proto::AudioResourceInfo> resources,
                         std::optional<std::uint32_t> version = std::nullopt);
  void set_ui_catalog(std::vector<proto::UiResourceInfo> resources,
                      std::optional<std::uint32_t> version = std::nullopt);
  proto::AudioResourceList audio_catalog() const;
  // Throws std::invalid_argument for more than 32 packets a window.
  void set_audio_switches(AudioSwitches switches);
  // The first window begun from now on loses its packets of these indexes:
  // each on its first sending only, or on every sending (its commits then
  // never succeed). The loss ends when another window begins.
  void lose_packets(std::vector<std::uint32_t> indexes, bool every_attempt = false);
  // The file an upload completed under `resource_id`, while in the catalog.
  std::optional<Bytes> stored_audio(std::uint32_t resource_id) const;

  // The MCU's sleep records. A stored record replaces one of the same id;
  // throws std::invalid_argument for record id 0 or when the record list
  // would no longer fit one frame.
  void store_record(SleepRecord record);
  // What the list answers with a mask of 0, by record id.
  std::vector<proto::RecordEntry> records() const;
  std::optional<Bytes> record_file(std::uint32_t record_id) const;
  // Ids removed by the application, and ids whose sync it confirmed (each
  // once), in order.
  std::vector<std::uint32_t> deleted_records() const;
  std::vector<std::uint32_t> confirmed_records() const;
  const HeadbandSpec& spec() const { return spec_; }

  // The frames received whole, as the engine's packet JSON
  // ({"App2Bt":{...}}), in order; {"undecodable":"<reason>"} for a payload
  // that does not decode. Only the last kReceivedKept are kept, here and in
  // written_values(), so that a long run (a benchmark's uploads) does not
  // hold a copy of everything.
  static constexpr std::size_t kReceivedKept = 8192;
  std::vector<std::string> received() const;

  // Kinds of the requests decoded so far, in order ("mcu.get_device_info").
  std::vector<std::string> requests() const;
  // The last kReceivedKept values written to the write characteristic, as
  // written, oldest first.
  std::vector<Bytes> written_values() const;
  // Every value written so far, including those written_values() dropped.
  std::uint64_t write_count() const;
  // Frames whose CRC or envelope did not check.
  std::size_t rejected_frames() const;

  // Notifies raw bytes on RX (junk, frames of a test's own).
  void notify_rx(const Bytes& bytes);
  void notify_battery(std::uint8_t level);
  // A device-side frame around a message.
  static Bytes mcu_frame(const proto::McuApp& message);
  static Bytes bt_frame(const proto::BtApp& message);

  // Streams what the sensor configuration switched on for `ms` of
  // device time: EEG in packets of kEegSamplesPerPacket samples of a
  // kEegSineHz sine, IMU and PPG at their configured rates. What a call
  // leaves unsent (EEG samples short of a packet, part of an IMU sample,
  // the part of a PPG report period that has run) goes with a later call,
  // so the same device time gives the same data in any steps; a new
  // setting of a sensor drops what its old one left. A PPG report goes out
  // in the call in which its period ends, stamped with the period's start;
  // an EEG or IMU packet is stamped with its first sample's time. Every PPG
  // report has the contact on the skin and a heart rate of 60 bpm; with the HRV
  // mode bit it adds the RR intervals of the beats within its report period
  // (940 to 1060 ms, one per beat), with the SpO2 bit an SpO2 of 96 to 98 %,
  // each with a confidence of 90. The content follows from device time
  // alone, so every run gives the same. Gives the number of frames
  // notified, one notification each, all at once: the receiver must keep
  // up.
  std::size_t stream_for(std::uint32_t ms);
  // The sensor configuration as written so far: each written part set its
  // own sensor, replacing that sensor's part whole; a sensor whose part was
  // never written has none. A get_sensor_config request answers this.
  proto::SensorConfig sensor_config() const;

 private:
  void on_written(const sim_platform::WrittenValue& written);
  void handle_frame(std::uint8_t destination, std::span<const std::uint8_t> payload);
  void answer(Chip chip, const std::string& kind, Bytes frame, std::uint32_t msg_id);
  void send(const Bytes& frame, const Reply& reply);
  void handle_bt(std::span<const std::uint8_t> payload);
  void merge_sensor_config(const proto::SensorConfig& config);
  std::vector<std::uint32_t> beats_until(std::uint32_t at, std::uint32_t period);

  // Lets a written value that is being handled on a platform thread finish
  // before the headband goes away, and later ones find it gone.
  struct Gate {
    std::mutex mutex;
    Headband* self = nullptr;
  };
  std::shared_ptr<Gate> gate_ = std::make_shared<Gate>();
  HeadbandSpec spec_;
  std::shared_ptr<sim_platform::SimDevice> device_;
  mutable std::mutex mutex_;
  Bytes inbox_;
  std::map<std::string, Reply> scripts_;
  std::vector<std::pair<Bytes, Reply>> held_;
  std::vector<std::string> requests_;
  std::deque<BtAnswer> bt_answers_;
  struct Received {
    std::uint8_t source, destination;
    Bytes payload;
  };
  std::deque<Received> received_;  // at most kReceivedKept, the oldest dropped
  std::unique_ptr<detail::Resources> resources_;
  std::unique_ptr<detail::Records> records_;
  std::deque<Bytes> written_;  // at most kReceivedKept, the oldest dropped
  std::uint64_t write_count_ = 0;
  std::size_t rejected_ = 0;
  // The write count at which the fault is set.
  std::optional<std::pair<std::uint64_t, sim_platform::Fault>> armed_fault_;
  proto::SensorConfig sensor_config_;
  std::uint32_t device_time_ms_ = 0;
  std::uint32_t eeg_seq_ = 0, imu_seq_ = 0, ppg_seq_ = 0;
  std::uint64_t eeg_sample_ = 0;
  // EEG samples taken but not yet sent, in thousandths: a rate that does
  // not divide into whole packets per call carries the rest to the next.
  std::uint64_t eeg_owed_ = 0;
  // The same for IMU, and the ms of the PPG report period under way: steps
  // shorter than a sample or a period still send them in time.
  std::uint64_t imu_owed_ = 0;
  std::uint64_t ppg_owed_ms_ = 0;
  // The heart: the next beat's number and the device time of the one before.
  std::uint32_t beat_ = 0, last_beat_ms_ = 0;
};

}  // namespace solvane::sim_headband
