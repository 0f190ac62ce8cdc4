/*
 * Gives Python the ten record classes that carry device data and BLE findings: each class is a
 * read-only view of a stored C++ record, made once by make<T> and remembered in type_of<T>, from
 * which instance() and the nested getters create objects. Every attribute is a getter built by
 * attr<&T::member>, which converts the stored field on each read. The same call fills a per-field
 * static AttrStub, handed over as the getter's closure, with the field's Python type name and stub
 * doc. attribute_types and data_class_docs walk kDataClasses and read those closures back for the
 * typed stub.
 */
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
  // One slot per record type, null until make<T> stores the first class made for T; a
  // function-local static, so it exists before any module initialisation runs.
  static PyObject* type = nullptr;
  // Returned by reference so that make<T> can assign the slot it reads.
  return type;
}

// Wraps a record with its registered class; before make<T> has run, it sets RuntimeError and
// returns an empty Ref, which instance() and the nested getters pass on as failure.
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
// Both unsigned overloads go through unsigned long, which is at least 32 bits wide, so uint8_t and
// uint32_t fields keep their value.
PyObject* to_python(std::uint32_t v) { return PyLong_FromUnsignedLong(v); }
PyObject* to_python(std::uint64_t v) { return PyLong_FromUnsignedLongLong(v); }
// int16_t and int32_t both fit in a long, so neither is narrowed.
PyObject* to_python(std::int16_t v) { return PyLong_FromLong(v); }
PyObject* to_python(std::int32_t v) { return PyLong_FromLong(v); }
PyObject* to_python(float v) { return PyFloat_FromDouble(v); }
PyObject* to_python(double v) { return PyFloat_FromDouble(v); }
// PyBool_FromLong hands out a new reference to True or False, as a getter must.
PyObject* to_python(bool v) { return PyBool_FromLong(v); }
// The Ref is released so the getter returns the owned reference to its caller.
PyObject* to_python(const std::string& v) { return text(v).release(); }
// The bytes are copied into a new bytes object of the same length; an empty Bytes gives b"".
PyObject* to_python(const proto::Bytes& v) {
  return PyBytes_FromStringAndSize(reinterpret_cast<const char*>(v.data()),
                                   static_cast<Py_ssize_t>(v.size()));
}
// A nested sample is copied into a fresh SensorSample3D instance on every read, so two reads of
// one list give distinct objects; this fails with RuntimeError until the SensorSample3D class has
// been made.
PyObject* to_python(const SensorSample3D& v) { return wrap_record(v).release(); }
// An empty optional reads as None; Py_RETURN_NONE also takes the reference that None needs.
PyObject* to_python(const std::optional<AudioAncSetting>& v) {
  if (!v) Py_RETURN_NONE;
  return wrap_record(*v).release();
}
// Lists are rebuilt on every read. On the first element that fails to convert, it returns null
// with that element's Python error set and leaves the partly filled list to the Ref.
template <class E>
PyObject* to_python(const std::vector<E>& v) {
  Ref list = Ref::steal(PyList_New(static_cast<Py_ssize_t>(v.size())));
  if (!list) return nullptr;
  for (std::size_t i = 0; i < v.size(); ++i) {
    PyObject* item = to_python(v[i]);
    if (!item) return nullptr;
    // The slot was empty after PyList_New, so nothing is overwritten; the item's reference passes
    // to the list and needs no release here.
    PyList_SetItem(list.get(), static_cast<Py_ssize_t>(i), item);  // steals
  }
  return list.release();
}

// Only declared: the one partial specialisation below matches a pointer to a data member and
// deduces the record type T and field type V, so any other kind of argument fails to compile.
template <auto Member>
struct Field;
template <class T, class V, V T::*Member>
struct Field<Member> {
  using Record = T;
  // The getter of a PyGetSetDef; its closure argument is ignored, and the field is converted
  // afresh from the stored record on every attribute read.
  static PyObject* get(PyObject* self, void*) { return to_python(record<T>(self).*Member); }
};

// The Python type of a stored field, as the stub annotates the attribute.
template <class V>
struct StubType {
  // Order matters: bool is tested before std::is_integral because bool is itself integral. A field
  // of any other type names V::unsupported_field_type, which these types lack, so a new field type
  // fails to compile instead of getting a wrong annotation.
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
// The text is built once per element type and kept in a static, so the returned pointer stays
// valid for the process; a vector of floats reads as "list[float]".
template <class E>
struct StubType<std::vector<E>> {
  static const char* get() {
    static const std::string text = "list[" + std::string(StubType<E>::get()) + "]";
    return text.c_str();
  }
};
// Appends " | None" to the element's name; an optional AudioAncSetting reads as "AudioAncSetting |
// None".
template <class E>
struct StubType<std::optional<E>> {
  static const char* get() {
    static const std::string text = std::string(StubType<E>::get()) + " | None";
    return text.c_str();
  }
};
// Needed because AudioAncSetting matches none of the branches of the primary template, which would
// reach the unsupported branch.
template <>
struct StubType<AudioAncSetting> {
  static const char* get() { return "AudioAncSetting"; }
};

// What the stub says of an attribute beyond (or instead of) its runtime
// doc; see ClassDoc.
struct StubDoc {
  // Null when attr gets no stub doc (StubDoc{}); data_class_docs then emits nothing for the
  // attribute.
  const char* text;
};
constexpr StubDoc stub_doc(const char* text) { return {text}; }

// The getter ignores its closure, so the closure carries what the stub
// generator needs: the attribute's Python type and its stub doc.
struct AttrStub {
  // Always set from StubType<V>::get(), so it is never null.
  const char* type;
  // May be null; see StubDoc.
  const char* doc;
};

// One static per member pointer. Its address becomes the getter's closure, so it must outlive the
// class, which a static does.
template <auto Member>
AttrStub& attr_stub() {
  static AttrStub stub;  // one per field, kept for the process
  return stub;
}

// The getset entry has no setter, so the attribute is read-only. The runtime doc becomes __doc__.
// Because the tables are static arrays built at load, each stub is filled before attribute_types
// or data_class_docs can read it; a second attr call for the same member overwrites the same stub.
template <auto Member>
PyGetSetDef attr(const char* name, const char* runtime_doc, StubDoc doc = {}) {
  using V = std::remove_cvref_t<decltype(std::declval<typename Field<Member>::Record&>().*Member)>;
  AttrStub& stub = attr_stub<Member>();
  stub = {StubType<V>::get(), doc.text};
  return {name, &Field<Member>::get, nullptr, runtime_doc, &stub};
}

// An attribute documented in the stub only.
template <auto Member>
PyGetSetDef attr(const char* name, StubDoc doc) {
  // Passes no runtime doc, so the attribute's __doc__ is None at runtime and only the stub carries
  // its text.
  return attr<Member>(name, nullptr, doc);
}

// The all-null entry that ends each table; CPython and the loops of attribute_types and
// data_class_docs all stop at its null name.
constexpr PyGetSetDef kEnd{nullptr, nullptr, nullptr, nullptr, nullptr};

// Shortest text that reads back to the same value at the field's own
// precision, never in exponent form: "1", "-0.5", "0.1", "NaN", "inf".
template <class F>
std::string number(F v) {
  // Tested first because std::to_chars would write "nan" for a NaN.
  if (std::isnan(v)) return "NaN";
  if (std::isinf(v)) return v < 0 ? "-inf" : "inf";
  char buffer[512];
  auto [end, ec] = std::to_chars(buffer, buffer + sizeof buffer, v, std::chars_format::fixed);
  // Any conversion error also shows as "NaN", so the repr never fails on a number.
  if (ec != std::errc{}) return "NaN";
  return std::string(buffer, end);
}
// Callers wrap fields in std::uint64_t{} or std::int64_t{}, which picks one of these overloads
// unambiguously; brace initialisation also refuses a narrowing conversion at compile time.
std::string number(std::uint64_t v) { return std::to_string(v); }
std::string number(std::int64_t v) { return std::to_string(v); }
// Lower-case true and false, not Python's True and False.
std::string flag(bool v) { return v ? "true" : "false"; }

// Every repr converts its std::string in one place here.
PyObject* repr_text(const std::string& s) { return text(s).release(); }

// Shows the number of voltages rather than the voltages themselves, for example
// "EEGData(seq_num=7, is_filtered=true, lead_off_status=2, num_voltages=32)" for a packet of 32
// samples.
PyObject* eeg_repr(PyObject* self) {
  const auto& r = record<EEGData>(self);
  return repr_text("EEGData(seq_num=" + number(std::uint64_t{r.seq_num}) +
                   ", is_filtered=" + flag(r.is_filtered) +
                   ", lead_off_status=" + number(std::uint64_t{r.lead_off_status}) +
                   ", num_voltages=" + number(std::uint64_t{r.eeg_voltages.size()}) + ")");
}

// Each power passes through number, so 12.5 shows as "12.5" and an infinite power as "inf".
PyObject* band_power_repr(PyObject* self) {
  const auto& r = record<EEGBandPower>(self);
  return repr_text(
      "EEGBandPower(seq_num=" + number(std::uint64_t{r.seq_num}) +
      ", delta_power=" + number(r.delta_power) + ", theta_power=" + number(r.theta_power) +
      ", alpha_power=" + number(r.alpha_power) + ", beta_power=" + number(r.beta_power) +
      ", gamma_power=" + number(r.gamma_power) + ")");
}

// Shows sample counts only; the raw byte fields and the scales are left out.
PyObject* imu_repr(PyObject* self) {
  const auto& r = record<IMUData>(self);
  return repr_text("IMUData(seq_num=" + number(std::uint64_t{r.seq_num}) +
                   ", sample_rate=" + number(std::uint64_t{r.sample_rate}) +
                   ", acc_samples=" + number(std::uint64_t{r.acc_samples.size()}) +
                   ", gyro_samples=" + number(std::uint64_t{r.gyro_samples.size()}) + ")");
}

// x, y and z are each written with number's shortest fixed text.
PyObject* sample_repr(PyObject* self) {
  const auto& r = record<SensorSample3D>(self);
  return repr_text("SensorSample3D(x=" + number(r.x) + ", y=" + number(r.y) + ", z=" + number(r.z) +
                   ")");
}

// raw_samples is the length of raw_green alone, which the stub doc states equals that of raw_ir
// and raw_red.
PyObject* ppg_repr(PyObject* self) {
  const auto& r = record<PPGData>(self);
  return repr_text("PPGData(seq_num=" + number(std::uint64_t{r.seq_num}) +
                   ", raw_sample_rate_hz=" + number(std::uint64_t{r.raw_sample_rate_hz}) +
                   ", mode=" + number(std::uint64_t{r.mode}) +
                   ", contact_state=" + number(std::uint64_t{r.contact_state}) +
                   ", raw_samples=" + number(std::uint64_t{r.raw_green.size()}) + ")");
}

// timestamp goes to number without a cast, so its own type picks the overload; the signed fields
// use the int64_t overload and volume the uint64_t one. anc is not shown.
PyObject* audio_event_repr(PyObject* self) {
  const auto& r = record<AudioEvent>(self);
  return repr_text("AudioEvent(timestamp=" + number(r.timestamp) +
                   ", event_type=" + number(std::int64_t{r.event_type}) +
                   ", volume_target=" + number(std::int64_t{r.volume_target}) +
                   ", volume=" + number(std::uint64_t{r.volume}) +
                   ", playback_state=" + number(std::int64_t{r.playback_state}) + ")");
}

// attribute_types and data_class_docs report the attributes in the order of this table.
PyGetSetDef g_eeg_attrs[] = {
    attr<&EEGData::seq_num>(
        "seq_num", "Sequence number, increments with each data packet",
        stub_doc("The device's packet sequence number, unsigned 32-bit: one more with each EEG "
                 "packet, so a gap means lost packets.")),
    attr<&EEGData::timestamp_ms>("timestamp_ms", "Device uptime timestamp in milliseconds"),
    attr<&EEGData::sample_rate_hz>(
        "sample_rate_hz", "Actual sample rate reported by the device",
        stub_doc("Sample rate in Hz as the device reports it; 256 when it reports none.")),
    attr<&EEGData::filter>(
        "filter", "Applied device-side filter flags",
        stub_doc("The device-side filter bits applied, those of `notch_filter` of subscribe_eeg "
                 "(0x01, 0x02, 0x04); 0 for none.")),
    attr<&EEGData::is_filtered>("is_filtered",
                                "Whether filtering is enabled (removes power line interference)",
                                stub_doc("Whether `filter` is not 0.")),
    attr<&EEGData::lead_off_status>(
        "lead_off_status",
        "Lead-off status: 0=unknown, 1=electrode detached, 2=electrode connected",
        stub_doc("Electrode contact: 0 unknown (the device sent no electrode status), 1 electrode "
                 "detached, 2 electrode connected. This is the numbering of ContactState "
                 "(Unknown, NoContact, Contact), so ContactState(lead_off_status) names it; "
                 "PPGData.contact_state is numbered otherwise.")),
    attr<&EEGData::signal_quality>(
        "signal_quality", "Signal quality enum value reported by the device",
        stub_doc("The device's verdict on the signal: 0 it passes, 1 amplitude too small, 2 "
                 "amplitude too large. 0 also when the device sent no electrode status, which "
                 "`lead_off_status` 0 tells.")),
    attr<&EEGData::eeg_voltages>(
        "eeg_voltages", "EEG voltage values (Fp1-Fp2 potential difference) in \xC2\xB5V",
        stub_doc("The samples in \xC2\xB5V (microvolts), oldest first, at `sample_rate_hz`: the "
                 "Fp1-Fp2 potential difference. Passed on as the device sent them, NaN and "
                 "infinities included.")),
    kEnd,
};

// Every entry is documented in the stub only, so each attribute's __doc__ is None at runtime.
PyGetSetDef g_band_power_attrs[] = {
    attr<&EEGBandPower::seq_num>(
        "seq_num", stub_doc("`seq_num` of the EEG packet that completed the window.")),
    attr<&EEGBandPower::timestamp_ms>(
        "timestamp_ms",
        stub_doc(
            "`timestamp_ms` (device uptime, ms) of the EEG packet that completed the window.")),
    attr<&EEGBandPower::sample_rate_hz>("sample_rate_hz",
                                        stub_doc("The EEG sample rate of the window, in Hz.")),
    attr<&EEGBandPower::window_samples>(
        "window_samples",
        stub_doc("Samples in the window: two seconds, 2 \xC3\x97 sample_rate_hz.")),
    attr<&EEGBandPower::delta_power>(
        "delta_power", stub_doc("Power from 0.5 Hz to below 4 Hz, in \xC2\xB5V\xC2\xB2.")),
    attr<&EEGBandPower::theta_power>(
        "theta_power", stub_doc("Power from 4 Hz to below 8 Hz, in \xC2\xB5V\xC2\xB2.")),
    attr<&EEGBandPower::alpha_power>(
        "alpha_power", stub_doc("Power from 8 Hz to below 13 Hz, in \xC2\xB5V\xC2\xB2.")),
    attr<&EEGBandPower::beta_power>(
        "beta_power", stub_doc("Power from 13 Hz to below 30 Hz, in \xC2\xB5V\xC2\xB2.")),
    attr<&EEGBandPower::gamma_power>(
        "gamma_power", stub_doc("Power from 30 Hz to below 45 Hz, in \xC2\xB5V\xC2\xB2.")),
    attr<&EEGBandPower::total_power>(
        "total_power",
        stub_doc(
            "The sum of the five band powers, in \xC2\xB5V\xC2\xB2: the power from 0.5 Hz to below "
            "45 Hz.")),
    kEnd,
};

// Neither the stream nor the device states a unit for the scaled values.
PyGetSetDef g_sample_attrs[] = {
    attr<&SensorSample3D::x>("x", stub_doc("X axis: the raw value times the packet's scale.")),
    attr<&SensorSample3D::y>("y", stub_doc("Y axis: the raw value times the packet's scale.")),
    attr<&SensorSample3D::z>("z", stub_doc("Z axis: the raw value times the packet's scale.")),
    kEnd,
};

// acc_data, gyro_data, acc_scale and gyro_scale carry runtime docs but no stub doc, so
// data_class_docs emits no entry for them.
PyGetSetDef g_imu_attrs[] = {
    attr<&IMUData::seq_num>("seq_num", stub_doc("The device's packet sequence number.")),
    attr<&IMUData::timestamp_ms>("timestamp_ms", stub_doc("Device uptime in milliseconds.")),
    attr<&IMUData::sample_rate>(
        "sample_rate",
        stub_doc("Sample rate in Hz as the device reports it; 0 when it reports none.")),
    attr<&IMUData::acc_data>(
        "acc_data", "Raw accelerometer bytes (N \xC3\x97 3 axes \xC3\x97 int16 little-endian)."),
    attr<&IMUData::gyro_data>(
        "gyro_data", "Raw gyroscope bytes (N \xC3\x97 3 axes \xC3\x97 int16 little-endian)."),
    attr<&IMUData::acc_scale>("acc_scale", "Accelerometer scale factor applied to `acc_samples`."),
    attr<&IMUData::gyro_scale>("gyro_scale", "Gyroscope scale factor applied to `gyro_samples`."),
    attr<&IMUData::acc_samples>(
        "acc_samples",
        stub_doc("`acc_data` as samples, one per whole 6 bytes (trailing bytes ignored): each "
                 "axis is the int16 value times `acc_scale`, in the unit that scale gives (the "
                 "device does not state it).")),
    attr<&IMUData::gyro_samples>(
        "gyro_samples",
        stub_doc("`gyro_data` as samples, one per whole 6 bytes: each axis the int16 value times "
                 "`gyro_scale`; empty when the packet carries no gyroscope bytes.")),
    kEnd,
};

// raw_sample_rate_hz is the only entry here with a runtime doc and no stub doc.
PyGetSetDef g_ppg_attrs[] = {
    attr<&PPGData::seq_num>("seq_num", stub_doc("The device's packet sequence number.")),
    attr<&PPGData::timestamp_ms>("timestamp_ms", stub_doc("Device uptime in milliseconds.")),
    attr<&PPGData::raw_sample_rate_hz>(
        "raw_sample_rate_hz",
        "Raw sample rate reported by the device; zero when raw samples are absent."),
    attr<&PPGData::mode>(
        "mode", stub_doc("The PPG mode bits the device reports: RAW 1, HR 2, HRV 4, SPO2 8, as "
                         "`mode` of subscribe_ppg.")),
    attr<&PPGData::contact_state>(
        "contact_state",
        stub_doc("The PPG sensor's skin contact: 0 unknown, 1 on the skin, 2 off. Not a "
                 "ContactState: that numbering (1 NoContact, 2 Contact) is the one of "
                 "EEGData.lead_off_status.")),
    attr<&PPGData::heart_rate>(
        "heart_rate",
        stub_doc("Heart rate in beats per minute, to 0.1; 0.0 when the report carries none.")),
    attr<&PPGData::hr_confidence>(
        "hr_confidence",
        stub_doc("Confidence of `heart_rate`, 0 to 100 (higher reports are capped); 0 without a "
                 "heart rate.")),
    attr<&PPGData::rr_intervals>(
        "rr_intervals",
        stub_doc("RR intervals in milliseconds, in the device's order; empty when the report "
                 "carries none. HrvCalculator.update takes them with `hrv_confidence`.")),
    attr<&PPGData::hrv_confidence>(
        "hrv_confidence",
        stub_doc("Confidence of `rr_intervals`, 0 to 100 (higher reports are capped); 0 without "
                 "RR intervals.")),
    attr<&PPGData::spo2>(
        "spo2", stub_doc("Blood oxygen saturation (SpO2) in percent, 0 to 100 (higher reports are "
                         "capped); 0 when the report carries none.")),
    attr<&PPGData::spo2_confidence>(
        "spo2_confidence",
        stub_doc("Confidence of `spo2`, 0 to 100 (higher reports are capped); 0 without SpO2.")),
    attr<&PPGData::raw_green>(
        "raw_green",
        stub_doc("Raw green samples at `raw_sample_rate_hz`, as the device's signed 32-bit "
                 "counts (it states no unit); as long as `raw_ir` and `raw_red`.")),
    attr<&PPGData::raw_ir>(
        "raw_ir", stub_doc("Raw infrared samples, as the device's signed 32-bit counts; one per "
                           "`raw_green` sample.")),
    attr<&PPGData::raw_red>(
        "raw_red",
        stub_doc("Raw red samples, as the device's signed 32-bit counts; one per `raw_green` "
                 "sample.")),
    kEnd,
};

// None of these has a runtime doc; the class also gets no repr, so Python's default repr applies.
PyGetSetDef g_battery_attrs[] = {
    attr<&DeviceBatteryStatus::level>(
        "level", stub_doc("Charge in percent, 0 to 100 (a higher report is capped at 100).")),
    attr<&DeviceBatteryStatus::charging>("charging", stub_doc("Whether the battery is charging.")),
    attr<&DeviceBatteryStatus::low_battery>(
        "low_battery", stub_doc("Whether the device reports its battery low.")),
    kEnd,
};

// Stub docs only, and no repr.
PyGetSetDef g_info_attrs[] = {
    attr<&BLEDeviceInfo::manufacturer>(
        "manufacturer",
        stub_doc("The manufacturer: as the Device Information service gives it after a "
                 "connection; \"Quorvex\" in the MCU's device information.")),
    attr<&BLEDeviceInfo::model>("model", stub_doc("The model name.")),
    attr<&BLEDeviceInfo::serial>(
        "serial",
        stub_doc("The serial number. From the MCU it is trimmed, and a placeholder (empty, "
                 "\"unknown_sn\" or \"SOLVANE-UNKNOWN\") is replaced by the serial read at the "
                 "connection, when there is one.")),
    attr<&BLEDeviceInfo::hardware>("hardware", stub_doc("The hardware version.")),
    attr<&BLEDeviceInfo::firmware>(
        "firmware", stub_doc("The firmware version; from the MCU, the MCU's own (the BT chip's is "
                             "`btFwVersion` in the answer to get_device_info).")),
    kEnd,
};

// service_uuids is the only attribute here with both a runtime and a stub doc.
PyGetSetDef g_scan_attrs[] = {
    attr<&ScanResult::id>(
        "id",
        stub_doc("The device id that connect_ble and every other call take: the address as six "
                 "upper-case hexadecimal bytes joined by \":\", such as C0:FF:EE:00:00:01. Ids "
                 "are compared exactly, case included.")),
    attr<&ScanResult::name>(
        "name", stub_doc("The advertised local name, or \"N/A\" when the device advertises none.")),
    attr<&ScanResult::rssi>("rssi",
                            stub_doc("Signal strength in dBm; 0 when the platform reports none.")),
    attr<&ScanResult::service_uuids>(
        "service_uuids",
        "Service UUIDs advertised by the device (used for automatic device type detection)",
        stub_doc("The service UUIDs the device advertises, as lower-case hyphenated text; a "
                 "Solvane headband's include SOLVANE_SERVICE_UUID.")),
    kEnd,
};

// Read through AudioEvent.anc; no instance() overload makes this class on its own.
PyGetSetDef g_anc_attrs[] = {
    attr<&AudioAncSetting::mode>("mode", stub_doc("0 OFF, 1 ON, 2 TRANSPARENCY.")),
    attr<&AudioAncSetting::level>("level", stub_doc("0 unspecified, 1 LIGHT, 2 MEDIUM, 3 DEEP.")),
    kEnd,
};

// anc converts through the optional overload of to_python, so an event without a setting reads
// None.
PyGetSetDef g_audio_event_attrs[] = {
    attr<&AudioEvent::timestamp>(
        "timestamp",
        stub_doc("The event's time as the device sends it, a 64-bit number (the device states "
                 "no unit).")),
    attr<&AudioEvent::event_type>(
        "event_type",
        stub_doc("1 VOLUME_CHANGED, 2 ANC_CHANGED, 3 BT_PLAYBACK_CHANGED; 0 when not given.")),
    attr<&AudioEvent::volume_target>(
        "volume_target", stub_doc("The volume concerned: 1 MUSIC, 2 PROMPT; 0 unspecified.")),
    attr<&AudioEvent::volume>("volume", stub_doc("The volume level the device reports.")),
    attr<&AudioEvent::anc>(
        "anc", stub_doc("The noise-cancelling setting, or None when the event carries none.")),
    attr<&AudioEvent::playback_state>(
        "playback_state", stub_doc("1 PLAYING, 2 PAUSED, 3 STOPPED; 0 when not given.")),
    kEnd,
};

// Each data class with its attributes and what the stub says of it; the
// runtime class docs are given where the classes are made, below.
struct DataClass {
  // The class's own name, without the "builtins." that make gives it.
  const char* name;
  // Must be the same table that the class's make_ function passes, because the stub data is read
  // back from these entries' closures.
  const PyGetSetDef* attrs;
  // Stub text only; of the runtime class docs, only EEGData's is set, in make_eeg_data.
  const char* doc;
};

// Ten entries, one for each make_ function, in the order the stub data comes out.
const DataClass kDataClasses[] = {
    {"BLEDeviceInfo", g_info_attrs,
     "The device's standard information, handed to the device-information callback: after each "
     "connection, read from its Device Information service, and whenever the MCU sends its "
     "device information (the answer to get_device_info included)."},
    {"ScanResult", g_scan_attrs,
     "One device a scan found, handed to the device-discovered callback while the scan runs."},
    {"EEGData", g_eeg_attrs,
     "One packet of EEG samples, handed to the EEG data callback while the EEG stream is on "
     "(subscribe_eeg)."},
    {"EEGBandPower", g_band_power_attrs,
     "EEG power in five bands over a window of two seconds of samples (Hann-weighted, mean "
     "removed), computed while a band-power callback is set. Windows move on by one second, so "
     "they overlap by half. The samples are in \xC2\xB5V, so the powers are in \xC2\xB5V\xC2\xB2."},
    {"SensorSample3D", g_sample_attrs,
     "One three-axis IMU sample: each axis the raw int16 value times the packet's scale."},
    {"IMUData", g_imu_attrs,
     "One packet of accelerometer and gyroscope samples, handed to the IMU data callback while "
     "the IMU stream is on (subscribe_imu)."},
    {"PPGData", g_ppg_attrs,
     "One PPG packet, handed to the PPG data callback while the PPG stream is on "
     "(subscribe_ppg). A packet without a report has only `seq_num`, `timestamp_ms`, "
     "`raw_sample_rate_hz` and `mode`; the rest is 0 or empty."},
    {"DeviceBatteryStatus", g_battery_attrs,
     "The battery as the MCU reports it (for example in answer to get_battery_status), handed to "
     "the battery-status callback."},
    {"AudioAncSetting", g_anc_attrs, "The noise-cancelling setting of an AudioEvent."},
    {"AudioEvent", g_audio_event_attrs,
     "One audio event of the device, handed to the audio-event object callback; its enum values "
     "are the device's numbers."},
};

// Builds the slot list: always dealloc_record<T> and the getset table, then the optional repr and
// doc.
template <class T>
PyObject* make(PyObject* module, const char* qualified_name, PyGetSetDef* attrs,
               reprfunc repr = nullptr, const char* doc = nullptr) {
  std::vector<PyType_Slot> slots = {
      {Py_tp_dealloc, reinterpret_cast<void*>(dealloc_record<T>)},
      {Py_tp_getset, attrs},
  };
  if (repr) slots.push_back({Py_tp_repr, reinterpret_cast<void*>(repr)});
  // Py_tp_doc is stored as a void*, so the const is cast away.
  if (doc) slots.push_back({Py_tp_doc, const_cast<char*>(doc)});
  // The instance size comes from record_size<T>() and fits the record that wrap stores in it.
  Ref type = create(module, qualified_name, record_size<T>(), slots, Construct::SystemOnly);
  if (!type) return nullptr;
  // Only the first class made for T is kept: a second make<T> returns a new class, but instances
  // keep using the first. The slot holds a reference released from a second Ref made from type,
  // apart from the one returned.
  if (!type_of<T>()) type_of<T>() = Ref(type).release();  // kept for the process
  return type.release();
}

}  // namespace

// The "builtins." prefix makes the class's __module__ "builtins".
PyObject* make_ble_device_info(PyObject* module) {
  return make<BLEDeviceInfo>(module, "builtins.BLEDeviceInfo", g_info_attrs);
}
PyObject* make_scan_result(PyObject* module) {
  return make<ScanResult>(module, "builtins.ScanResult", g_scan_attrs);
}
// The only data class given a runtime class doc.
PyObject* make_eeg_data(PyObject* module) {
  return make<EEGData>(module, "builtins.EEGData", g_eeg_attrs, eeg_repr,
                       "EEG data structure: one packet of EEG samples from the device.");
}
// A repr but no runtime class doc.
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
// Neither a repr nor a runtime doc.
PyObject* make_device_battery_status(PyObject* module) {
  return make<DeviceBatteryStatus>(module, "builtins.DeviceBatteryStatus", g_battery_attrs);
}
// Needed before any AudioEvent whose anc is set can be read.
PyObject* make_audio_anc_setting(PyObject* module) {
  return make<AudioAncSetting>(module, "builtins.AudioAncSetting", g_anc_attrs);
}
PyObject* make_audio_event(PyObject* module) {
  return make<AudioEvent>(module, "builtins.AudioEvent", g_audio_event_attrs, audio_event_repr);
}

// Each closure is cast back to the AttrStub that attr stored, which holds for every entry but the
// sentinel where the loop stops. AudioEvent's anc, for example, comes out as ("AudioEvent", "anc",
// "AudioAncSetting | None").
std::vector<AttributeType> attribute_types() {
  std::vector<AttributeType> out;
  for (const DataClass& c : kDataClasses) {
    for (const PyGetSetDef* a = c.attrs; a->name; ++a) {
      out.push_back({c.name, a->name, static_cast<const AttrStub*>(a->closure)->type});
    }
  }
  return out;
}

// Each class gives one entry with an empty attribute name for its own doc, then one for each
// attribute with a stub doc; attributes with only a runtime doc, such as IMUData.acc_data, give
// none.
std::vector<ClassDoc> data_class_docs() {
  std::vector<ClassDoc> out;
  for (const DataClass& c : kDataClasses) {
    out.push_back({c.name, "", c.doc});
    for (const PyGetSetDef* a = c.attrs; a->name; ++a) {
      const char* doc = static_cast<const AttrStub*>(a->closure)->doc;
      if (doc) out.push_back({c.name, a->name, doc});
    }
  }
  return out;
}

// Eight overloads for the ten classes: SensorSample3D and AudioAncSetting are only made as nested
// values by the getters. Each returns an empty Ref with RuntimeError set while its class has not
// been made.
Ref instance(BLEDeviceInfo record) { return wrap_record(std::move(record)); }
Ref instance(ScanResult record) { return wrap_record(std::move(record)); }
Ref instance(EEGData record) { return wrap_record(std::move(record)); }
Ref instance(EEGBandPower record) { return wrap_record(std::move(record)); }
Ref instance(IMUData record) { return wrap_record(std::move(record)); }
Ref instance(PPGData record) { return wrap_record(std::move(record)); }
Ref instance(DeviceBatteryStatus record) { return wrap_record(std::move(record)); }
Ref instance(AudioEvent record) { return wrap_record(std::move(record)); }

}  // namespace solvane::py::classes
