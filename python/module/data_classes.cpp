#include "module/data_classes.hpp"

#include <charconv>
#include <cmath>
#include <cstdint>
#include <optional>
#include <string>
#include <system_error>
#include <type_traits>
#include <utility>
#include <vector>

#include "binding/classes.hpp"
#include "binding/errors.hpp"

namespace solvane::py::classes {
namespace {

using engine::AudioAncSetting;
using engine::AudioEvent;
using engine::DeviceBatteryStatus;
using engine::EEGBandPower;
using engine::EEGData;
using engine::IMUData;
using engine::PPGData;
using engine::SensorSample3D;
using qx_ble_core::BLEDeviceInfo;
using qx_ble_core::ScanResult;

// The class object of each record type, kept for the life of the process:
// deliveries on runtime threads make instances long after initialisation.
template <class T>
PyObject*& type_of() {
  static PyObject* type = nullptr;
  return type;
}

template <class T>
Ref wrap_record(T value) {
  PyObject* type = type_of<T>();
  if (!type) {
    PyErr_SetString(PyExc_RuntimeError, "data class is not initialised");
    return {};
  }
  return wrap(type, std::move(value));
}

// Conversions of stored fields, afresh on every read.
PyObject* to_python(std::uint8_t v) { return PyLong_FromUnsignedLong(v); }
PyObject* to_python(std::uint32_t v) { return PyLong_FromUnsignedLong(v); }
PyObject* to_python(std::uint64_t v) { return PyLong_FromUnsignedLongLong(v); }
PyObject* to_python(std::int16_t v) { return PyLong_FromLong(v); }
PyObject* to_python(std::int32_t v) { return PyLong_FromLong(v); }
PyObject* to_python(float v) { return PyFloat_FromDouble(v); }
PyObject* to_python(double v) { return PyFloat_FromDouble(v); }
PyObject* to_python(bool v) { return PyBool_FromLong(v); }
PyObject* to_python(const std::string& v) { return text(v).release(); }
PyObject* to_python(const proto::Bytes& v) {
  return PyBytes_FromStringAndSize(reinterpret_cast<const char*>(v.data()),
                                   static_cast<Py_ssize_t>(v.size()));
}
PyObject* to_python(const SensorSample3D& v) { return wrap_record(v).release(); }
PyObject* to_python(const std::optional<AudioAncSetting>& v) {
  if (!v) Py_RETURN_NONE;
  return wrap_record(*v).release();
}
template <class E>
PyObject* to_python(const std::vector<E>& v) {
  Ref list = Ref::steal(PyList_New(static_cast<Py_ssize_t>(v.size())));
  if (!list) return nullptr;
  for (std::size_t i = 0; i < v.size(); ++i) {
    PyObject* item = to_python(v[i]);
    if (!item) return nullptr;
    PyList_SetItem(list.get(), static_cast<Py_ssize_t>(i), item);  // steals
  }
  return list.release();
}

template <auto Member>
struct Field;
template <class T, class V, V T::*Member>
struct Field<Member> {
  using Record = T;
  static PyObject* get(PyObject* self, void*) { return to_python(record<T>(self).*Member); }
};

// The Python type of a stored field, as the stub annotates the attribute.
template <class V>
struct StubType {
  static const char* get() {
    if constexpr (std::is_same_v<V, std::string>)
      return "str";
    else if constexpr (std::is_same_v<V, proto::Bytes>)
      return "bytes";
    else if constexpr (std::is_same_v<V, bool>)
      return "bool";
    else if constexpr (std::is_integral_v<V>)
      return "int";
    else if constexpr (std::is_floating_point_v<V>)
      return "float";
    else if constexpr (std::is_same_v<V, SensorSample3D>)
      return "SensorSample3D";
    else
      return V::unsupported_field_type;
  }
};
template <class E>
struct StubType<std::vector<E>> {
  static const char* get() {
    static const std::string text = "list[" + std::string(StubType<E>::get()) + "]";
    return text.c_str();
  }
};
template <class E>
struct StubType<std::optional<E>> {
  static const char* get() {
    static const std::string text = std::string(StubType<E>::get()) + " | None";
    return text.c_str();
  }
};
template <>
struct StubType<AudioAncSetting> {
  static const char* get() { return "AudioAncSetting"; }
};

// The getter ignores its closure, so the closure carries the attribute's
// Python type for the stub generator.
template <auto Member>
PyGetSetDef attr(const char* name, const char* doc = nullptr) {
  using V = std::remove_cvref_t<decltype(std::declval<typename Field<Member>::Record&>().*Member)>;
  return {name, &Field<Member>::get, nullptr, doc, const_cast<char*>(StubType<V>::get())};
}

constexpr PyGetSetDef kEnd{nullptr, nullptr, nullptr, nullptr, nullptr};

// Shortest text that reads back to the same value at the field's own
// precision, never in exponent form: "1", "-0.5", "0.1", "NaN", "inf".
template <class F>
std::string number(F v) {
  if (std::isnan(v)) return "NaN";
  if (std::isinf(v)) return v < 0 ? "-inf" : "inf";
  char buffer[512];
  auto [end, ec] = std::to_chars(buffer, buffer + sizeof buffer, v, std::chars_format::fixed);
  if (ec != std::errc{}) return "NaN";
  return std::string(buffer, end);
}
std::string number(std::uint64_t v) { return std::to_string(v); }
std::string number(std::int64_t v) { return std::to_string(v); }
std::string flag(bool v) { return v ? "true" : "false"; }

PyObject* repr_text(const std::string& s) { return text(s).release(); }

PyObject* eeg_repr(PyObject* self) {
  const auto& r = record<EEGData>(self);
  return repr_text("EEGData(seq_num=" + number(std::uint64_t{r.seq_num}) +
                   ", is_filtered=" + flag(r.is_filtered) +
                   ", lead_off_status=" + number(std::uint64_t{r.lead_off_status}) +
                   ", num_voltages=" + number(std::uint64_t{r.eeg_voltages.size()}) + ")");
}

PyObject* band_power_repr(PyObject* self) {
  const auto& r = record<EEGBandPower>(self);
  return repr_text(
      "EEGBandPower(seq_num=" + number(std::uint64_t{r.seq_num}) +
      ", delta_power=" + number(r.delta_power) + ", theta_power=" + number(r.theta_power) +
      ", alpha_power=" + number(r.alpha_power) + ", beta_power=" + number(r.beta_power) +
      ", gamma_power=" + number(r.gamma_power) + ")");
}

PyObject* imu_repr(PyObject* self) {
  const auto& r = record<IMUData>(self);
  return repr_text("IMUData(seq_num=" + number(std::uint64_t{r.seq_num}) +
                   ", sample_rate=" + number(std::uint64_t{r.sample_rate}) +
                   ", acc_samples=" + number(std::uint64_t{r.acc_samples.size()}) +
                   ", gyro_samples=" + number(std::uint64_t{r.gyro_samples.size()}) + ")");
}

PyObject* sample_repr(PyObject* self) {
  const auto& r = record<SensorSample3D>(self);
  return repr_text("SensorSample3D(x=" + number(r.x) + ", y=" + number(r.y) + ", z=" + number(r.z) +
                   ")");
}

PyObject* ppg_repr(PyObject* self) {
  const auto& r = record<PPGData>(self);
  return repr_text("PPGData(seq_num=" + number(std::uint64_t{r.seq_num}) +
                   ", raw_sample_rate_hz=" + number(std::uint64_t{r.raw_sample_rate_hz}) +
                   ", mode=" + number(std::uint64_t{r.mode}) +
                   ", contact_state=" + number(std::uint64_t{r.contact_state}) +
                   ", raw_samples=" + number(std::uint64_t{r.raw_green.size()}) + ")");
}

PyObject* audio_event_repr(PyObject* self) {
  const auto& r = record<AudioEvent>(self);
  return repr_text("AudioEvent(timestamp=" + number(r.timestamp) +
                   ", event_type=" + number(std::int64_t{r.event_type}) +
                   ", volume_target=" + number(std::int64_t{r.volume_target}) +
                   ", volume=" + number(std::uint64_t{r.volume}) +
                   ", playback_state=" + number(std::int64_t{r.playback_state}) + ")");
}

PyGetSetDef g_eeg_attrs[] = {
    attr<&EEGData::seq_num>("seq_num", "Sequence number, increments with each data packet"),
    attr<&EEGData::timestamp_ms>("timestamp_ms", "Device uptime timestamp in milliseconds"),
    attr<&EEGData::sample_rate_hz>("sample_rate_hz", "Actual sample rate reported by the device"),
    attr<&EEGData::filter>("filter", "Applied device-side filter flags"),
    attr<&EEGData::is_filtered>("is_filtered",
                                "Whether filtering is enabled (removes power line interference)"),
    attr<&EEGData::lead_off_status>(
        "lead_off_status",
        "Lead-off status: 0=unknown, 1=electrode detached, 2=electrode connected"),
    attr<&EEGData::signal_quality>("signal_quality",
                                   "Signal quality enum value reported by the device"),
    attr<&EEGData::eeg_voltages>("eeg_voltages",
                                 "EEG voltage values (Fp1-Fp2 potential difference) in \xC2\xB5V"),
    kEnd,
};

PyGetSetDef g_band_power_attrs[] = {
    attr<&EEGBandPower::seq_num>("seq_num"),
    attr<&EEGBandPower::timestamp_ms>("timestamp_ms"),
    attr<&EEGBandPower::sample_rate_hz>("sample_rate_hz"),
    attr<&EEGBandPower::window_samples>("window_samples"),
    attr<&EEGBandPower::delta_power>("delta_power"),
    attr<&EEGBandPower::theta_power>("theta_power"),
    attr<&EEGBandPower::alpha_power>("alpha_power"),
    attr<&EEGBandPower::beta_power>("beta_power"),
    attr<&EEGBandPower::gamma_power>("gamma_power"),
    attr<&EEGBandPower::total_power>("total_power"),
    kEnd,
};

PyGetSetDef g_imu_attrs[] = {
    attr<&IMUData::seq_num>("seq_num"),
    attr<&IMUData::timestamp_ms>("timestamp_ms"),
    attr<&IMUData::sample_rate>("sample_rate"),
    attr<&IMUData::acc_data>(
        "acc_data", "Raw accelerometer bytes (N \xC3\x97 3 axes \xC3\x97 int16 little-endian)."),
    attr<&IMUData::gyro_data>(
        "gyro_data", "Raw gyroscope bytes (N \xC3\x97 3 axes \xC3\x97 int16 little-endian)."),
    attr<&IMUData::acc_scale>("acc_scale", "Accelerometer scale factor applied to `acc_samples`."),
    attr<&IMUData::gyro_scale>("gyro_scale", "Gyroscope scale factor applied to `gyro_samples`."),
    attr<&IMUData::acc_samples>("acc_samples"),
    attr<&IMUData::gyro_samples>("gyro_samples"),
    kEnd,
};

PyGetSetDef g_sample_attrs[] = {
    attr<&SensorSample3D::x>("x"),
    attr<&SensorSample3D::y>("y"),
    attr<&SensorSample3D::z>("z"),
    kEnd,
};

PyGetSetDef g_ppg_attrs[] = {
    attr<&PPGData::seq_num>("seq_num"),
    attr<&PPGData::timestamp_ms>("timestamp_ms"),
    attr<&PPGData::raw_sample_rate_hz>(
        "raw_sample_rate_hz",
        "Raw sample rate reported by the device; zero when raw samples are absent."),
    attr<&PPGData::mode>("mode"),
    attr<&PPGData::contact_state>("contact_state"),
    attr<&PPGData::heart_rate>("heart_rate"),
    attr<&PPGData::hr_confidence>("hr_confidence"),
    attr<&PPGData::rr_intervals>("rr_intervals"),
    attr<&PPGData::hrv_confidence>("hrv_confidence"),
    attr<&PPGData::spo2>("spo2"),
    attr<&PPGData::spo2_confidence>("spo2_confidence"),
    attr<&PPGData::raw_green>("raw_green"),
    attr<&PPGData::raw_ir>("raw_ir"),
    attr<&PPGData::raw_red>("raw_red"),
    kEnd,
};

PyGetSetDef g_battery_attrs[] = {
    attr<&DeviceBatteryStatus::level>("level"),
    attr<&DeviceBatteryStatus::charging>("charging"),
    attr<&DeviceBatteryStatus::low_battery>("low_battery"),
    kEnd,
};

PyGetSetDef g_info_attrs[] = {
    attr<&BLEDeviceInfo::manufacturer>("manufacturer"),
    attr<&BLEDeviceInfo::model>("model"),
    attr<&BLEDeviceInfo::serial>("serial"),
    attr<&BLEDeviceInfo::hardware>("hardware"),
    attr<&BLEDeviceInfo::firmware>("firmware"),
    kEnd,
};

PyGetSetDef g_scan_attrs[] = {
    attr<&ScanResult::id>("id"),
    attr<&ScanResult::name>("name"),
    attr<&ScanResult::rssi>("rssi"),
    attr<&ScanResult::service_uuids>(
        "service_uuids",
        "Service UUIDs advertised by the device (used for automatic device type detection)"),
    kEnd,
};

PyGetSetDef g_anc_attrs[] = {
    attr<&AudioAncSetting::mode>("mode"),
    attr<&AudioAncSetting::level>("level"),
    kEnd,
};

PyGetSetDef g_audio_event_attrs[] = {
    attr<&AudioEvent::timestamp>("timestamp"),
    attr<&AudioEvent::event_type>("event_type"),
    attr<&AudioEvent::volume_target>("volume_target"),
    attr<&AudioEvent::volume>("volume"),
    attr<&AudioEvent::anc>("anc"),
    attr<&AudioEvent::playback_state>("playback_state"),
    kEnd,
};

template <class T>
PyObject* make(PyObject* module, const char* qualified_name, PyGetSetDef* attrs,
               reprfunc repr = nullptr, const char* doc = nullptr) {
  std::vector<PyType_Slot> slots = {
      {Py_tp_dealloc, reinterpret_cast<void*>(dealloc_record<T>)},
      {Py_tp_getset, attrs},
  };
  if (repr) slots.push_back({Py_tp_repr, reinterpret_cast<void*>(repr)});
  if (doc) slots.push_back({Py_tp_doc, const_cast<char*>(doc)});
  Ref type = create(module, qualified_name, record_size<T>(), slots, Construct::SystemOnly);
  if (!type) return nullptr;
  if (!type_of<T>()) type_of<T>() = Ref(type).release();  // kept for the process
  return type.release();
}

}  // namespace

PyObject* make_ble_device_info(PyObject* module) {
  return make<BLEDeviceInfo>(module, "builtins.BLEDeviceInfo", g_info_attrs);
}
PyObject* make_scan_result(PyObject* module) {
  return make<ScanResult>(module, "builtins.ScanResult", g_scan_attrs);
}
PyObject* make_eeg_data(PyObject* module) {
  return make<EEGData>(module, "builtins.EEGData", g_eeg_attrs, eeg_repr,
                       "EEG data structure: one packet of EEG samples from the device.");
}
PyObject* make_eeg_band_power(PyObject* module) {
  return make<EEGBandPower>(module, "builtins.EEGBandPower", g_band_power_attrs, band_power_repr);
}
PyObject* make_sensor_sample_3d(PyObject* module) {
  return make<SensorSample3D>(module, "builtins.SensorSample3D", g_sample_attrs, sample_repr);
}
PyObject* make_imu_data(PyObject* module) {
  return make<IMUData>(module, "builtins.IMUData", g_imu_attrs, imu_repr);
}
PyObject* make_ppg_data(PyObject* module) {
  return make<PPGData>(module, "builtins.PPGData", g_ppg_attrs, ppg_repr);
}
PyObject* make_device_battery_status(PyObject* module) {
  return make<DeviceBatteryStatus>(module, "builtins.DeviceBatteryStatus", g_battery_attrs);
}
PyObject* make_audio_anc_setting(PyObject* module) {
  return make<AudioAncSetting>(module, "builtins.AudioAncSetting", g_anc_attrs);
}
PyObject* make_audio_event(PyObject* module) {
  return make<AudioEvent>(module, "builtins.AudioEvent", g_audio_event_attrs, audio_event_repr);
}

std::vector<AttributeType> attribute_types() {
  const std::pair<const char*, const PyGetSetDef*> tables[] = {
      {"BLEDeviceInfo", g_info_attrs},    {"ScanResult", g_scan_attrs},
      {"EEGData", g_eeg_attrs},           {"EEGBandPower", g_band_power_attrs},
      {"SensorSample3D", g_sample_attrs}, {"IMUData", g_imu_attrs},
      {"PPGData", g_ppg_attrs},           {"DeviceBatteryStatus", g_battery_attrs},
      {"AudioAncSetting", g_anc_attrs},   {"AudioEvent", g_audio_event_attrs},
  };
  std::vector<AttributeType> out;
  for (const auto& [class_name, attrs] : tables) {
    for (const PyGetSetDef* a = attrs; a->name; ++a) {
      out.push_back({class_name, a->name, static_cast<const char*>(a->closure)});
    }
  }
  return out;
}

Ref instance(BLEDeviceInfo record) { return wrap_record(std::move(record)); }
Ref instance(ScanResult record) { return wrap_record(std::move(record)); }
Ref instance(EEGData record) { return wrap_record(std::move(record)); }
Ref instance(EEGBandPower record) { return wrap_record(std::move(record)); }
Ref instance(IMUData record) { return wrap_record(std::move(record)); }
Ref instance(PPGData record) { return wrap_record(std::move(record)); }
Ref instance(DeviceBatteryStatus record) { return wrap_record(std::move(record)); }
Ref instance(AudioEvent record) { return wrap_record(std::move(record)); }

}  // namespace solvane::py::classes
