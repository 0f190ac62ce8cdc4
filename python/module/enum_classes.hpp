// The four enum classes (MsgType, ContactState, ConnectionState,
// GattTransport): one shared instance per member, a constructor mapping
// any integer by its low byte, equality with members of the same class and
// with integers 0..255, no hash and no ordering. With the interpreter lock
// held.
#pragma once

#include <cstdint>
#include <vector>

#include "binding/classes.hpp"
#include "binding/python.hpp"
#include "module/catalogue.hpp"

namespace solvane::py::classes {

PyObject* make_msg_type(PyObject* module);
PyObject* make_contact_state(PyObject* module);
PyObject* make_connection_state(PyObject* module);
PyObject* make_gatt_transport(PyObject* module);

// What the typed stub says of the four enum classes and their members.
std::vector<ClassDoc> enum_class_docs();

// The GattTransport class (null before initialisation); borrowed.
PyObject* gatt_transport_type();

// SolvaneDevice: six fixed-value static methods and read_device_battery.
PyObject* make_solvane_device(PyObject* module);
// SolvaneDevice's declarations, for the typed stub.
catalogue::Class solvane_device_class();
// The value of a GattTransport instance.
std::uint8_t enum_value(PyObject* member);

}  // namespace solvane::py::classes
