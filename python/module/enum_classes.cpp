/*
 * Builds four small integer-like Python classes from the static specs below, each instance holding
 * one byte. make creates a heap type from a spec, sets each member as a class attribute and
 * records the type in the spec. Later, spec_of finds the spec again from an instance's type by
 * searching every recorded type. Construction maps a value's low byte to a member value, falling
 * back to the spec's first member, and repr, int conversion and ==/!= all read that byte. The
 * first GattTransport type, the member values and the stub docs are exported to other code.
 */
#include "module/enum_classes.hpp"

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "binding/args.hpp"
#include "binding/classes.hpp"
#include "binding/errors.hpp"

namespace solvane::py::classes {
namespace {

// Instance layout: the Python header followed by the single byte every operation reads;
// sizeof(EnumObject) is the instance size handed to create.
struct EnumObject {
  PyObject_HEAD std::uint8_t value;
};

// When two members share a value, map_byte still accepts it, but repr names the first of them in
// listed order.
struct Member {
  const char* name;
  std::uint8_t value;
  const char* doc;  // for the typed stub only
};

// One enum class: its members in order and the member a low byte maps to
// when it names none (the first listed).
struct EnumSpec {
  const char* class_name;
  const char* qualified_name;
  const char* doc;
  const char* stub_doc;  // what the typed stub says of the class
  // Room for four members; only the first count entries are read, so the trailing {} entries of
  // three-member specs are never looked at.
  std::array<Member, 4> members;
  // Bounds every loop over members, so it must not exceed the four slots of members.
  std::size_t count;
  // Set once, by the first make for this spec; later module inits do not replace it, so
  // gatt_transport_type keeps returning the first GattTransport class.
  PyObject* type = nullptr;           // the first class made from this spec
  // Searched by spec_of; each entry holds its own reference, so the pointers compared there stay
  // valid for the process.
  std::vector<PyObject*> types = {};  // every class made (one per module init)
};

// A value naming no member becomes Solvane: MsgType(3) keeps byte 3, finds no match and takes
// members[0].value, 25.
EnumSpec g_msg_type{
    .class_name = "MsgType",
    .qualified_name = "builtins.MsgType",
    .doc = "MsgType(value)\n--\n\n",
    .stub_doc = "The device family, by number. No function takes or returns one.",
    .members = {{{"Solvane", 25, "25: the Solvane family."},
                 {"Kavet", 7, "7: the Kavet family."},
                 {"SolvaneLegacy", 15, "15: the legacy Solvane family."},
                 {}}},
    .count = 3,
};
// ContactState(300) truncates to byte 44, which matches no member, so the instance holds 0
// (Unknown).
EnumSpec g_contact_state{
    .class_name = "ContactState",
    .qualified_name = "builtins.ContactState",
    .doc = "ContactState(value)\n--\n\n",
    .stub_doc =
        "Electrode contact, numbered as EEGData.lead_off_status: "
        "ContactState(data.lead_off_status) names it. PPGData.contact_state is numbered "
        "otherwise (1 on the skin, 2 off). No function takes or returns one.",
    .members = {{{"Unknown", 0, "0: unknown; the device sent no electrode status."},
                 {"NoContact", 1, "1: the electrode is detached (lead off)."},
                 {"Contact", 2, "2: the electrode is connected."},
                 {}}},
    .count = 3,
};
// The only spec filling all four member slots, hence count 4.
EnumSpec g_connection_state{
    .class_name = "ConnectionState",
    .qualified_name = "builtins.ConnectionState",
    .doc = "ConnectionState(value)\n--\n\n",
    .stub_doc =
        "The states of a connection. The connection-state callback hands over their "
        "names as text (\"Connected\"), not members.",
    .members = {{{"Connecting", 0, "0: connect_ble has started."},
                 {"Connected", 1,
                  "1: connected, with the device's notifications subscribed: requests can go."},
                 {"Disconnecting", 2, "2: disconnect_ble has started."},
                 {"Disconnected", 3,
                  "3: the link is down, as the platform reports after disconnect_ble or a lost "
                  "link; also the outcome of a connect_ble that failed."}}},
    .count = 4,
};
EnumSpec g_gatt_transport{
    .class_name = "GattTransport",
    .qualified_name = "builtins.GattTransport",
    .doc = "GattTransport(value)\n--\n\n",
    .stub_doc = "The transport that connect_ble and start_scan_with_uuids take.",
    .members = {{{"Le", 0, "0: Bluetooth LE."},
                 {"BrEdr", 1, "1: Bluetooth BR/EDR (classic)."},
                 {"Auto", 2, "2: the platform chooses; the default."},
                 {}}},
    .count = 3,
};

// The search order of spec_of and the order in which enum_class_docs emits classes.
std::array<EnumSpec*, 4> g_specs = {&g_msg_type, &g_contact_state, &g_connection_state,
                                    &g_gatt_transport};

// Matches by identity of the type object against every type make recorded, because one spec can
// own several types, one per module init; any other type yields null.
EnumSpec* spec_of(PyTypeObject* type) {
  for (EnumSpec* spec : g_specs) {
    for (PyObject* made : spec->types) {
      if (made == reinterpret_cast<PyObject*>(type)) return spec;
    }
  }
  return nullptr;
}

// Reads the byte without a type check; callers must pass an instance of one of these classes.
std::uint8_t value_of(PyObject* self) { return reinterpret_cast<EnumObject*>(self)->value; }

// The member value for a low byte: the member of that value, else the
// fallback (MsgType's fallback is its first member, Solvane).
std::uint8_t map_byte(const EnumSpec& spec, std::uint8_t byte) {
  // Returns the byte itself if some member has it, else the first member's value; e.g.
  // GattTransport byte 2 stays 2 (Auto), byte 9 becomes 0 (Le).
  for (std::size_t i = 0; i < spec.count; ++i) {
    if (spec.members[i].value == byte) return byte;
  }
  return spec.members[0].value;
}

// Allocates through the type's own tp_alloc slot and fills the byte afterwards; returns null if
// allocation fails.
PyObject* new_member(PyTypeObject* type, std::uint8_t value) {
  auto alloc = reinterpret_cast<allocfunc>(PyType_GetSlot(type, Py_tp_alloc));
  PyObject* self = alloc(type, 0);
  if (!self) return nullptr;
  reinterpret_cast<EnumObject*>(self)->value = value;
  return self;
}

// Binds one required integer named value and keeps only its low byte: the int64 is reinterpreted
// as uint64 and truncated, so -1 becomes 255 and 257 becomes 1 (ConnectionState.Connected). Each
// call allocates a new instance.
PyObject* enum_new(PyTypeObject* type, PyObject* args, PyObject* kwargs) {
  EnumSpec* spec = spec_of(type);
  if (!spec) {
    PyErr_SetString(PyExc_TypeError, "unknown enum class");
    return nullptr;
  }
  auto bound = args::bind(spec->class_name, args, kwargs, args::required<std::int64_t>("value"));
  if (!bound) return nullptr;
  const auto byte = static_cast<std::uint8_t>(static_cast<std::uint64_t>(std::get<0>(*bound)));
  return new_member(type, map_byte(*spec, byte));
}

// Frees through the type's tp_free slot, then drops the reference a heap-type instance holds on
// its type; the type must still be alive while its slot is fetched.
void enum_dealloc(PyObject* self) {
  PyTypeObject* type = Py_TYPE(self);
  auto free_instance = reinterpret_cast<freefunc>(PyType_GetSlot(type, Py_tp_free));
  free_instance(self);
  Py_DECREF(type);
}

// Gives Class.Member for a matching value, e.g. ConnectionState.Connected, and Class.<number>
// otherwise.
PyObject* enum_repr(PyObject* self) {
  EnumSpec* spec = spec_of(Py_TYPE(self));
  if (!spec) return raise_internal_fault("unknown enum class");
  const std::uint8_t value = value_of(self);
  for (std::size_t i = 0; i < spec->count; ++i) {
    if (spec->members[i].value == value) {
      return text(std::string(spec->class_name) + "." + spec->members[i].name).release();
    }
  }
  return text(std::string(spec->class_name) + "." + std::to_string(value)).release();
}

// Backs int() and, through get_int_value, the read-only int_value attribute.
PyObject* enum_int(PyObject* self) { return PyLong_FromUnsignedLong(value_of(self)); }

PyObject* get_int_value(PyObject* self, void*) { return enum_int(self); }

// Only == and != are supported; other operators return NotImplemented. A same-type instance
// compares by byte, and an object with __index__ compares only if its value is in 0..255, so
// ContactState.Contact == 2 is True. For 258 or -1 the result is NotImplemented on both sides, so
// Python falls back to identity and == gives False. Instances of types from different module inits
// are not the same type and have no __index__, so they never compare equal.
PyObject* enum_compare(PyObject* self, PyObject* other, int op) {
  if (op != Py_EQ && op != Py_NE) Py_RETURN_NOTIMPLEMENTED;
  long long theirs = 0;
  if (Py_TYPE(other) == Py_TYPE(self)) {
    theirs = value_of(other);
  } else if (PyIndex_Check(other)) {
    Ref index = Ref::steal(PyNumber_Index(other));
    if (!index) {
      // A failing __index__ is swallowed so the comparison falls back instead of raising.
      PyErr_Clear();
      Py_RETURN_NOTIMPLEMENTED;
    }
    int overflow = 0;
    theirs = PyLong_AsLongLongAndOverflow(index.get(), &overflow);
    if (overflow != 0 || theirs < 0 || theirs > 255) {
      PyErr_Clear();
      Py_RETURN_NOTIMPLEMENTED;
    }
  } else {
    Py_RETURN_NOTIMPLEMENTED;
  }
  const bool equal = theirs == value_of(self);
  return PyBool_FromLong(op == Py_EQ ? equal : !equal);
}

// Getter only, no setter, so int_value cannot be assigned.
PyGetSetDef g_getset[] = {
    {"int_value", get_int_value, nullptr, nullptr, nullptr},
    {nullptr, nullptr, nullptr, nullptr, nullptr},
};

// Hash is PyObject_HashNotImplemented, so instances are unhashable and cannot serve as dict keys
// or set members.
PyObject* make(PyObject* module, EnumSpec& spec) {
  const PyType_Slot slots[] = {
      {Py_tp_new, reinterpret_cast<void*>(enum_new)},
      {Py_tp_dealloc, reinterpret_cast<void*>(enum_dealloc)},
      {Py_tp_repr, reinterpret_cast<void*>(enum_repr)},
      {Py_tp_richcompare, reinterpret_cast<void*>(enum_compare)},
      {Py_tp_hash, reinterpret_cast<void*>(PyObject_HashNotImplemented)},
      {Py_nb_int, reinterpret_cast<void*>(enum_int)},
      {Py_tp_getset, g_getset},
      {Py_tp_doc, const_cast<char*>(spec.doc)},
  };
  Ref type = create(module, spec.qualified_name, static_cast<int>(sizeof(EnumObject)), slots,
                    Construct::FromPython);
  if (!type) return nullptr;
  auto* as_type = reinterpret_cast<PyTypeObject*>(type.get());
  for (std::size_t i = 0; i < spec.count; ++i) {
    // Members live as class attributes for the life of the process.
    Ref member = Ref::steal(new_member(as_type, spec.members[i].value));
    // On any failure the partly built type is released by its Ref and the spec is left unchanged.
    if (!member || PyObject_SetAttrString(type.get(), spec.members[i].name, member.get()) < 0) {
      return nullptr;
    }
  }
  spec.types.push_back(Ref(type).release());  // kept for the process
  // Only the first type made becomes spec.type; later types are only appended to types.
  if (!spec.type) spec.type = spec.types.back();
  return type.release();
}

}  // namespace

PyObject* make_msg_type(PyObject* module) { return make(module, g_msg_type); }
PyObject* make_contact_state(PyObject* module) { return make(module, g_contact_state); }
PyObject* make_connection_state(PyObject* module) { return make(module, g_connection_state); }
PyObject* make_gatt_transport(PyObject* module) { return make(module, g_gatt_transport); }

PyObject* gatt_transport_type() { return g_gatt_transport.type; }

// Each class contributes an entry with an empty member name carrying stub_doc, followed by one
// entry per member in listed order; it reads only the static specs, so no module init is needed.
std::vector<ClassDoc> enum_class_docs() {
  std::vector<ClassDoc> out;
  for (const EnumSpec* spec : g_specs) {
    out.push_back({spec->class_name, "", spec->stub_doc});
    for (std::size_t i = 0; i < spec->count; ++i) {
      out.push_back({spec->class_name, spec->members[i].name, spec->members[i].doc});
    }
  }
  return out;
}
// Performs no type check, so the argument must be an instance of one of these classes.
std::uint8_t enum_value(PyObject* member) { return value_of(member); }

}  // namespace solvane::py::classes
