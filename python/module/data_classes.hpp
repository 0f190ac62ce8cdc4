// The ten data classes that carry device data and BLE findings to Python,
// and the instances the callback deliveries hand over. With the interpreter
// lock held.
#pragma once

#include <vector>

#include "binding/classes.hpp"
#include "binding/python.hpp"
#include "binding/ref.hpp"
#include "solvane/engine/stream_data.hpp"
#include "solvane/qx_ble_core/callbacks.hpp"

namespace solvane::py::classes {

PyObject* make_ble_device_info(PyObject* module);
PyObject* make_scan_result(PyObject* module);
PyObject* make_eeg_data(PyObject* module);
PyObject* make_eeg_band_power(PyObject* module);
PyObject* make_sensor_sample_3d(PyObject* module);
PyObject* make_imu_data(PyObject* module);
PyObject* make_ppg_data(PyObject* module);
PyObject* make_device_battery_status(PyObject* module);
PyObject* make_audio_anc_setting(PyObject* module);
PyObject* make_audio_event(PyObject* module);

// Each data-class attribute with its Python type, for the typed stub.
struct AttributeType {
  const char* class_name;
  const char* name;
  const char* type;
};
std::vector<AttributeType> attribute_types();
// What the typed stub says of each data class and its attributes.
std::vector<ClassDoc> data_class_docs();

// A new instance owning the record; null with the Python error set (also
// when the class was never created).
Ref instance(qx_ble_core::BLEDeviceInfo record);
Ref instance(qx_ble_core::ScanResult record);
Ref instance(engine::EEGData record);
Ref instance(engine::EEGBandPower record);
Ref instance(engine::IMUData record);
Ref instance(engine::PPGData record);
Ref instance(engine::DeviceBatteryStatus record);
Ref instance(engine::AudioEvent record);

}  // namespace solvane::py::classes
