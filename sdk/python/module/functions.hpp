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

// The object store: configuration and secret scrambling (sync), uploads and
// the listing (awaitables; failures are RuntimeError with the client's text).
PyObject* init_oss_uploader(PyObject* module, PyObject* args, PyObject* kwargs);
PyObject* encrypt_oss_secret(PyObject* module, PyObject* args, PyObject* kwargs);
PyObject* decrypt_oss_secret(PyObject* module, PyObject* args, PyObject* kwargs);
PyObject* upload_sleep_record_to_oss(PyObject* module, PyObject* args, PyObject* kwargs);
PyObject* upload_file_to_oss(PyObject* module, PyObject* args, PyObject* kwargs);
PyObject* list_oss_objects(PyObject* module, PyObject* args, PyObject* kwargs);

}  // namespace solvane::py::functions
