// Implementations of the module's functions, as the catalogue points to
// them. Each binds its arguments with decl::bind on its declaration
// (module/declarations.hpp), runs on the caller's thread with the
// interpreter lock held and returns a new reference, or null with the
// Python error set.
#pragma once

#include "binding/python.hpp"

namespace solvane::py::functions {

// Argument-free device commands: each returns (msg_id, frame).
PyObject* get_device_info(PyObject* module, PyObject* unused);
PyObject* start_session(PyObject* module, PyObject* unused);
PyObject* stop_session(PyObject* module, PyObject* unused);
PyObject* snooze_session(PyObject* module, PyObject* unused);
PyObject* get_session_state(PyObject* module, PyObject* unused);
PyObject* get_runtime_info(PyObject* module, PyObject* unused);
PyObject* get_battery_status(PyObject* module, PyObject* unused);
PyObject* get_session_config(PyObject* module, PyObject* unused);
PyObject* get_sensor_config(PyObject* module, PyObject* unused);
PyObject* get_alarm_config(PyObject* module, PyObject* unused);
PyObject* get_audio_list(PyObject* module, PyObject* unused);
PyObject* get_ui_resource_list(PyObject* module, PyObject* unused);
PyObject* build_app_disconnect(PyObject* module, PyObject* unused);
PyObject* build_app_unbind(PyObject* module, PyObject* unused);
PyObject* get_record_ids(PyObject* module, PyObject* unused);
PyObject* factory_reset(PyObject* module, PyObject* unused);
PyObject* enter_pairing(PyObject* module, PyObject* unused);
PyObject* power_off(PyObject* module, PyObject* unused);
PyObject* sync_time(PyObject* module, PyObject* unused);
PyObject* bt_get_device_info(PyObject* module, PyObject* unused);

// Device requests built from the caller's JSON: (msg_id, frame), or
// ValueError with the reader's text; a refused text takes no id.
PyObject* factory_bt_request(PyObject* module, PyObject* args, PyObject* kwargs);
PyObject* audio_resource_request(PyObject* module, PyObject* args, PyObject* kwargs);
PyObject* set_session_config(PyObject* module, PyObject* args, PyObject* kwargs);
PyObject* set_sensor_config(PyObject* module, PyObject* args, PyObject* kwargs);
PyObject* set_alarm_config(PyObject* module, PyObject* args, PyObject* kwargs);
PyObject* set_anc_setting(PyObject* module, PyObject* args, PyObject* kwargs);
PyObject* audio_focus_change(PyObject* module, PyObject* args, PyObject* kwargs);
PyObject* volume_adjust(PyObject* module, PyObject* args, PyObject* kwargs);
PyObject* bluetooth_media_control(PyObject* module, PyObject* args, PyObject* kwargs);
PyObject* firmware_update_check_result(PyObject* module, PyObject* args, PyObject* kwargs);
PyObject* bt_set_device_info_config(PyObject* module, PyObject* args, PyObject* kwargs);
PyObject* ui_resource_request(PyObject* module, PyObject* args, PyObject* kwargs);
PyObject* screen_display_request(PyObject* module, PyObject* args, PyObject* kwargs);

// Device commands with arguments: (msg_id, frame) once every argument is
// converted and checked; a refused call raises and takes no id.
PyObject* get_record(PyObject* module, PyObject* args, PyObject* kwargs);
PyObject* get_record_chunk(PyObject* module, PyObject* args, PyObject* kwargs);
PyObject* delete_record(PyObject* module, PyObject* args, PyObject* kwargs);
PyObject* confirm_record_sync_complete(PyObject* module, PyObject* args, PyObject* kwargs);
PyObject* debug_enabled(PyObject* module, PyObject* args, PyObject* kwargs);

PyObject* ota_start(PyObject* module, PyObject* args, PyObject* kwargs);
PyObject* ota_data(PyObject* module, PyObject* args, PyObject* kwargs);
PyObject* ota_abort(PyObject* module, PyObject* args, PyObject* kwargs);
PyObject* ota_cancel(PyObject* module, PyObject* args, PyObject* kwargs);
PyObject* ota_window_begin(PyObject* module, PyObject* args, PyObject* kwargs);
PyObject* ota_packet(PyObject* module, PyObject* args, PyObject* kwargs);
PyObject* ota_window_commit(PyObject* module, PyObject* args, PyObject* kwargs);
PyObject* ota_status(PyObject* module, PyObject* args, PyObject* kwargs);
PyObject* ota_reboot(PyObject* module, PyObject* args, PyObject* kwargs);
PyObject* bt_ota_start(PyObject* module, PyObject* args, PyObject* kwargs);
PyObject* bt_ota_data(PyObject* module, PyObject* args, PyObject* kwargs);
PyObject* bt_ota_abort(PyObject* module, PyObject* args, PyObject* kwargs);
PyObject* bt_ota_cancel(PyObject* module, PyObject* args, PyObject* kwargs);
PyObject* bt_ota_window_begin(PyObject* module, PyObject* args, PyObject* kwargs);
PyObject* bt_ota_packet(PyObject* module, PyObject* args, PyObject* kwargs);
PyObject* bt_ota_window_commit(PyObject* module, PyObject* args, PyObject* kwargs);
PyObject* bt_ota_status(PyObject* module, PyObject* args, PyObject* kwargs);
PyObject* bt_ota_reboot(PyObject* module, PyObject* args, PyObject* kwargs);

PyObject* get_audio_list_page(PyObject* module, PyObject* args, PyObject* kwargs);
PyObject* get_ui_resource_list_page(PyObject* module, PyObject* args, PyObject* kwargs);
PyObject* ui_resource_window_begin(PyObject* module, PyObject* args, PyObject* kwargs);
PyObject* ui_resource_packet(PyObject* module, PyObject* args, PyObject* kwargs);
PyObject* ui_resource_window_commit(PyObject* module, PyObject* args, PyObject* kwargs);
PyObject* ui_resource_cancel(PyObject* module, PyObject* args, PyObject* kwargs);

// Audio and UI resources on the BT chip: awaitables resolving to JSON text,
// and the synchronous cancel of a running upload.
PyObject* get_all_audio_resources(PyObject* module, PyObject* args, PyObject* kwargs);
PyObject* upload_audio_resource(PyObject* module, PyObject* args, PyObject* kwargs);
PyObject* cancel_audio_upload(PyObject* module, PyObject* args, PyObject* kwargs);
PyObject* delete_audio_resource(PyObject* module, PyObject* args, PyObject* kwargs);
PyObject* get_all_ui_resources(PyObject* module, PyObject* args, PyObject* kwargs);

PyObject* probe_factory_bt(PyObject* module, PyObject* args, PyObject* kwargs);
PyObject* enter_factory_bt_dut_mode(PyObject* module, PyObject* args, PyObject* kwargs);
PyObject* exit_factory_bt_dut_mode(PyObject* module, PyObject* args, PyObject* kwargs);
PyObject* get_factory_bt_status(PyObject* module, PyObject* args, PyObject* kwargs);
PyObject* set_factory_bt_frequency(PyObject* module, PyObject* args, PyObject* kwargs);
PyObject* start_factory_bt_rf_test(PyObject* module, PyObject* args, PyObject* kwargs);
PyObject* stop_factory_bt_rf_test(PyObject* module, PyObject* args, PyObject* kwargs);

// Sleep records: the container decoder and the upload message conversions
// (ValueError with the decoder's, reader's or writer's text), and the
// record-sync keys and filters.
PyObject* decode_svnb_record(PyObject* module, PyObject* args, PyObject* kwargs);
PyObject* encode_sleep_record_upload_protobuf(PyObject* module, PyObject* args, PyObject* kwargs);
PyObject* decode_sleep_record_upload_protobuf(PyObject* module, PyObject* args, PyObject* kwargs);
PyObject* sanitize_record_sn(PyObject* module, PyObject* args, PyObject* kwargs);
PyObject* record_identity_key(PyObject* module, PyObject* args, PyObject* kwargs);
PyObject* record_file_key(PyObject* module, PyObject* args, PyObject* kwargs);
PyObject* record_filter_l1_pending(PyObject* module, PyObject* args, PyObject* kwargs);
PyObject* record_resolve_l2_uploaded_keys(PyObject* module, PyObject* args, PyObject* kwargs);
PyObject* record_final_state(PyObject* module, PyObject* args, PyObject* kwargs);

// The object store: configuration and secret scrambling (sync), uploads and
// the listing (awaitables; failures are RuntimeError with the client's text).
PyObject* init_oss_uploader(PyObject* module, PyObject* args, PyObject* kwargs);
PyObject* encrypt_oss_secret(PyObject* module, PyObject* args, PyObject* kwargs);
PyObject* decrypt_oss_secret(PyObject* module, PyObject* args, PyObject* kwargs);
PyObject* upload_sleep_record_to_oss(PyObject* module, PyObject* args, PyObject* kwargs);
PyObject* upload_file_to_oss(PyObject* module, PyObject* args, PyObject* kwargs);
PyObject* list_oss_objects(PyObject* module, PyObject* args, PyObject* kwargs);

// Callback setters: store any object (a non-callable fails at each event,
// silently); return None.
PyObject* set_adapter_state_callback(PyObject* module, PyObject* args, PyObject* kwargs);
PyObject* set_device_discovered_callback(PyObject* module, PyObject* args, PyObject* kwargs);
PyObject* set_connection_state_callback(PyObject* module, PyObject* args, PyObject* kwargs);
PyObject* set_battery_level_callback(PyObject* module, PyObject* args, PyObject* kwargs);
PyObject* set_battery_status_callback(PyObject* module, PyObject* args, PyObject* kwargs);
PyObject* set_device_info_callback(PyObject* module, PyObject* args, PyObject* kwargs);
PyObject* set_eeg_data_callback(PyObject* module, PyObject* args, PyObject* kwargs);
PyObject* set_eeg_band_power_callback(PyObject* module, PyObject* args, PyObject* kwargs);
PyObject* set_imu_data_callback(PyObject* module, PyObject* args, PyObject* kwargs);
PyObject* set_ppg_data_callback(PyObject* module, PyObject* args, PyObject* kwargs);
PyObject* set_message_json_callback(PyObject* module, PyObject* args, PyObject* kwargs);
PyObject* set_audio_event_callback(PyObject* module, PyObject* args, PyObject* kwargs);
PyObject* set_audio_event_object_callback(PyObject* module, PyObject* args, PyObject* kwargs);
PyObject* set_audio_resource_response_callback(PyObject* module, PyObject* args, PyObject* kwargs);

// Feeds bytes to the frame reader on the calling thread, with the
// interpreter lock released; the callbacks they complete run before it
// returns.
PyObject* did_receive_data(PyObject* module, PyObject* args, PyObject* kwargs);

// Device requests: awaitables resolving to the response's JSON text.
PyObject* request_mcu_json(PyObject* module, PyObject* args, PyObject* kwargs);
PyObject* request_bt_json(PyObject* module, PyObject* args, PyObject* kwargs);
PyObject* control_bluetooth_audio(PyObject* module, PyObject* args, PyObject* kwargs);
PyObject* adjust_volume(PyObject* module, PyObject* args, PyObject* kwargs);
PyObject* notify_audio_focus_change(PyObject* module, PyObject* args, PyObject* kwargs);

// BLE functions and sensor stream switches: awaitables resolving to ()
// (is_scanning and init_db are synchronous).
PyObject* init_db(PyObject* module, PyObject* args, PyObject* kwargs);
PyObject* initialize_central_adapter(PyObject* module, PyObject* unused);
PyObject* start_scan_with_uuids(PyObject* module, PyObject* args, PyObject* kwargs);
PyObject* stop_scan(PyObject* module, PyObject* unused);
PyObject* is_scanning(PyObject* module, PyObject* unused);
PyObject* connect_ble(PyObject* module, PyObject* args, PyObject* kwargs);
PyObject* setup_device(PyObject* module, PyObject* args, PyObject* kwargs);
PyObject* disconnect_ble(PyObject* module, PyObject* args, PyObject* kwargs);
PyObject* ble_write_value(PyObject* module, PyObject* args, PyObject* kwargs);
PyObject* subscribe_eeg(PyObject* module, PyObject* args, PyObject* kwargs);
PyObject* unsubscribe_eeg(PyObject* module, PyObject* args, PyObject* kwargs);
PyObject* subscribe_imu(PyObject* module, PyObject* args, PyObject* kwargs);
PyObject* unsubscribe_imu(PyObject* module, PyObject* args, PyObject* kwargs);
PyObject* subscribe_ppg(PyObject* module, PyObject* args, PyObject* kwargs);
PyObject* unsubscribe_ppg(PyObject* module, PyObject* args, PyObject* kwargs);

}  // namespace solvane::py::functions
