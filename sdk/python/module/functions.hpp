// Implementations of the module's functions, as the catalogue points to
// them. Each runs on the caller's thread with the interpreter lock held and
// returns a new reference, or null with the Python error set.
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

}  // namespace solvane::py::functions
