/*
 * Holds the module's catalogue table, hands it out as a span, and turns spans of rows into CPython
 * method tables and declared classes. Each row is made by `class_row` or `SOLVANE_FUNCTION_ROW`.
 * `method_table` builds one `PyMethodDef` array per row span and caches it for the life of the
 * process. Its entries point at doc strings it also keeps alive. `create` gathers a class's slots
 * (the caller's slots, then the constructor's doc, the method table from the class's own rows and
 * the getset table) and passes them to `classes::create`.
 */
#include "module/catalogue.hpp"

#include <array>
#include <deque>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "module/data_classes.hpp"
#include "module/declarations.hpp"
#include "module/enum_classes.hpp"
#include "module/functions.hpp"
#include "module/hrv_calculator.hpp"

namespace solvane::py::catalogue {
namespace {

// clang-format off
constexpr std::array kRows = {
    // Classes.
    class_row("SolvaneDevice", classes::make_solvane_device),
    class_row("HrvCalculator", classes::make_hrv_calculator),
    class_row("BLEDeviceInfo", classes::make_ble_device_info),
    class_row("ScanResult", classes::make_scan_result),
    class_row("EEGData", classes::make_eeg_data),
    class_row("EEGBandPower", classes::make_eeg_band_power),
    class_row("SensorSample3D", classes::make_sensor_sample_3d),
    class_row("IMUData", classes::make_imu_data),
    class_row("PPGData", classes::make_ppg_data),
    class_row("DeviceBatteryStatus", classes::make_device_battery_status),
    class_row("AudioAncSetting", classes::make_audio_anc_setting),
    class_row("AudioEvent", classes::make_audio_event),
    class_row("MsgType", classes::make_msg_type),
    class_row("ContactState", classes::make_contact_state),
    class_row("ConnectionState", classes::make_connection_state),
    class_row("GattTransport", classes::make_gatt_transport),
    // Functions.
    SOLVANE_FUNCTION_ROW(init_db),
    SOLVANE_FUNCTION_ROW(initialize_central_adapter),
    SOLVANE_FUNCTION_ROW(start_scan_with_uuids),
    SOLVANE_FUNCTION_ROW(stop_scan),
    SOLVANE_FUNCTION_ROW(is_scanning),
    SOLVANE_FUNCTION_ROW(connect_ble),
    SOLVANE_FUNCTION_ROW(disconnect_ble),
    SOLVANE_FUNCTION_ROW(setup_device),
    SOLVANE_FUNCTION_ROW(ble_write_value),
    SOLVANE_FUNCTION_ROW(subscribe_eeg),
    SOLVANE_FUNCTION_ROW(unsubscribe_eeg),
    SOLVANE_FUNCTION_ROW(subscribe_imu),
    SOLVANE_FUNCTION_ROW(unsubscribe_imu),
    SOLVANE_FUNCTION_ROW(subscribe_ppg),
    SOLVANE_FUNCTION_ROW(unsubscribe_ppg),
    SOLVANE_FUNCTION_ROW(set_adapter_state_callback),
    SOLVANE_FUNCTION_ROW(set_device_discovered_callback),
    SOLVANE_FUNCTION_ROW(set_connection_state_callback),
    SOLVANE_FUNCTION_ROW(set_battery_level_callback),
    SOLVANE_FUNCTION_ROW(set_battery_status_callback),
    SOLVANE_FUNCTION_ROW(set_audio_event_callback),
    SOLVANE_FUNCTION_ROW(set_audio_event_object_callback),
    SOLVANE_FUNCTION_ROW(set_audio_resource_response_callback),
    SOLVANE_FUNCTION_ROW(get_device_info),
    SOLVANE_FUNCTION_ROW(start_session),
    SOLVANE_FUNCTION_ROW(stop_session),
    SOLVANE_FUNCTION_ROW(snooze_session),
    SOLVANE_FUNCTION_ROW(get_session_state),
    SOLVANE_FUNCTION_ROW(get_runtime_info),
    SOLVANE_FUNCTION_ROW(get_battery_status),
    SOLVANE_FUNCTION_ROW(get_session_config),
    SOLVANE_FUNCTION_ROW(get_sensor_config),
    SOLVANE_FUNCTION_ROW(get_alarm_config),
    SOLVANE_FUNCTION_ROW(get_audio_list),
    SOLVANE_FUNCTION_ROW(get_audio_list_page),
    SOLVANE_FUNCTION_ROW(get_ui_resource_list),
    SOLVANE_FUNCTION_ROW(get_ui_resource_list_page),
    SOLVANE_FUNCTION_ROW(get_all_audio_resources),
    SOLVANE_FUNCTION_ROW(upload_audio_resource),
    SOLVANE_FUNCTION_ROW(cancel_audio_upload),
    SOLVANE_FUNCTION_ROW(delete_audio_resource),
    SOLVANE_FUNCTION_ROW(get_all_ui_resources),
    SOLVANE_FUNCTION_ROW(build_app_disconnect),
    SOLVANE_FUNCTION_ROW(build_app_unbind),
    SOLVANE_FUNCTION_ROW(get_record_ids),
    SOLVANE_FUNCTION_ROW(get_record),
    SOLVANE_FUNCTION_ROW(get_record_chunk),
    SOLVANE_FUNCTION_ROW(delete_record),
    SOLVANE_FUNCTION_ROW(confirm_record_sync_complete),
    SOLVANE_FUNCTION_ROW(factory_reset),
    SOLVANE_FUNCTION_ROW(factory_bt_request),
    SOLVANE_FUNCTION_ROW(probe_factory_bt),
    SOLVANE_FUNCTION_ROW(enter_factory_bt_dut_mode),
    SOLVANE_FUNCTION_ROW(exit_factory_bt_dut_mode),
    SOLVANE_FUNCTION_ROW(get_factory_bt_status),
    SOLVANE_FUNCTION_ROW(set_factory_bt_frequency),
    SOLVANE_FUNCTION_ROW(start_factory_bt_rf_test),
    SOLVANE_FUNCTION_ROW(stop_factory_bt_rf_test),
    SOLVANE_FUNCTION_ROW(enter_pairing),
    SOLVANE_FUNCTION_ROW(power_off),
    SOLVANE_FUNCTION_ROW(sync_time),
    SOLVANE_FUNCTION_ROW(request_mcu_json),
    SOLVANE_FUNCTION_ROW(request_bt_json),
    SOLVANE_FUNCTION_ROW(set_session_config),
    SOLVANE_FUNCTION_ROW(set_sensor_config),
    SOLVANE_FUNCTION_ROW(set_alarm_config),
    SOLVANE_FUNCTION_ROW(set_anc_setting),
    SOLVANE_FUNCTION_ROW(audio_focus_change),
    SOLVANE_FUNCTION_ROW(volume_adjust),
    SOLVANE_FUNCTION_ROW(bluetooth_media_control),
    SOLVANE_FUNCTION_ROW(control_bluetooth_audio),
    SOLVANE_FUNCTION_ROW(notify_audio_focus_change),
    SOLVANE_FUNCTION_ROW(adjust_volume),
    SOLVANE_FUNCTION_ROW(firmware_update_check_result),
    SOLVANE_FUNCTION_ROW(debug_enabled),
    SOLVANE_FUNCTION_ROW(ota_start),
    SOLVANE_FUNCTION_ROW(ota_data),
    SOLVANE_FUNCTION_ROW(ota_abort),
    SOLVANE_FUNCTION_ROW(ota_cancel),
    SOLVANE_FUNCTION_ROW(ota_window_begin),
    SOLVANE_FUNCTION_ROW(ota_packet),
    SOLVANE_FUNCTION_ROW(ota_window_commit),
    SOLVANE_FUNCTION_ROW(ota_status),
    SOLVANE_FUNCTION_ROW(ota_reboot),
    SOLVANE_FUNCTION_ROW(bt_get_device_info),
    SOLVANE_FUNCTION_ROW(bt_set_device_info_config),
    SOLVANE_FUNCTION_ROW(bt_ota_start),
    SOLVANE_FUNCTION_ROW(bt_ota_data),
    SOLVANE_FUNCTION_ROW(bt_ota_abort),
    SOLVANE_FUNCTION_ROW(bt_ota_cancel),
    SOLVANE_FUNCTION_ROW(bt_ota_window_begin),
    SOLVANE_FUNCTION_ROW(bt_ota_packet),
    SOLVANE_FUNCTION_ROW(bt_ota_window_commit),
    SOLVANE_FUNCTION_ROW(bt_ota_status),
    SOLVANE_FUNCTION_ROW(bt_ota_reboot),
    SOLVANE_FUNCTION_ROW(audio_resource_request),
    SOLVANE_FUNCTION_ROW(ui_resource_request),
    SOLVANE_FUNCTION_ROW(ui_resource_window_begin),
    SOLVANE_FUNCTION_ROW(ui_resource_packet),
    SOLVANE_FUNCTION_ROW(ui_resource_window_commit),
    SOLVANE_FUNCTION_ROW(ui_resource_cancel),
    SOLVANE_FUNCTION_ROW(screen_display_request),
    SOLVANE_FUNCTION_ROW(did_receive_data),
    SOLVANE_FUNCTION_ROW(init_oss_uploader),
    SOLVANE_FUNCTION_ROW(encrypt_oss_secret),
    SOLVANE_FUNCTION_ROW(decrypt_oss_secret),
    SOLVANE_FUNCTION_ROW(sanitize_record_sn),
    SOLVANE_FUNCTION_ROW(record_identity_key),
    SOLVANE_FUNCTION_ROW(record_file_key),
    SOLVANE_FUNCTION_ROW(record_filter_l1_pending),
    SOLVANE_FUNCTION_ROW(record_resolve_l2_uploaded_keys),
    SOLVANE_FUNCTION_ROW(record_final_state),
    SOLVANE_FUNCTION_ROW(upload_sleep_record_to_oss),
    SOLVANE_FUNCTION_ROW(upload_file_to_oss),
    SOLVANE_FUNCTION_ROW(list_oss_objects),
    SOLVANE_FUNCTION_ROW(encode_sleep_record_upload_protobuf),
    SOLVANE_FUNCTION_ROW(decode_sleep_record_upload_protobuf),
    SOLVANE_FUNCTION_ROW(decode_svnb_record),
    SOLVANE_FUNCTION_ROW(set_device_info_callback),
    SOLVANE_FUNCTION_ROW(set_eeg_data_callback),
    SOLVANE_FUNCTION_ROW(set_eeg_band_power_callback),
    SOLVANE_FUNCTION_ROW(set_imu_data_callback),
    SOLVANE_FUNCTION_ROW(set_ppg_data_callback),
    SOLVANE_FUNCTION_ROW(set_message_json_callback),
};
// clang-format on

}  // namespace

// The array is a constexpr with static storage, so `rows().data()` is the same pointer on every
// call. `method_table` keys its cache on that pointer, so repeated module initialisations reuse
// one table.
std::span<const Row> rows() { return kRows; }

// A table is built under the mutex on the first call for a given first-row pointer; any later call
// with that pointer returns the stored array without reading `rows` again.
PyMethodDef* method_table(std::span<const Row> rows) {
  // Never freed: function objects may outlive any module that made them.
  static std::mutex mutex;
  static auto* tables = new std::map<const Row*, std::vector<PyMethodDef>>();
  // A deque, not a vector: `emplace_back` on a deque never moves existing elements, so the
  // `c_str()` pointers already stored in `ml_doc` fields stay valid as more docs are added.
  static auto* docs = new std::deque<std::string>();
  // The lock covers the whole build, so a concurrent caller cannot get `defs.data()` while the
  // vector is only half filled or still growing.
  std::lock_guard lock(mutex);
  // `try_emplace` inserts an empty vector only when the key is new; `made` is false once a table
  // exists. Map nodes never move, so the `defs` reference stays valid while other keys are
  // inserted later.
  auto [it, made] = tables->try_emplace(rows.data());
  std::vector<PyMethodDef>& defs = it->second;
  if (!made) return defs.data();
  for (const Row& row : rows) {
    // Class rows, and rows with neither implementation (constructor rows and `unbuilt` rows), get
    // no entry. A constructor row's signature reaches the class through `create` as `tp_doc`
    // instead.
    if (row.is_class() || !(row.no_args || row.with_args)) continue;
    PyMethodDef def{};
    def.ml_name = row.name;
    // The signature doc is stored in `docs` first, so the pointer kept in the entry outlives this
    // call.
    def.ml_doc = docs->emplace_back(decl::signature_doc(*row.info, row.params)).c_str();
    if (row.no_args) {
      def.ml_meth = row.no_args;
      def.ml_flags = METH_NOARGS;
    } else {
      // A `WithArgs` function takes three parameters, while `PyCFunction` takes two. Going through
      // `void (*)()` avoids compiler warnings about casting between incompatible function types.
      // `METH_KEYWORDS` makes CPython call it with the kwargs argument as well.
      def.ml_meth = reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(row.with_args));
      def.ml_flags = METH_VARARGS | METH_KEYWORDS;
    }
    // With `METH_STATIC`, CPython passes null where the instance would be, which is what the
    // static method implementations expect.
    if (row.info->role == decl::Role::StaticMethod) def.ml_flags |= METH_STATIC;
    defs.push_back(def);
  }
  // CPython reads a method table until an entry with a null name, so this terminator is required
  // even when no rows qualified.
  defs.push_back({nullptr, nullptr, 0, nullptr});
  // Nothing is pushed onto this vector after this point, so the returned pointer stays valid for
  // every later caller.
  return defs.data();
}

Ref create(PyObject* module, const char* qualified_name, int basicsize, const Class& declared,
           std::span<const PyType_Slot> slots, classes::Construct construct) {
  // The caller's slots, usually `tp_new` and `tp_dealloc`, come first; the doc, methods and getset
  // are appended after them.
  std::vector<PyType_Slot> all(slots.begin(), slots.end());
  std::string doc;  // the type keeps a copy
  // The constructor row is the only member whose signature becomes the class doc; method rows
  // reach the class through the method table below.
  for (const Row& row : declared.members) {
    if (row.info && row.info->role == decl::Role::Constructor) {
      doc = decl::signature_doc(*row.info, row.params);
      all.push_back({Py_tp_doc, doc.data()});
    }
  }
  // The members' table comes from the shared cache, so creating the same class for another module
  // reuses it.
  all.push_back({Py_tp_methods, method_table(declared.members)});
  // The getset slot is added only when the class declares attributes. The cast drops const because
  // the slot's pointer field is a plain `void*`.
  if (declared.attributes)
    all.push_back({Py_tp_getset, const_cast<PyGetSetDef*>(declared.attributes)});
  return classes::create(module, qualified_name, basicsize, all, construct);
}

}  // namespace solvane::py::catalogue
