// Every module function and class method, declared once: name, parameters
// with their C++ types and defaults, sync or awaitable, what it does,
// returns and raises. The implementations bind their arguments through
// these, the catalogue and the classes publish their text signatures from
// them, and the typed stub is written from them. Order here is free; the
// catalogue and each class's table fix the module's order.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "binding/args.hpp"
#include "binding/declaration.hpp"
#include "module/arg_kinds.hpp"
#include "solvane/hrv/hrv_calculator.hpp"

namespace solvane::py::decl {

using args::BorrowedBytes;
using args::ByteSequence;
using args::Callable;
using args::TextList;
using args::U32List;
using std::int32_t;
using std::optional;
using std::string;
using std::uint32_t;
using std::uint64_t;

// Short names for the call kinds. With kAwait, .returns names what the awaitable resolves to. The
// designated initialisers below must follow the member order that the declarations use: .name,
// .call, .role, .returns, .doc, then the later members such as .raises, .thread and .runtime_doc.
inline constexpr Call kSync = Call::Sync;
inline constexpr Call kAwait = Call::Awaitable;
// What every command builder returns: (message id, frame bytes).
inline constexpr const char* kCommand = "tuple[int, bytes]";
// The annotation of the empty tuple, what the awaitables that "resolve to ()" give.
inline constexpr const char* kUnit = "tuple[()]";
// The .raises text of every JSON command that SOLVANE_JSON_COMMAND declares, and of a few written
// out in full.
inline constexpr const char* kBadJson =
    "ValueError with the JSON reader's text when `json` does not read as the message.";
// What every JSON reader takes beside the keys a doc shows; a literal, so
// that it joins the literals of each doc. Undefined at the end.
#define SOLVANE_JSON_KEYS                                                                   \
  " Keys are read in lowerCamelCase or snake_case, enum values by name or number; a field " \
  "left out keeps its default (0, false, empty)."

// ---- BLE -------------------------------------------------------------------

inline constexpr Function init_db{
    {.name = "init_db",
     .doc = "Checks that `path` is a str and does nothing else; the SDK keeps no database."},
    arg<string>("path")};

// No arguments. The adapter must be taken before scans and reads; read_device_battery raises "No
// central adapter" otherwise.
inline constexpr Function initialize_central_adapter{
    {.name = "initialize_central_adapter",
     .call = kAwait,
     .returns = kUnit,
     .doc = "Takes the system's Bluetooth adapter and starts listening for its events; "
            "received bytes go to the frame reader from then on."}};

// The transport default is given through hidden with the text "GattTransport.Auto", as for
// connect_ble.
inline constexpr Function start_scan_with_uuids{
    {.name = "start_scan_with_uuids",
     .call = kAwait,
     .returns = kUnit,
     .doc = "Starts a scan for devices advertising any of `service_uuids` (16-, 32- or 128-bit "
            "UUID text); each finding goes to the device-discovered callback.",
     .raises = "ValueError with the parser's text for a UUID that does not read."},
    arg<TextList>("service_uuids"),
    arg<Transport>("transport", hidden(2, "GattTransport.Auto"))};

// It also clears the device-discovered callback, so set it again before the next scan.
inline constexpr Function stop_scan{
    {.name = "stop_scan",
     .call = kAwait,
     .returns = kUnit,
     .doc = "Stops the scan and clears the device-discovered callback."}};

// Synchronous, with no arguments.
inline constexpr Function is_scanning{
    {.name = "is_scanning", .returns = "bool", .doc = "Whether a scan is running."}};

// The awaitable does not tell success from failure, so the connection-state callback must be set
// beforehand to learn the outcome.
inline constexpr Function connect_ble{
    {.name = "connect_ble",
     .call = kAwait,
     .returns = kUnit,
     .doc = "Connects to a device found by a scan (scan first), pairs if the platform asks, "
            "subscribes to its notifications and reads its battery and device information. "
            "Resolves to () whether or not the connection was made: the outcome is "
            "\"Connected\" or \"Disconnected\" at the connection-state callback, called before "
            "the awaitable resolves. Device ids "
            "are compared exactly as given, case included."},
    arg<string>("device_id"),
    arg<Transport>("transport", hidden(2, "GattTransport.Auto"))};

// "Disconnected" may come after the awaitable resolves, so waiting for the result alone does not
// show that the device is gone.
inline constexpr Function disconnect_ble{
    {.name = "disconnect_ble",
     .call = kAwait,
     .returns = kUnit,
     .doc = "Ends the device's pending requests, reports \"Disconnecting\" and asks the "
            "platform to disconnect; \"Disconnected\" follows at the connection-state "
            "callback, before or after the awaitable resolves. Resolves to () in every case."},
    arg<string>("device_id")};

// owner_id is required, although any str is accepted.
inline constexpr Function setup_device{
    {.name = "setup_device",
     .call = kAwait,
     .returns = kUnit,
     .doc = "connect_ble(device_id) with GattTransport.Auto; `owner_id` is checked to be a str "
            "and not used."},
    arg<string>("device_id"),
    arg<string>("owner_id")};

// with_response defaults to true. A 1200-byte frame goes out as writes of 514, 514 and 172 bytes.
inline constexpr Function ble_write_value{
    {.name = "ble_write_value",
     .call = kAwait,
     .returns = kUnit,
     .doc = "Writes raw bytes (a frame from a command builder) unchanged to the device's write "
            "characteristic, in chunks of 514 bytes.",
     .raises = "RuntimeError when the write fails (no adapter, no such device or "
               "characteristic)."},
    arg<string>("device_id"),
    arg<ByteSequence>("data"),
    arg<bool>("with_response", flag(true))};

// ---- Sensor streams --------------------------------------------------------

inline constexpr Function subscribe_eeg{
    {.name = "subscribe_eeg",
     .call = kAwait,
     .returns = kUnit,
     .doc = "Switches the EEG stream on; samples go to the EEG data callback. Sends the EEG "
            "part of the sensor configuration alone. Ends with the write; the device's answer "
            "reaches only the message-JSON callback. `notch_filter` "
            "is a set of the device's filter bits 0x01, 0x02 and 0x04 (0: none); "
            "`sample_rate_hz` is 250 or 256.",
     .raises = "ValueError with the engine's text for a setting the device does not take."},
    arg<string>("device_id"),
    arg<uint32_t>("notch_filter", integer(0)),
    arg<int32_t>("sample_rate_hz", integer(256))};

// Only the EEG part is sent, so running IMU and PPG streams go on.
inline constexpr Function unsubscribe_eeg{
    {.name = "unsubscribe_eeg",
     .call = kAwait,
     .returns = kUnit,
     .doc = "Switches the EEG stream off. Sends the EEG part of the sensor configuration "
            "alone. Ends with the write."},
    arg<string>("device_id")};

// Both sensors default to on at 50 Hz; with gyro false, IMUData.gyro_samples arrive empty.
inline constexpr Function subscribe_imu{
    {.name = "subscribe_imu",
     .call = kAwait,
     .returns = kUnit,
     .doc = "Switches the IMU stream on; samples go to the IMU data callback. Sends the IMU "
            "part of the sensor configuration alone. Ends with the write. `sample_rate` is 25, "
            "50 or 100 Hz.",
     .raises = "ValueError with the engine's text for a setting the device does not take."},
    arg<string>("device_id"),
    arg<bool>("acc", flag(true)),
    arg<bool>("gyro", flag(true)),
    arg<int32_t>("sample_rate", integer(50))};

// Only the IMU part is sent, so running EEG and PPG streams go on.
inline constexpr Function unsubscribe_imu{
    {.name = "unsubscribe_imu",
     .call = kAwait,
     .returns = kUnit,
     .doc = "Switches the IMU stream off. Sends the IMU part of the sensor configuration "
            "alone. Ends with the write."},
    arg<string>("device_id")};

// The mode default 3 is RAW 1 plus HR 2; report_rate defaults to 5 Hz.
inline constexpr Function subscribe_ppg{
    {.name = "subscribe_ppg",
     .call = kAwait,
     .returns = kUnit,
     .doc = "Switches the PPG stream on; data go to the PPG data callback. Sends the PPG part "
            "of the sensor configuration alone. Ends with the write. `mode` is a set of bits: "
            "RAW 1, HR 2, HRV 4, SPO2 8; `report_rate` is 0 (off), 1 or 5 Hz.",
     .raises = "ValueError with the engine's text for a setting the device does not take."},
    arg<string>("device_id"),
    arg<uint32_t>("mode", hidden(3, "3, raw samples together with heart rate")),
    arg<int32_t>("report_rate", integer(5))};

// Only the PPG part is sent, so running EEG and IMU streams go on.
inline constexpr Function unsubscribe_ppg{
    {.name = "unsubscribe_ppg",
     .call = kAwait,
     .returns = kUnit,
     .doc = "Switches the PPG stream off. Sends the PPG part of the sensor configuration "
            "alone. Ends with the write."},
    arg<string>("device_id")};

// ---- Callback setters ------------------------------------------------------
// Each stores any object, unchecked, in place of the previous one; a
// non-callable (None included) makes each later event fail silently. The
// callable's result is dropped, so the stub types it as object: a callable
// that hands its event on (loop.call_soon_threadsafe returns a handle)
// passes a strict type check.

inline constexpr const char* kSdkThread =
    "an SDK runtime thread; exceptions it raises are dropped, so keep it short. Its result is "
    "dropped too (the coroutine of an async function never runs)";
// Used for the callbacks fed by received bytes: such a callback may run on the thread that called
// did_receive_data, before that call returns.
inline constexpr const char* kDeviceThread =
    "the SDK thread that received the data (a runtime thread, or the caller's thread inside "
    "did_receive_data); exceptions it raises are dropped, so keep it short. Its result is "
    "dropped too (the coroutine of an async function never runs)";

// In every setter, the third argument of arg<Callable> is the annotation text the stub shows for
// the callback.
inline constexpr Function set_adapter_state_callback{
    {.name = "set_adapter_state_callback",
     .doc = "Sets the callback of the adapter's state: \"PoweredOn\", \"PoweredOff\" or "
            "\"Unknown\".",
     .thread = kSdkThread},
    arg<Callable>("callback", {}, "Callable[[str], object] | None")};

// Each finding arrives as a ScanResult instance; set it before start_scan_with_uuids, since
// stop_scan clears it.
inline constexpr Function set_device_discovered_callback{
    {.name = "set_device_discovered_callback",
     .doc = "Sets the callback of each device the scan finds.",
     .thread = kSdkThread},
    arg<Callable>("callback", {}, "Callable[[ScanResult], object] | None")};

// The outcome of connect_ble and disconnect_ble is learnt only here.
inline constexpr Function set_connection_state_callback{
    {.name = "set_connection_state_callback",
     .doc = "Sets the callback of connection changes: (device_id, state name), the state one "
            "of \"Connecting\", \"Connected\", \"Disconnecting\", \"Disconnected\".",
     .thread = kSdkThread},
    arg<Callable>("callback", {}, "Callable[[str, str], object] | None")};

// Fed from the standard Battery Level, also by read_device_battery, as a plain int; a value above
// 100 is not reported.
inline constexpr Function set_battery_level_callback{
    {.name = "set_battery_level_callback",
     .doc = "Sets the callback of the standard battery level: (device_id, percent).",
     .thread = kSdkThread},
    arg<Callable>("callback", {}, "Callable[[str, int], object] | None")};

// The MCU's own reports, as DeviceBatteryStatus; separate from the standard battery level above.
inline constexpr Function set_battery_status_callback{
    {.name = "set_battery_status_callback",
     .doc = "Sets the callback of the device's battery reports: (device_id, status).",
     .thread = kDeviceThread},
    arg<Callable>("callback", {}, "Callable[[str, DeviceBatteryStatus], object] | None")};

// The same audio events as the object callback below, as JSON text; each setter keeps its own
// callback.
inline constexpr Function set_audio_event_callback{
    {.name = "set_audio_event_callback",
     .doc = "Sets the callback of audio events as JSON text: (device_id, json).",
     .thread = kDeviceThread},
    arg<Callable>("callback", {}, "Callable[[str, str], object] | None")};

// Each event arrives as an AudioEvent, whose anc reads as an AudioAncSetting or None.
inline constexpr Function set_audio_event_object_callback{
    {.name = "set_audio_event_object_callback",
     .doc = "Sets the callback of audio events as objects: (device_id, event).",
     .thread = kDeviceThread},
    arg<Callable>("callback", {}, "Callable[[str, AudioEvent], object] | None")};

// The answers that the audio resource calls work with come here as JSON text.
inline constexpr Function set_audio_resource_response_callback{
    {.name = "set_audio_resource_response_callback",
     .doc = "Sets the callback of audio resource responses as JSON text: (device_id, json).",
     .thread = kDeviceThread},
    arg<Callable>("callback", {}, "Callable[[str, str], object] | None")};

// Called after each connection and whenever the MCU sends its device information, so one device
// may report more than once.
inline constexpr Function set_device_info_callback{
    {.name = "set_device_info_callback",
     .doc = "Sets the callback of the standard device information: (device_id, info).",
     .thread = kSdkThread},
    arg<Callable>("callback", {}, "Callable[[str, BLEDeviceInfo], object] | None")};

// Each packet arrives as an EEGData instance.
inline constexpr Function set_eeg_data_callback{
    {.name = "set_eeg_data_callback",
     .doc = "Sets the callback of EEG packets: (device_id, data).",
     .thread = kDeviceThread},
    arg<Callable>("callback", {}, "Callable[[str, EEGData], object] | None")};

// Because setting it empties the windows, the first power comes only after a full window: two
// seconds of samples, 512 at 256 Hz.
inline constexpr Function set_eeg_band_power_callback{
    {.name = "set_eeg_band_power_callback",
     .doc = "Sets the callback of EEG band power, computed from the EEG packets: (device_id, "
            "power). Setting it empties every device's band-power window.",
     .thread = kDeviceThread},
    arg<Callable>("callback", {}, "Callable[[str, EEGBandPower], object] | None")};

// Each packet arrives as an IMUData instance.
inline constexpr Function set_imu_data_callback{
    {.name = "set_imu_data_callback",
     .doc = "Sets the callback of IMU packets: (device_id, data).",
     .thread = kDeviceThread},
    arg<Callable>("callback", {}, "Callable[[str, IMUData], object] | None")};

// Each packet arrives as a PPGData instance; packets without a report carry only their header
// fields.
inline constexpr Function set_ppg_data_callback{
    {.name = "set_ppg_data_callback",
     .doc = "Sets the callback of PPG packets: (device_id, data).",
     .thread = kDeviceThread},
    arg<Callable>("callback", {}, "Callable[[str, PPGData], object] | None")};

// Also gets the answers to subscribe_eeg, subscribe_imu and subscribe_ppg, which reach no other
// callback.
inline constexpr Function set_message_json_callback{
    {.name = "set_message_json_callback",
     .doc = "Sets the callback of every received message as JSON text: (device_id, json), the "
            "JSON {\"Mcu2App\": {...}} or {\"Bt2App\": {...}} as request_mcu_json and "
            "request_bt_json resolve to.",
     .thread = kDeviceThread},
    arg<Callable>("callback", {}, "Callable[[str, str], object] | None")};

// ---- Argument-free command builders ----------------------------------------

#define SOLVANE_NO_ARG_COMMAND(id, what)                                    \
  inline constexpr Function id {                                            \
    { .name = #id, .returns = kCommand, .doc = "Builds the command " what } \
  }
// #id gives the Python name, and the doc joins "Builds the command " with `what` by literal
// concatenation, so `what` must be a string literal. The doc here reads "Builds the command that
// asks the MCU for its device information."; the answer holds serialNumber, firmwareVersion and
// btFwVersion.
SOLVANE_NO_ARG_COMMAND(get_device_info, "that asks the MCU for its device information.");
// No argument; the session's settings come from set_session_config.
SOLVANE_NO_ARG_COMMAND(start_session, "that starts a session.");
// Stops the session that start_session began.
SOLVANE_NO_ARG_COMMAND(stop_session, "that stops the session.");
// Concerns the session's alarm.
SOLVANE_NO_ARG_COMMAND(snooze_session, "that snoozes the session's alarm.");
// The session's state comes back as the answer's JSON.
SOLVANE_NO_ARG_COMMAND(get_session_state, "that asks for the session's state.");
// The answer comes back as JSON through request_mcu_json or the message-JSON callback.
SOLVANE_NO_ARG_COMMAND(get_runtime_info, "that asks for the device's runtime information.");
// The answer also reaches the battery-status callback as a DeviceBatteryStatus.
SOLVANE_NO_ARG_COMMAND(get_battery_status, "that asks for the battery status.");
// The read counterpart of set_session_config.
SOLVANE_NO_ARG_COMMAND(get_session_config, "that asks for the session configuration.");
// The read counterpart of set_sensor_config.
SOLVANE_NO_ARG_COMMAND(get_sensor_config, "that asks for the sensor configuration.");
// The read counterpart of set_alarm_config.
SOLVANE_NO_ARG_COMMAND(get_alarm_config, "that asks for the alarm configuration.");
// The whole list in one request; get_audio_list_page reads it page by page.
SOLVANE_NO_ARG_COMMAND(get_audio_list, "that asks the BT chip for its audio resource list.");
// The whole list in one request; get_ui_resource_list_page reads it page by page.
SOLVANE_NO_ARG_COMMAND(get_ui_resource_list, "that asks the BT chip for its UI resource list.");
// Its name begins with build_, unlike the other builders here.
SOLVANE_NO_ARG_COMMAND(build_app_disconnect, "that tells the BT chip the app disconnects.");
// Addressed to the BT chip, as build_app_disconnect is.
SOLVANE_NO_ARG_COMMAND(build_app_unbind, "that tells the BT chip the app unbinds.");
// The list gives the recordId, startTimeMs, fileSize and contentCrc32 that
// record_filter_l1_pending, get_record_chunk, delete_record, confirm_record_sync_complete and
// decode_svnb_record take.
inline constexpr Function get_record_ids{
    {.name = "get_record_ids",
     .returns = kCommand,
     .doc = "Builds the command that lists the sleep records stored on the device. Its answer "
            "(request_mcu_json) reads {\"Mcu2App\": {\"sleepRecord\": {\"list\": {\"records\": "
            "[...]}}}}, each record with \"recordId\", \"startTimeMs\" (text), \"fileSize\", "
            "\"contentCrc32\" (the CRC-32 of the file less its 32-byte trailer, as "
            "zlib.crc32(file[:-32]) gives it) and \"state\" "
            "(\"RECORD_FILE_STATE_READY\" once the record may be read); fields at 0 are left "
            "out. The list does not say which records were confirmed."}};
// Takes no argument, so building it alone changes nothing; the frame still has to be written.
SOLVANE_NO_ARG_COMMAND(factory_reset, "that resets the device to its factory state.");
// Builds only; sending is up to ble_write_value or a request.
SOLVANE_NO_ARG_COMMAND(enter_pairing, "that puts the device into pairing mode.");
// Builds only, like every command builder here.
SOLVANE_NO_ARG_COMMAND(power_off, "that powers the device off.");
// Takes no time argument; the doc says the current time is used.
SOLVANE_NO_ARG_COMMAND(sync_time, "that sets the device's clock to the current time.");
// The BT chip's counterpart of get_device_info.
SOLVANE_NO_ARG_COMMAND(bt_get_device_info, "that asks the BT chip for its device information.");
#undef SOLVANE_NO_ARG_COMMAND

// ---- Audio and UI resources ------------------------------------------------

inline constexpr Function get_audio_list_page{
    {.name = "get_audio_list_page",
     .returns = kCommand,
     .doc = "Builds the command that asks the BT chip for one page of its audio resource list."},
    arg<uint32_t>("offset", integer(0)),
    arg<uint32_t>("limit", integer(4)),
    arg<uint32_t>("expected_version", integer(0))};

// The same three defaults as get_audio_list_page: with limit 4, a list of 10 entries takes offsets
// 0, 4 and 8.
inline constexpr Function get_ui_resource_list_page{
    {.name = "get_ui_resource_list_page",
     .returns = kCommand,
     .doc = "Builds the command that asks the BT chip for one page of its UI resource list."},
    arg<uint32_t>("offset", integer(0)),
    arg<uint32_t>("limit", integer(4)),
    arg<uint32_t>("expected_version", integer(0))};

// The default page_size 4 is the largest allowed; 0 or 5 raises the ValueError.
inline constexpr Function get_all_audio_resources{
    {.name = "get_all_audio_resources",
     .call = kAwait,
     .returns = "str",
     .doc = "Reads the whole audio resource catalog page by page; resolves to it as JSON text: "
            "{\"version\": int, \"total_count\": int, \"resources\": [...], \"legacy\": "
            "bool}, each resource an AudioResourceInfo message in the JSON form "
            "(\"resourceId\", \"type\", \"displayName\", ...). `legacy` is true when the "
            "device has no paged catalog and the older list was read instead "
            "(`allow_legacy_fallback`).",
     .raises = "ValueError \"page_size must be from 1 to 4\"."},
    arg<string>("device_id"),
    arg<uint32_t>("page_size", integer(4)),
    arg<bool>("allow_legacy_fallback", flag(true))};

// The default chunk_size 480 lies within the 1 to 512 its .raises text names. The four second
// counts default to 0, and progress_callback defaults to none(), so progress is optional.
inline constexpr Function upload_audio_resource{
    {.name = "upload_audio_resource",
     .call = kAwait,
     .returns = "str",
     .doc = "Uploads an audio resource to the BT chip in windows of packets. `resource_type` is "
            "1 RECOVERY_MUSIC, 2 WAKE_MUSIC, 3 PROMPT_SOUND or 4 TRANSITION. Resolves to the "
            "outcome as JSON text, {\"response\": {...}, \"catalog\": {...} or null, "
            "\"catalog_error\": str or null}: \"response\" is the device's AudioResourceResp "
            "message in the JSON form (\"state\", \"resourceId\", ...), \"catalog\" the "
            "catalog read after the upload as get_all_audio_resources gives it, or null with "
            "\"catalog_error\" saying why it could not be read. `progress_callback` gets "
            "(device_id, fraction, state, message) on an SDK thread; every report is made "
            "before the awaitable resolves. Cancelling the awaitable stops the upload within "
            "cancel(), not at the loop's next turn: no further report, and nothing more goes "
            "to the device but writes already under way.",
     .raises = "ValueError for empty `file_data`, a `chunk_size` outside 1 to 512 or an "
               "unknown `resource_type`."},
    arg<string>("device_id"),
    arg<uint32_t>("resource_id"),
    arg<int32_t>("resource_type"),
    arg<ByteSequence>("file_data"),
    arg<string>("display_name"),
    arg<uint32_t>("relaxation_seconds", integer(0)),
    arg<uint32_t>("entrainment_seconds", integer(0)),
    arg<uint32_t>("stabilization_seconds", integer(0)),
    arg<uint32_t>("wakeup_seconds", integer(0)),
    arg<uint64_t>("chunk_size", integer(480)),
    arg<optional<Callable>>("progress_callback", none(),
                            "Callable[[str, float, str, str], object]")};

// Synchronous; it stops the upload_audio_resource that is running for the same device_id.
inline constexpr Function cancel_audio_upload{
    {.name = "cancel_audio_upload",
     .returns = "bool",
     .doc = "Asks the device's running audio upload to stop; whether one was running."},
    arg<string>("device_id")};

// Its outcome has the shape of upload_audio_resource's.
inline constexpr Function delete_audio_resource{
    {.name = "delete_audio_resource",
     .call = kAwait,
     .returns = "str",
     .doc = "Deletes an audio resource on the BT chip. `resource_type` is 1 RECOVERY_MUSIC, 2 "
            "WAKE_MUSIC, 3 PROMPT_SOUND or 4 TRANSITION. Resolves to the outcome as JSON text "
            "of the same shape as upload_audio_resource's: {\"response\": {...}, "
            "\"catalog\": {...} or null, \"catalog_error\": str or null}.",
     .raises = "ValueError for an unknown `resource_type`."},
    arg<string>("device_id"),
    arg<uint32_t>("resource_id"),
    arg<int32_t>("resource_type")};

// Unlike get_all_audio_resources, it takes no legacy fallback.
inline constexpr Function get_all_ui_resources{
    {.name = "get_all_ui_resources",
     .call = kAwait,
     .returns = "str",
     .doc = "Reads the whole UI resource catalog page by page; resolves to it as JSON text, a "
            "UiResourceListPage message in the JSON form: {\"resources\": [...], "
            "\"version\": int, \"totalCount\": int}, where an empty catalog has no "
            "\"resources\" and no \"totalCount\".",
     .raises = "ValueError \"page_size must be from 1 to 4\"."},
    arg<string>("device_id"),
    arg<uint32_t>("page_size", integer(4))};

// ui_resource_window_commit takes the same eight arguments in the same order.
inline constexpr Function ui_resource_window_begin{
    {.name = "ui_resource_window_begin",
     .returns = kCommand,
     .doc = "Builds the command that opens a window of a UI resource upload.",
     .raises = "ValueError when the packet lengths do not fit one window."},
    arg<uint32_t>("session_id"),
    arg<uint32_t>("resource_id"),
    arg<int32_t>("resource_type"),
    arg<uint32_t>("window_id"),
    arg<uint32_t>("start_offset"),
    arg<U32List>("packet_lengths"),
    arg<uint32_t>("window_crc32"),
    arg<bool>("final_window")};

// One packet per call; packet_index and offset place it within the window that
// ui_resource_window_begin opened.
inline constexpr Function ui_resource_packet{
    {.name = "ui_resource_packet",
     .returns = kCommand,
     .doc = "Builds one data packet of a UI resource upload.",
     .raises = "ValueError when `data` does not fit one frame."},
    arg<uint32_t>("session_id"),
    arg<uint32_t>("resource_id"),
    arg<int32_t>("resource_type"),
    arg<uint32_t>("window_id"),
    arg<uint32_t>("packet_index"),
    arg<uint32_t>("offset"),
    arg<ByteSequence>("data")};

// The arguments are those of ui_resource_window_begin.
inline constexpr Function ui_resource_window_commit{
    {.name = "ui_resource_window_commit",
     .returns = kCommand,
     .doc = "Builds the command that commits a window of a UI resource upload.",
     .raises = "ValueError when the packet lengths do not fit one window."},
    arg<uint32_t>("session_id"),
    arg<uint32_t>("resource_id"),
    arg<int32_t>("resource_type"),
    arg<uint32_t>("window_id"),
    arg<uint32_t>("start_offset"),
    arg<U32List>("packet_lengths"),
    arg<uint32_t>("window_crc32"),
    arg<bool>("final_window")};

// Names the upload by session, resource id and type.
inline constexpr Function ui_resource_cancel{
    {.name = "ui_resource_cancel",
     .returns = kCommand,
     .doc = "Builds the command that cancels a UI resource upload.",
     .raises = "ValueError with the builder's text for values the device does not take."},
    arg<uint32_t>("session_id"),
    arg<uint32_t>("resource_id"),
    arg<int32_t>("resource_type")};

// ---- Records and debug -----------------------------------------------------

inline constexpr Function get_record{
    {.name = "get_record",
     .returns = kCommand,
     .doc = "Builds the command that asks for one stored sleep record."},
    arg<uint32_t>("record_id")};

// All three arguments are required. A 2500-byte record with max_size 1024 takes offsets 0, 1024
// and 2048, the last chunk 452 bytes; the joined chunks go to decode_svnb_record.
inline constexpr Function get_record_chunk{
    {.name = "get_record_chunk",
     .returns = kCommand,
     .doc = "Builds the command that reads up to `max_size` bytes, 1 to 1024, of a stored "
            "record container from `offset`; a larger record takes several chunks. Its answer "
            "(request_mcu_json) reads {\"Mcu2App\": {\"sleepRecord\": {\"read\": {\"offset\", "
            "\"data\" (base64), \"dataCrc32\" (the CRC-32 of these bytes)}}}}, fields at 0 "
            "left out (\"offset\" at the record's start); it does not name the record.",
     .raises = "ValueError \"record_id must be greater than zero\" or \"max_size must be from "
               "1 to 1024\"."},
    arg<uint32_t>("record_id"),
    arg<uint32_t>("offset"),
    arg<uint32_t>("max_size")};

// file_size and content_crc32 are the record list's "fileSize" and "contentCrc32".
inline constexpr Function delete_record{
    {.name = "delete_record",
     .returns = kCommand,
     .doc = "Builds the command that deletes a stored record, named with its size and CRC-32."},
    arg<uint32_t>("record_id"),
    arg<uint32_t>("file_size"),
    arg<uint32_t>("content_crc32")};

// The arguments match delete_record's.
inline constexpr Function confirm_record_sync_complete{
    {.name = "confirm_record_sync_complete",
     .returns = kCommand,
     .doc = "Builds the command that confirms a record was synced, named with its size and "
            "CRC-32 (\"fileSize\" and \"contentCrc32\" of the record list); the device refuses "
            "it for another file. Its answer reads {\"Mcu2App\": {\"sleepRecord\": "
            "{\"syncComplete\": {\"recordId\", ...}}}}. Confirm only what the store holds."},
    arg<uint32_t>("record_id"),
    arg<uint32_t>("file_size"),
    arg<uint32_t>("content_crc32")};

// No default: `enabled` must be given.
inline constexpr Function debug_enabled{
    {.name = "debug_enabled",
     .returns = kCommand,
     .doc = "Builds the command that switches the device's debug output."},
    arg<bool>("enabled")};

// ---- Factory Bluetooth tests -----------------------------------------------

inline constexpr const char* kThroughMcu = "`through_mcu` routes the command through the MCU.";

// The typed builders below build the same commands as its "op" values; through_mcu defaults to
// false in each.
inline constexpr Function factory_bt_request{
    {.name = "factory_bt_request",
     .returns = kCommand,
     .doc = "Builds a factory Bluetooth test command from its JSON form, {\"op\", "
            "\"frequencyPoint\", \"rfMode\", \"txPowerLevel\"}: \"op\" one of \"PROBE\", "
            "\"GET_STATUS\", \"ENTER_DUT_MODE\", \"EXIT_DUT_MODE\", \"SET_DUT_FREQUENCY\", "
            "\"START_RF_TEST\", \"STOP_RF_TEST\"; \"frequencyPoint\" \"BT_DUT_FREQUENCY_LOW\", "
            "\"BT_DUT_FREQUENCY_MID\" or \"BT_DUT_FREQUENCY_HIGH\"; \"rfMode\" \"RF_MODE_IDLE\", "
            "\"RF_MODE_TX\" or \"RF_MODE_RX\"; \"txPowerLevel\" a signed integer." SOLVANE_JSON_KEYS
            "\n\nExample: {\"op\": \"START_RF_TEST\", \"rfMode\": \"RF_MODE_TX\", "
            "\"txPowerLevel\": -3}",
     .raises = kBadJson},
    arg<string>("json"),
    arg<bool>("through_mcu", flag(false))};

// The typed form of "op" "PROBE".
inline constexpr Function probe_factory_bt{{.name = "probe_factory_bt",
                                            .returns = kCommand,
                                            .doc = "Builds the factory Bluetooth test probe."},
                                           arg<bool>("through_mcu", flag(false))};

// The typed form of "ENTER_DUT_MODE".
inline constexpr Function enter_factory_bt_dut_mode{
    {.name = "enter_factory_bt_dut_mode",
     .returns = kCommand,
     .doc = "Builds the command that enters the Bluetooth DUT test mode."},
    arg<bool>("through_mcu", flag(false))};

// The typed form of "EXIT_DUT_MODE".
inline constexpr Function exit_factory_bt_dut_mode{
    {.name = "exit_factory_bt_dut_mode",
     .returns = kCommand,
     .doc = "Builds the command that leaves the Bluetooth DUT test mode."},
    arg<bool>("through_mcu", flag(false))};

// The typed form of "GET_STATUS".
inline constexpr Function get_factory_bt_status{
    {.name = "get_factory_bt_status",
     .returns = kCommand,
     .doc = "Builds the command that asks for the factory Bluetooth test status."},
    arg<bool>("through_mcu", flag(false))};

// The typed form of "SET_DUT_FREQUENCY", the point given as a number.
inline constexpr Function set_factory_bt_frequency{
    {.name = "set_factory_bt_frequency",
     .returns = kCommand,
     .doc = "Builds the command that sets the RF test frequency point.",
     .raises = "ValueError for a frequency point out of range."},
    arg<int32_t>("frequency_point"),
    arg<bool>("through_mcu", flag(false))};

// The typed form of "START_RF_TEST": rf_mode is required, the power level defaults to 0.
inline constexpr Function start_factory_bt_rf_test{
    {.name = "start_factory_bt_rf_test",
     .returns = kCommand,
     .doc = "Builds the command that starts an RF test.",
     .raises = "ValueError for an unknown RF mode or a power level out of range."},
    arg<int32_t>("rf_mode"),
    arg<int32_t>("tx_power_level", integer(0)),
    arg<bool>("through_mcu", flag(false))};

// The typed form of "STOP_RF_TEST".
inline constexpr Function stop_factory_bt_rf_test{
    {.name = "stop_factory_bt_rf_test",
     .returns = kCommand,
     .doc = "Builds the command that stops the RF test."},
    arg<bool>("through_mcu", flag(false))};

// ---- Device requests -------------------------------------------------------

inline constexpr Function request_mcu_json{
    {.name = "request_mcu_json",
     .call = kAwait,
     .returns = "str",
     .doc = "Sends a frame built for the MCU and resolves to the response as JSON text: "
            "{\"Mcu2App\": {...}}, the McuApp message in the JSON form. The time-out covers "
            "write and response; below 0.001 s it is 0.001 s.",
     .raises = "RuntimeError on time-out, an error response, a cleared request or a failed "
               "write."},
    arg<string>("device_id"),
    arg<uint32_t>("msg_id"),
    arg<ByteSequence>("frame"),
    arg<double>("timeout_seconds", real(15.0))};

// msg_id and frame are the two members of a command builder's (message id, frame bytes). The
// time-out defaults to 15 s; 0 or a negative value becomes 0.001 s.
inline constexpr Function request_bt_json{
    {.name = "request_bt_json",
     .call = kAwait,
     .returns = "str",
     .doc = "Sends a frame built for the BT chip and resolves to the response as JSON text: "
            "{\"Bt2App\": {...}}, the BtApp message in the JSON form. The time-out covers "
            "write and response; below 0.001 s it is 0.001 s.",
     .raises = "RuntimeError on time-out, an error response, a cleared request or a failed "
               "write."},
    arg<string>("device_id"),
    arg<uint32_t>("msg_id"),
    arg<ByteSequence>("frame"),
    arg<double>("timeout_seconds", real(15.0))};

// An action of 0, which bluetooth_media_control's ACTION_NONE accepts, raises ValueError here.
inline constexpr Function control_bluetooth_audio{
    {.name = "control_bluetooth_audio",
     .call = kAwait,
     .returns = "str",
     .doc = "Sends a media action (PLAY 1, PAUSE 2, NEXT 3, PREV 4) and resolves to the MCU's "
            "response as JSON text, {\"Mcu2App\": {...}} as request_mcu_json's; waits 15 s.",
     .raises = "ValueError for an action outside 1 to 4; RuntimeError as request_mcu_json."},
    arg<string>("device_id"),
    arg<int32_t>("action")};

// Takes no time-out: the wait is fixed at 15 s.
inline constexpr Function notify_audio_focus_change{
    {.name = "notify_audio_focus_change",
     .call = kAwait,
     .returns = "str",
     .doc = "Sends an audio focus change given as JSON, as audio_focus_change takes it, and "
            "resolves to the MCU's response as JSON text, {\"Mcu2App\": {...}} as "
            "request_mcu_json's; waits 15 s.",
     .raises = kBadJson},
    arg<string>("device_id"),
    arg<string>("json")};

// The JSON is volume_adjust's; like notify_audio_focus_change, its wait is fixed at 15 s.
inline constexpr Function adjust_volume{
    {.name = "adjust_volume",
     .call = kAwait,
     .returns = "str",
     .doc = "Sends a volume adjustment given as JSON, as volume_adjust takes it, and resolves "
            "to the MCU's response as JSON text, {\"Mcu2App\": {...}} as request_mcu_json's; waits "
            "15 s.",
     .raises = kBadJson},
    arg<string>("device_id"),
    arg<string>("json")};

// ---- JSON commands ---------------------------------------------------------
// Each doc shows the message's JSON form and one example of it, which the
// tests feed to the function: an example the reader refuses fails them.

// The transfer parts of the resource requests.
#define SOLVANE_TRANSFER_PARTS                                                                \
  "\"data\" {\"offset\", \"data\" (base64), \"finished\"}; \"window\" {\"windowId\", "        \
  "\"startOffset\", \"packetLengths\": [...], \"windowCrc32\", \"finalWindow\"}; \"packet\" " \
  "{\"windowId\", \"packetIndex\", \"offset\", \"data\" (base64)}."
// Ends with "; " so that the literal that follows joins it directly; audio_resource_request and
// ui_resource_request both use it.
#define SOLVANE_RESOURCE_CMDS                                                                 \
  "\"cmd\" one of \"UPLOAD_START\", \"UPLOAD_FINISH\", \"DELETE\", \"UPLOAD_WINDOW_BEGIN\", " \
  "\"UPLOAD_WINDOW_COMMIT\", \"UPLOAD_CANCEL\"; "

// All four parameters must be string literals, since the doc is built by concatenation;
// volume_adjust's, for example, reads "Builds the command that adjusts the volume from its JSON
// form, {...}", then the keys text, a blank line and "Example: ". Each command takes one required
// "json" and raises kBadJson.
#define SOLVANE_JSON_COMMAND(id, what, form, example)                                 \
  inline constexpr Function id {                                                      \
    {.name = #id,                                                                     \
     .returns = kCommand,                                                             \
     .doc = "Builds the command " what " from its JSON form, " form SOLVANE_JSON_KEYS \
            "\n\n"                                                                    \
            "Example: " example,                                                      \
     .raises = kBadJson},                                                             \
        arg<string>("json")                                                           \
  }
// The example sets only a few keys; the rest keep their defaults, as the keys text says.
SOLVANE_JSON_COMMAND(
    set_session_config, "that sets the session configuration",
    "{\"mode\", \"durationMinutes\", \"audio\": {...}, \"wake\": {...}, \"pauseTimeoutSeconds\", "
    "\"display\": {...}, \"playbackMode\", \"wakeupMode\", \"wakeupAlarm\": {...}, "
    "\"wearDetectionTimeoutSeconds\"}: \"mode\" one of \"SESSION_MODE_NAP_RECOVERY\", "
    "\"SESSION_MODE_TRAVEL_REST\", \"SESSION_MODE_LONG_REST\", \"SESSION_MODE_ONLINE_RECOVERY\"; "
    "\"audio\" {\"musicVolume\", \"promptVolume\", \"anc\" (as set_anc_setting takes it), "
    "\"voicePromptEnabled\", \"audioTracks\": [{\"trackId\", \"volume\", \"audioSlices\": "
    "[{\"audioId\", \"stage\", \"loop\", \"maxDurationSeconds\"}]}], \"defaultMusicId\"}; \"wake\" "
    "{\"wakeMusicId\", \"fadeInSeconds\", \"retryIntervalSeconds\", \"maxRetries\", "
    "\"smartWakeupEnabled\"}; \"display\" {\"showDuringSession\", \"themeResourceId\", "
    "\"brightness\", \"screenTimeoutSeconds\"}; \"playbackMode\" \"PLAYBACK_MODE_OFFLINE\" or "
    "\"PLAYBACK_MODE_BLUETOOTH\"; \"wakeupMode\" \"WAKEUP_MODE_DURATION\", "
    "\"WAKEUP_MODE_ALARM\" or \"WAKEUP_MODE_NONE\"; \"wakeupAlarm\" as set_alarm_config takes it.",
    "{\"mode\": \"SESSION_MODE_NAP_RECOVERY\", \"durationMinutes\": 20, \"audio\": "
    "{\"musicVolume\": 8, \"anc\": {\"mode\": \"ANC_MODE_ON\"}}, \"wakeupMode\": "
    "\"WAKEUP_MODE_DURATION\"}");
// A part left out is not sent, unlike subscribe_eeg, subscribe_imu and subscribe_ppg, which each
// send one part; the example's ppgMode 3 is RAW 1 plus HR 2.
SOLVANE_JSON_COMMAND(
    set_sensor_config, "that sets the sensor configuration",
    "{\"eegConfig\": {...}, \"imuConfig\": {...}, \"ppgConfig\": {...}}, each part optional (a "
    "part left out is not sent): \"eegConfig\" {\"eegSubscription\", \"sampleRate\" "
    "(\"EEG_SAMPLE_RATE_250HZ\" or \"EEG_SAMPLE_RATE_256HZ\"), \"filter\" (notch filter bits "
    "0x01, 0x02, 0x04)}; \"imuConfig\" {\"accSubscription\", \"gyroSubscription\", \"sampleRate\" "
    "(\"IMU_SAMPLE_RATE_OFF\", \"IMU_SAMPLE_RATE_25HZ\", \"IMU_SAMPLE_RATE_50HZ\" or "
    "\"IMU_SAMPLE_RATE_100HZ\")}; \"ppgConfig\" {\"ppgMode\" (bits: RAW 1, HR 2, HRV 4, SPO2 8), "
    "\"ppgRate\" (\"PPG_REPORT_RATE_OFF\", \"PPG_REPORT_RATE_1HZ\" or \"PPG_REPORT_RATE_5HZ\")}.",
    "{\"eegConfig\": {\"eegSubscription\": true, \"sampleRate\": \"EEG_SAMPLE_RATE_256HZ\", "
    "\"filter\": 1}, \"imuConfig\": {\"accSubscription\": true, \"gyroSubscription\": false, "
    "\"sampleRate\": \"IMU_SAMPLE_RATE_50HZ\"}, \"ppgConfig\": {\"ppgMode\": 3, \"ppgRate\": "
    "\"PPG_REPORT_RATE_5HZ\"}}");
// Values are passed unchecked; 62 in the example is binary 111110, bits 1 to 5, whatever meaning
// the device gives them.
SOLVANE_JSON_COMMAND(
    set_alarm_config, "that sets the alarm configuration",
    "{\"alarmId\", \"enabled\", \"hour\", \"minute\", \"repeatDaysBitmask\", \"ringtoneId\", "
    "\"snoozeCount\", \"snoozeIntervalMin\", \"vibrationEnabled\"}: \"enabled\" and "
    "\"vibrationEnabled\" are bools, the rest integers, passed unchecked (the device gives them "
    "their meaning).",
    "{\"alarmId\": 1, \"enabled\": true, \"hour\": 7, \"minute\": 30, \"repeatDaysBitmask\": 62, "
    "\"vibrationEnabled\": true}");
// The same form is the "anc" of set_session_config's "audio".
SOLVANE_JSON_COMMAND(
    set_anc_setting, "that sets noise cancelling",
    "{\"mode\", \"level\"}: \"mode\" one of \"ANC_MODE_OFF\", \"ANC_MODE_ON\", "
    "\"ANC_MODE_TRANSPARENCY\"; \"level\" one of \"ANC_LEVEL_LIGHT\", \"ANC_LEVEL_MEDIUM\", "
    "\"ANC_LEVEL_DEEP\".",
    "{\"mode\": \"ANC_MODE_ON\", \"level\": \"ANC_LEVEL_MEDIUM\"}");
// notify_audio_focus_change takes this same JSON.
SOLVANE_JSON_COMMAND(
    audio_focus_change, "that reports an audio focus change",
    "{\"state\", \"reason\", \"duckVolume\"}: \"state\" one of \"GAINED\", \"LOST\", "
    "\"LOST_TRANSIENT\", \"DUCK\", \"UNDUCK\"; \"reason\" one of \"PHONE_CALL\", "
    "\"NAVIGATION_PROMPT\", \"MEDIA_PLAYBACK\", \"SYSTEM_NOTIFICATION\", \"APP_BACKGROUND\", "
    "\"USER_ACTION\"; \"duckVolume\" an integer.",
    "{\"state\": \"DUCK\", \"reason\": \"NAVIGATION_PROMPT\", \"duckVolume\": 30}");
// adjust_volume takes this same JSON.
SOLVANE_JSON_COMMAND(volume_adjust, "that adjusts the volume",
                     "{\"target\", \"volume\"}: \"target\" \"VOLUME_TARGET_MUSIC\" or "
                     "\"VOLUME_TARGET_PROMPT\", \"volume\" an integer, passed unchecked.",
                     "{\"target\": \"VOLUME_TARGET_MUSIC\", \"volume\": 8}");
// Unlike control_bluetooth_audio, it takes ACTION_NONE 0.
SOLVANE_JSON_COMMAND(bluetooth_media_control, "of a media action",
                     "{\"action\"}, one of \"ACTION_NONE\" 0, \"PLAY\" 1, \"PAUSE\" 2, \"NEXT\" 3, "
                     "\"PREV\" 4.",
                     "{\"action\": \"PAUSE\"}");
// "checkId" must repeat the one of the MCU's request for it.
SOLVANE_JSON_COMMAND(
    firmware_update_check_result, "that reports a firmware update check",
    "{\"checkId\", \"result\", \"availableVersion\"}: \"checkId\" that of the MCU's "
    "\"firmwareUpdateEvent\" asking for the check; \"result\" one of \"UPDATE_AVAILABLE\", "
    "\"UP_TO_DATE\", \"CHECK_FAILED\"; \"availableVersion\" text.",
    "{\"checkId\": 7, \"result\": \"UPDATE_AVAILABLE\", \"availableVersion\": \"1.4.0\"}");
// "macAddress" is base64 text, not colon-separated hex like ScanResult.id.
SOLVANE_JSON_COMMAND(bt_set_device_info_config, "that sets the BT chip's device information",
                     "{\"model\", \"sn\", \"macAddress\"}: \"model\" and \"sn\" text, "
                     "\"macAddress\" the address's bytes in base64.",
                     "{\"model\": \"S1\", \"sn\": \"SN0001\", \"macAddress\": \"AAECAwQF\"}");
// The transfer parts come from SOLVANE_TRANSFER_PARTS, shared with ui_resource_request.
SOLVANE_JSON_COMMAND(
    audio_resource_request, "of an audio resource request to the BT chip",
    "{\"cmd\", \"type\", \"resourceId\", \"fileSize\", \"fileMd5\", \"fileSha256\", "
    "\"sessionId\", \"displayName\", \"relaxationSeconds\", \"entrainmentSeconds\", "
    "\"stabilizationSeconds\", \"wakeupSeconds\", \"data\": {...}, \"window\": {...}, "
    "\"packet\": {...}}: " SOLVANE_RESOURCE_CMDS
    "\"type\" one of \"AUDIO_RESOURCE_RECOVERY_MUSIC\", \"AUDIO_RESOURCE_WAKE_MUSIC\", "
    "\"AUDIO_RESOURCE_PROMPT_SOUND\", \"AUDIO_RESOURCE_TRANSITION\"; " SOLVANE_TRANSFER_PARTS,
    "{\"cmd\": \"UPLOAD_START\", \"type\": \"AUDIO_RESOURCE_WAKE_MUSIC\", \"resourceId\": 9, "
    "\"fileSize\": 10240, \"displayName\": \"Rain\", \"wakeupSeconds\": 30}");
// The audio request's form without its display name and the four second counts, and with UI
// resource types.
SOLVANE_JSON_COMMAND(
    ui_resource_request, "of a UI resource request to the BT chip",
    "{\"cmd\", \"type\", \"resourceId\", \"fileSize\", \"fileMd5\", \"fileSha256\", "
    "\"sessionId\", \"data\": {...}, \"window\": {...}, \"packet\": {...}}: " SOLVANE_RESOURCE_CMDS
    "\"type\" one of \"UI_RESOURCE_IMAGE\", \"UI_RESOURCE_FONT\", \"UI_RESOURCE_ANIMATION\", "
    "\"UI_RESOURCE_THEME\"; " SOLVANE_TRANSFER_PARTS,
    "{\"cmd\": \"UPLOAD_START\", \"type\": \"UI_RESOURCE_IMAGE\", \"resourceId\": 3, "
    "\"fileSize\": 2048, \"fileMd5\": \"9e107d9d372bb6826bd81d3542a419d6\"}");
// The example leaves "imageResourceId" out, so it keeps its default.
SOLVANE_JSON_COMMAND(
    screen_display_request, "of a screen display request to the BT chip",
    "{\"templateId\", \"durationSec\", \"textContent1\", \"textContent2\", "
    "\"imageResourceId\"}: \"templateId\" one of \"TEMPLATE_FULL_IMAGE\", "
    "\"TEMPLATE_LARGE_TEXT_CENTER\", \"TEMPLATE_IMAGE_WITH_TEXT\".",
    "{\"templateId\": \"TEMPLATE_LARGE_TEXT_CENTER\", \"durationSec\": 5, \"textContent1\": "
    "\"Good night\"}");
#undef SOLVANE_JSON_COMMAND
#undef SOLVANE_RESOURCE_CMDS
#undef SOLVANE_TRANSFER_PARTS

// ---- Firmware updates, one set per chip -------------------------------------

#define SOLVANE_OTA_COMMANDS(prefix, chip)                                                      \
  inline constexpr Function prefix##ota_start{                                                  \
      {.name = #prefix "ota_start",                                                             \
       .returns = kCommand,                                                                     \
       .doc = "Builds the command that starts a firmware update of the " chip "."},             \
      arg<int32_t>("target"),                                                                   \
      arg<uint32_t>("file_size"),                                                               \
      arg<string>("file_md5"),                                                                  \
      arg<string>("file_sha256")};                                                              \
  inline constexpr Function prefix##ota_data{                                                   \
      {.name = #prefix "ota_data",                                                              \
       .returns = kCommand,                                                                     \
       .doc = "Builds one data command of a firmware update of the " chip ".",                  \
       .raises = "ValueError when `data` does not fit one frame."},                             \
      arg<int32_t>("target"),                                                                   \
      arg<uint32_t>("offset"),                                                                  \
      arg<ByteSequence>("data"),                                                                \
      arg<bool>("finished")};                                                                   \
  inline constexpr Function prefix##ota_abort{                                                  \
      {.name = #prefix "ota_abort",                                                             \
       .returns = kCommand,                                                                     \
       .doc = "Builds the command that aborts a firmware update of the " chip "."},             \
      arg<int32_t>("target")};                                                                  \
  inline constexpr Function prefix##ota_cancel{                                                 \
      {.name = #prefix "ota_cancel",                                                            \
       .returns = kCommand,                                                                     \
       .doc = "Builds the command that cancels a firmware update session of the " chip "."},    \
      arg<int32_t>("target"),                                                                   \
      arg<uint32_t>("session_id")};                                                             \
  inline constexpr Function prefix##ota_window_begin{                                           \
      {.name = #prefix "ota_window_begin",                                                      \
       .returns = kCommand,                                                                     \
       .doc = "Builds the command that opens a window of a firmware update of the " chip ".",   \
       .raises = "ValueError when the packet lengths do not fit one window."},                  \
      arg<int32_t>("target"),                                                                   \
      arg<uint32_t>("session_id"),                                                              \
      arg<uint32_t>("window_id"),                                                               \
      arg<uint32_t>("start_offset"),                                                            \
      arg<U32List>("packet_lengths"),                                                           \
      arg<uint32_t>("window_crc32"),                                                            \
      arg<bool>("final_window")};                                                               \
  inline constexpr Function prefix##ota_packet{                                                 \
      {.name = #prefix "ota_packet",                                                            \
       .returns = kCommand,                                                                     \
       .doc = "Builds one packet of a firmware update window of the " chip ".",                 \
       .raises = "ValueError when `data` does not fit one frame."},                             \
      arg<int32_t>("target"),                                                                   \
      arg<uint32_t>("session_id"),                                                              \
      arg<uint32_t>("window_id"),                                                               \
      arg<uint32_t>("packet_index"),                                                            \
      arg<uint32_t>("offset"),                                                                  \
      arg<ByteSequence>("data")};                                                               \
  inline constexpr Function prefix##ota_window_commit{                                          \
      {.name = #prefix "ota_window_commit",                                                     \
       .returns = kCommand,                                                                     \
       .doc = "Builds the command that commits a window of a firmware update of the " chip ".", \
       .raises = "ValueError when the packet lengths do not fit one window."},                  \
      arg<int32_t>("target"),                                                                   \
      arg<uint32_t>("session_id"),                                                              \
      arg<uint32_t>("window_id"),                                                               \
      arg<U32List>("packet_lengths"),                                                           \
      arg<uint32_t>("window_crc32"),                                                            \
      arg<bool>("final_window")};                                                               \
  inline constexpr Function prefix##ota_status{                                                 \
      {.name = #prefix "ota_status",                                                            \
       .returns = kCommand,                                                                     \
       .doc = "Builds the command that asks for a firmware update's status on the " chip "."},  \
      arg<int32_t>("target"),                                                                   \
      arg<uint32_t>("session_id")};                                                             \
  inline constexpr Function prefix##ota_reboot {                                                \
    {.name = #prefix "ota_reboot",                                                              \
     .returns = kCommand,                                                                       \
     .doc = "Builds the command that reboots the " chip " into its new firmware."},             \
        arg<int32_t>("target")                                                                  \
  }
// Each expansion declares nine builders, all with `target` first: ota_start, ota_data, ota_abort,
// ota_cancel, ota_window_begin, ota_packet, ota_window_commit, ota_status and ota_reboot. An empty
// prefix makes #prefix "", so these names are plain; ota_window_commit takes no start_offset,
// unlike ota_window_begin.
SOLVANE_OTA_COMMANDS(, "MCU");
// The same nine with "bt_" joined to each name, such as bt_ota_start.
SOLVANE_OTA_COMMANDS(bt_, "BT chip");
#undef SOLVANE_OTA_COMMANDS

// ---- Received data ---------------------------------------------------------

inline constexpr Function did_receive_data{
    {.name = "did_receive_data",
     .doc = "Feeds bytes received by other means to the frame reader, on the calling thread; "
            "the callbacks they complete run before it returns."},
    arg<string>("device_id"),
    arg<BorrowedBytes>("data")};

// ---- Object store ----------------------------------------------------------

inline constexpr Function init_oss_uploader{
    {.name = "init_oss_uploader",
     .doc = "Configures the object store for the uploads and listings started after it. Text "
            "that is not blank is JSON and the only source: the keys \"endpoint\", "
            "\"bucket\", \"access_key_id\", \"access_key_secret\" and \"region\" of an "
            "object; a missing key, a value that is not a string, or JSON that is not an "
            "object gives empty settings. None, \"\" or blank text reads the environment "
            "instead, each setting from its ALI_OSS_ variable, else its OSS_ twin (a variable "
            "set empty counts; one whose value is not valid UTF-8 counts as unset, so its twin "
            "is read): ALI_OSS_ACCESS_KEY_ID/OSS_ACCESS_KEY_ID, "
            "ALI_OSS_ACCESS_KEY_SECRET/OSS_ACCESS_KEY_SECRET, ALI_OSS_ENDPOINT/OSS_ENDPOINT, "
            "ALI_OSS_BUCKET/OSS_BUCKET, ALI_OSS_REGION/OSS_REGION; with neither set, the "
            "endpoint is oss-cn-beijing.aliyuncs.com (a build setting), the bucket and the keys "
            "are empty (there is no default bucket) and the region is \"cn-beijing\". Nothing "
            "is checked here. An upload or listing fails with RuntimeError before anything is "
            "sent when its bucket, or its endpoint less every leading \"https://\", is empty or "
            "Unicode white space alone: \"object store not configured: the bucket is empty\" "
            "(or \"the endpoint is empty\", or \"the endpoint and the bucket are empty\"). "
            "Every request host is the bucket, \".\" and the endpoint, so the bucket may hold "
            "only ASCII letters, digits, \"-\", \".\" and \"_\", and the endpoint (a host name, "
            "with or without \"https://\") only those and \":\" for a port, beginning with a "
            "letter or a digit; its port, the text after the first \":\" of the endpoint less "
            "every leading \"https://\", when not empty, must be ASCII digits worth 1 to 65535 "
            "(else: the endpoint's port \"99999\" is not a number from 1 to 65535); the access "
            "key id may hold anything but a control character "
            "(U+0000-U+001F, U+007F-U+009F). Otherwise the first refused character is named: "
            "\"object store not configured: the access key id holds a control character "
            "(U+000D)\", 'the endpoint holds \"/\"' (a path, a trailing slash, "
            "\"http://\"), 'the endpoint begins with \":\"', \"the bucket holds a character "
            "outside ASCII (U+3000)\", \"the bucket holds a byte that is not UTF-8 (0xFF)\". "
            "Empty settings are named first, then the endpoint's characters, its port, the "
            "bucket and the access key id.",
     .raises = "ValueError with the JSON reader's text and position for malformed JSON."},
    arg<optional<string>>("config_json")};

// Synchronous, str to str; decrypt_oss_secret reverses it.
inline constexpr Function encrypt_oss_secret{
    {.name = "encrypt_oss_secret",
     .returns = "str",
     .doc = "Scrambles a secret for storing in a configuration."},
    arg<string>("secret")};

// Takes text that encrypt_oss_secret made.
inline constexpr Function decrypt_oss_secret{
    {.name = "decrypt_oss_secret",
     .returns = "str",
     .doc = "Unscrambles a secret made by encrypt_oss_secret."},
    arg<string>("secret")};

// The threshold is fixed here: a 20480-byte file is stored as it is, a 20481-byte one zipped.
// upload_file_to_oss makes the threshold an argument.
inline constexpr Function upload_sleep_record_to_oss{
    {.name = "upload_sleep_record_to_oss",
     .call = kAwait,
     .returns = "str",
     .doc = "Uploads a record file under `oss_target_path`, named `custom_filename` (None: "
            "the file's stem) with the file's extension, zipped above 20480 bytes (then named "
            "with \".zip\" instead); resolves to the object's URL. The file is what the caller "
            "wants stored, for example the upload message decode_svnb_record returns; name "
            "it with the record's identity key to find it again by listing.",
     .raises = "RuntimeError with the client's text when the upload fails."},
    arg<string>("local_file_path"),
    arg<string>("oss_target_path"),
    arg<optional<string>>("custom_filename")};

// With compress_threshold None the threshold is 20480, as in upload_sleep_record_to_oss.
inline constexpr Function upload_file_to_oss{
    {.name = "upload_file_to_oss",
     .call = kAwait,
     .returns = "str",
     .doc = "Uploads a file under `oss_path` with its own name, zipped first when larger "
            "than `compress_threshold` bytes (None: 20480); resolves to the object's URL.",
     .raises = "RuntimeError with the client's text when the upload fails."},
    arg<string>("local_file_path"),
    arg<string>("oss_path"),
    arg<optional<uint64_t>>("compress_threshold")};

// With max_keys None, at most 1000 keys come back.
inline constexpr Function list_oss_objects{
    {.name = "list_oss_objects",
     .call = kAwait,
     .returns = "list[tuple[str, int, str]]",
     .doc = "Lists stored objects under `prefix` as (key, size, last modified), keeping keys "
            "that end in one of `suffixes` (None or empty: all), at most `max_keys` (None: "
            "1000).",
     .raises = "RuntimeError with the client's text when the listing fails."},
    arg<string>("prefix"),
    arg<optional<TextList>>("suffixes"),
    arg<optional<uint32_t>>("max_keys")};

// ---- Sleep records ---------------------------------------------------------

inline constexpr Function sanitize_record_sn{
    {.name = "sanitize_record_sn",
     .returns = "str",
     .doc = "The device serial number as it appears in record keys."},
    arg<string>("sn")};

// record_filter_l1_pending falls back to this key for summaries whose size and CRC are both 0.
inline constexpr Function record_identity_key{
    {.name = "record_identity_key",
     .returns = "str",
     .doc = "The identity key of a record, \"{start_time}_{record_id}\" (1700000000000_42 for "
            "start time 1700000000000 and record 42): the key that names a record across syncs. "
            "`start_time` is the record's start in ms as the record list gives it "
            "(\"startTimeMs\")."},
    arg<uint64_t>("start_time"),
    arg<uint32_t>("record_id")};

// With gzip None the name ends in ".pb.gz", as with true.
inline constexpr Function record_file_key{
    {.name = "record_file_key",
     .returns = "str",
     .doc = "The object key of a record file, "
            "\"solvane-sdk/records/{serial}/{start_time}_{record_id}.pb.gz\" with the serial "
            "cleaned as sanitize_record_sn does; \".pb\" when `gzip` is false (None counts as "
            "true). The extension is only part of the name: nothing in the module compresses "
            "with gzip (upload_sleep_record_to_oss zips large files, as .zip)."},
    arg<string>("device_sn"),
    arg<uint64_t>("start_time"),
    arg<uint32_t>("record_id"),
    arg<optional<bool>>("gzip")};

// Only both last members at 0 allow the identity-key match: (7, 5, 100, 0) counts as uploaded only
// when "7,5,100,0" is held, never through "5_7". record_resolve_l2_uploaded_keys gives the keys to
// pass as `uploaded_keys`.
inline constexpr Function record_filter_l1_pending{
    {.name = "record_filter_l1_pending",
     .returns = "list[tuple[int, int, int, int]]",
     .doc = "The summaries not yet uploaded, in input order; all of them when `force_sync` is "
            "true (None counts as false). A summary is (record_id, start_time, file_size, "
            "content_crc32) as the record list gives them (\"recordId\", \"startTimeMs\", "
            "\"fileSize\", \"contentCrc32\"); 0 and 0 for the last two when the record "
            "carries neither. It counts as uploaded when `uploaded_keys` holds its full key "
            "\"{record_id},{start_time},{file_size},{content_crc32}\" (7,5,100,9), or, when its "
            "last two members are both 0, its identity key \"{start_time}_{record_id}\" "
            "(5_7)."},
    arg<Summaries>("summaries"),
    arg<TextList>("uploaded_keys"),
    arg<optional<bool>>("force_sync")};

// A summary in `uploaded` but not among the candidates gives no key, and one listed twice gives
// one.
inline constexpr Function record_resolve_l2_uploaded_keys{
    {.name = "record_resolve_l2_uploaded_keys",
     .returns = "list[str]",
     .doc = "The full keys \"{record_id},{start_time},{file_size},{content_crc32}\" (7,5,100,9) "
            "of the `uploaded` summaries that are also among the `candidates`, once each, "
            "sorted: the keys record_filter_l1_pending compares, to pass to it as "
            "`uploaded_keys`. Summaries are as record_filter_l1_pending takes them."},
    arg<Summaries>("candidates"),
    arg<Summaries>("uploaded")};

// Tracing the rules: (3, 0, any, false) gives "Completed"; (0, 2, true, false) "SkippedNoNetwork";
// (0, 2, false, false) "Error"; (3, 1, any, false) "PartialSuccess"; any counts with
// aborted_by_disconnect true give "Error".
inline constexpr Function record_final_state{
    {.name = "record_final_state",
     .returns = "str",
     .doc = "The name of a sync run's outcome from its counts and flags, the first that "
            "applies: \"Error\" when `aborted_by_disconnect` (the device disconnected during the "
            "run), whatever the counts; \"Completed\" when `failed_count` is 0, also when nothing "
            "was synced; \"SkippedNoNetwork\" when nothing was synced and `skipped_for_network` "
            "(the run left its uploads for want of a network); \"Error\" when nothing was synced "
            "otherwise; \"PartialSuccess\" when some records were synced and some failed."},
    arg<uint64_t>("synced_count"),
    arg<uint64_t>("failed_count"),
    arg<bool>("skipped_for_network"),
    arg<bool>("aborted_by_disconnect")};

// The inverse of decode_sleep_record_upload_protobuf; "startTimeMs" is written as text, as the
// record list gives it.
inline constexpr Function encode_sleep_record_upload_protobuf{
    {.name = "encode_sleep_record_upload_protobuf",
     .returns = "bytes",
     .doc = "Encodes a sleep-record upload message given as JSON, in the form "
            "decode_sleep_record_upload_protobuf gives: {\"metadata\": {...}, \"sessionConfig\": "
            "{...}, \"summary\": {...}, \"metricSeries\": [...], \"events\": [...], "
            "\"dataComplete\"}, \"metadata\" {\"recordId\", \"recordSchemaVersion\", "
            "\"serialNumber\", \"firmwareVersion\", \"appVersion\", \"appPackage\", "
            "\"timezone\"}, \"sessionConfig\" as set_session_config takes it." SOLVANE_JSON_KEYS
            "\n\nExample: {\"metadata\": {\"recordId\": 5, \"serialNumber\": \"SN0001\"}, "
            "\"summary\": {\"type\": \"SESSION_TYPE_FORMAL\", \"startTimeMs\": "
            "\"1700000000000\"}, \"dataComplete\": true}",
     .raises = kBadJson},
    arg<string>("json")};

// The output is JSON text in the form encode_sleep_record_upload_protobuf takes.
inline constexpr Function decode_sleep_record_upload_protobuf{
    {.name = "decode_sleep_record_upload_protobuf",
     .returns = "str",
     .doc = "Decodes a sleep-record upload message to JSON text.",
     .raises = "ValueError with the decoder's text for bytes that do not decode."},
    arg<BorrowedBytes>("bytes")};

// In the sync path it sits between get_record_chunk, whose joined chunks it takes, and
// upload_sleep_record_to_oss, which stores the bytes it returns; expected_record_id is the
// recordId of the list.
inline constexpr Function decode_svnb_record{
    {.name = "decode_svnb_record",
     .returns = "bytes",
     .doc = "Checks a stored record container, as read with get_record_chunk, and returns "
            "its sleep-record upload message (protobuf bytes; "
            "decode_sleep_record_upload_protobuf shows them as JSON). `expected_file_crc32` "
            "is the record list's \"contentCrc32\", the CRC-32 of every byte before the "
            "file's 32-byte trailer (zlib.crc32(file[:-32]), not of the whole file); None "
            "skips that check.",
     .raises = "ValueError with the decoder's text for a damaged or mismatching container."},
    arg<BorrowedBytes>("bytes"),
    arg<uint32_t>("expected_record_id"),
    arg<optional<uint32_t>>("expected_file_crc32")};

// ---- SolvaneDevice ---------------------------------------------------------
// Static methods: they need no instance. Their runtime docs are bare; the
// stub says what they answer and where the real answer comes from. Six
// answer with fixed values, whatever the id.

namespace solvane_device {

// Takes no arguments; every other member of the class is static.
inline constexpr Function constructor{{.name = "SolvaneDevice",
                                       .role = Role::Constructor,
                                       .returns = "SolvaneDevice",
                                       .doc = "An empty instance; no method needs one."}};

// Each one is a static method with one required str `_device_id`, whose value does not change the
// fixed answer.
#define SOLVANE_FIXED_ANSWER(id, result, what)                                 \
  inline constexpr Function id {                                               \
    {.name = #id, .role = Role::StaticMethod, .returns = result, .doc = what}, \
        arg<string>("_device_id")                                              \
  }
// The answer is a plain int, not a ContactState.
SOLVANE_FIXED_ANSWER(get_contact_state, "int",
                     "Always 0 (ContactState.Unknown), whatever the id. The contact comes with "
                     "the streams: EEGData.lead_off_status and PPGData.contact_state.");
// Pairs with get_device_orientation, which always gives None.
SOLVANE_FIXED_ANSWER(supports_orientation, "bool", "Always False: the SDK reports no orientation.");
// Annotated "None", as the fixed answer is.
SOLVANE_FIXED_ANSWER(get_device_orientation, "None",
                     "Always None: the SDK reports no orientation. The accelerometer comes with "
                     "the IMU stream (subscribe_imu).");
// The real serial number only comes through the device-information callback or get_device_info.
SOLVANE_FIXED_ANSWER(get_device_sn, "str",
                     "Always the empty text, whatever the id. The serial number comes as "
                     "BLEDeviceInfo.serial to the device-information callback after connect_ble, "
                     "and as `serialNumber` in the answer to get_device_info.");
// The MCU's firmware version comes from elsewhere, as the doc says.
SOLVANE_FIXED_ANSWER(get_mcu_fw_version, "str",
                     "Always the empty text, whatever the id. The MCU's firmware version is "
                     "`firmwareVersion` in the answer to get_device_info, and "
                     "BLEDeviceInfo.firmware when the MCU sends its device information.");
// The BT chip's version comes only in the answer to get_device_info.
SOLVANE_FIXED_ANSWER(get_bt_fw_version, "str",
                     "Always the empty text, whatever the id. The BT chip's firmware version is "
                     "`btFwVersion` in the answer to get_device_info.");
#undef SOLVANE_FIXED_ANSWER

// The percent reaches the battery-level callback, not the awaitable, and a failed read still
// resolves to (); initialize_central_adapter must have run first.
inline constexpr Function read_device_battery{
    {.name = "read_device_battery",
     .call = kAwait,
     .role = Role::StaticMethod,
     .returns = kUnit,
     .doc = "Reads the connected device's standard Battery Level and hands it, in percent, to "
            "the battery-level callback (a value above 100 is not reported); resolves to () when "
            "the read is done, also when it failed, which is only logged. Raises RuntimeError "
            "\"No central adapter\", \"Battery characteristic not found\", or the platform's "
            "text for a device it does not know (\"Device not found\")."},
    arg<string>("device_id")};

}  // namespace solvane_device

// ---- HrvCalculator ---------------------------------------------------------

namespace hrv_calculator {

// The default threshold comes from hrv::HrvCalculator::kDefaultConfidenceThreshold; a threshold of
// 0 drops no batch.
inline constexpr Function constructor{
    {.name = "HrvCalculator",
     .role = Role::Constructor,
     .returns = "HrvCalculator",
     .doc = "A calculator with an empty window. Batches whose confidence is below "
            "`confidence_threshold` (0 to 2**32 - 1) are dropped.",
     .runtime_doc = "Rolling RMSSD calculator for PPG RR intervals."},
    arg<uint32_t>("confidence_threshold",
                  integer(hrv::HrvCalculator::kDefaultConfidenceThreshold))};

// With 39 intervals held it returns None; the batch that brings the count to 40 returns the first
// RMSSD, and later ones return the RMSSD of the 40 newest. Fed from PPGData.rr_intervals with
// PPGData.hrv_confidence.
inline constexpr Function update{
    {.name = "update",
     .role = Role::Method,
     .returns = "float | None",
     .doc = "Adds one batch of RR intervals in ms, in arrival order, with its confidence (such "
            "as PPGData.hrv_confidence). Returns the RMSSD in ms of the 40 newest accepted "
            "intervals, computed after the batch's last accepted one; None when the confidence "
            "is below the threshold, no interval of the batch is accepted, or fewer than 40 are "
            "held.\n\n"
            "Raises TypeError for a str or a non-sequence, OverflowError for a value outside 0 to "
            "2**32 - 1; the window is then unchanged.",
     .runtime_doc = "Add one RR batch and return the latest rolling RMSSD in milliseconds.\n"
                    "Returns `None` when confidence is too low, no valid RR interval is\n"
                    "accepted, or fewer than 40 valid intervals have accumulated."},
    arg<RrIntervals>("rr_intervals"),
    arg<uint32_t>("confidence")};

// No .returns and only a runtime doc; afterwards valid_sample_count is 0 and is_ready false.
inline constexpr Function reset{{.name = "reset",
                                 .role = Role::Method,
                                 .runtime_doc = "Discard all accumulated RR intervals."}};

// An Attribute gives the name, the stub type and the runtime doc, then, as valid_sample_count
// shows, an optional stub doc.
inline constexpr Attribute confidence_threshold{
    "confidence_threshold", "int", "Minimum confidence required for accepting an RR batch."};
// Reaches 40 at most, after which update has an RMSSD to return.
inline constexpr Attribute valid_sample_count{
    "valid_sample_count", "int", "Number of valid RR intervals currently retained.",
    "How many accepted RR intervals the window holds, 0 to 40."};
// True exactly when valid_sample_count is 40.
inline constexpr Attribute is_ready{"is_ready", "bool",
                                    "Whether 40 valid RR intervals have accumulated."};

}  // namespace hrv_calculator

}  // namespace solvane::py::decl

#undef SOLVANE_JSON_KEYS
