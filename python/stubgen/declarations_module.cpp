// Build-time helper of the stub generator, never installed: the
// catalogue's function declarations, the declared classes' constructors,
// methods and attributes, the data classes' attribute types and what the
// stub says of the classes, as plain Python values, read from the same
// tables the module is built from.
#include <span>
#include <string>
#include <vector>

#include "binding/declaration.hpp"
#include "binding/python.hpp"
#include "binding/ref.hpp"
#include "module/catalogue.hpp"
#include "module/data_classes.hpp"
#include "module/enum_classes.hpp"
#include "module/hrv_calculator.hpp"

namespace solvane::py {
namespace {

const char* fallback_kind(const decl::Fallback& f) {
  switch (f.kind) {
    case decl::Fallback::Kind::Required: return "required";
    case decl::Fallback::Kind::Hidden: return "hidden";
    default: return "literal";
  }
}

Ref param_tuple(const decl::ParamInfo& p) {
  const std::string fallback = decl::default_text(p.fallback);
  return Ref::steal(Py_BuildValue("(ssNsss)", p.name, p.type, PyBool_FromLong(p.accepts_none),
                                  fallback_kind(p.fallback), fallback.c_str(),
                                  p.fallback.absent ? p.fallback.absent : ""));
}

const char* role_name(decl::Role role) {
  switch (role) {
    case decl::Role::Function: return "function";
    case decl::Role::Constructor: return "constructor";
    case decl::Role::StaticMethod: return "staticmethod";
    case decl::Role::Method: return "method";
  }
  return "";
}

// The classes declared member by member.
std::vector<catalogue::Class> declared_classes() {
  return {classes::solvane_device_class(), classes::hrv_calculator_class()};
}

bool append_rows(PyObject* list, std::span<const catalogue::Row> rows, const char* class_name) {
  for (const auto& row : rows) {
    if (row.is_class() || (!class_name && !row.built())) continue;
    Ref params = Ref::steal(PyList_New(0));
    if (!params) return false;
    for (const auto& p : row.params) {
      Ref item = param_tuple(p);
      if (!item || PyList_Append(params.get(), item.get()) < 0) return false;
    }
    const decl::Info& info = *row.info;
    const std::string signature = row.signature();
    Ref entry = Ref::steal(Py_BuildValue(
        "{s:s,s:s,s:s,s:z,s:s,s:s,s:z,s:z,s:s,s:O}", "name", info.name, "call",
        info.call == decl::Call::Awaitable ? "awaitable" : "sync", "role", role_name(info.role),
        "class", class_name, "returns", info.returns, "doc", info.doc, "raises", info.raises,
        "thread", info.thread, "signature", signature.c_str(), "params", params.get()));
    if (!entry || PyList_Append(list, entry.get()) < 0) return false;
  }
  return true;
}

// [{name, call, role, class, returns, doc, raises, thread, signature,
// params}]: the module's functions in its order (class None), then the
// declared classes' constructors and methods; params as (name, type,
// accepts_none, kind, default, absent).
PyObject* functions(PyObject*, PyObject*) {
  Ref list = Ref::steal(PyList_New(0));
  if (!list || !append_rows(list.get(), catalogue::rows(), nullptr)) return nullptr;
  for (const auto& c : declared_classes()) {
    if (!append_rows(list.get(), c.members, c.name)) return nullptr;
  }
  return list.release();
}

// [(class, attribute, type)]
PyObject* attribute_types(PyObject*, PyObject*) {
  Ref list = Ref::steal(PyList_New(0));
  if (!list) return nullptr;
  auto append = [&](const char* class_name, const char* name, const char* type) {
    Ref item = Ref::steal(Py_BuildValue("(sss)", class_name, name, type));
    return item && PyList_Append(list.get(), item.get()) == 0;
  };
  for (const auto& a : classes::attribute_types()) {
    if (!append(a.class_name, a.name, a.type)) return nullptr;
  }
  for (const auto& c : declared_classes()) {
    for (const PyGetSetDef* a = c.attributes; a && a->name; ++a) {
      if (!append(c.name, a->name, static_cast<const decl::Attribute*>(a->closure)->type))
        return nullptr;
    }
  }
  return list.release();
}

// [(class, member, doc)], member "" for the class itself and "__new__" for
// its constructor; a member whose declaration has no stub doc is left out
// (the stub then takes its runtime doc).
PyObject* class_docs(PyObject*, PyObject*) {
  Ref list = Ref::steal(PyList_New(0));
  if (!list) return nullptr;
  auto append = [&](const char* class_name, const char* member, const char* doc) {
    if (!doc || !*doc) return true;
    Ref item = Ref::steal(Py_BuildValue("(sss)", class_name, member, doc));
    return item && PyList_Append(list.get(), item.get()) == 0;
  };
  for (const auto& c : declared_classes()) {
    if (!append(c.name, "", c.doc)) return nullptr;
    for (const auto& m : c.members) {
      const bool constructor = m.info->role == decl::Role::Constructor;
      if (!append(c.name, constructor ? "__new__" : m.name, m.info->doc)) return nullptr;
    }
    for (const PyGetSetDef* a = c.attributes; a && a->name; ++a) {
      if (!append(c.name, a->name, static_cast<const decl::Attribute*>(a->closure)->doc))
        return nullptr;
    }
  }
  for (auto docs : {classes::data_class_docs(), classes::enum_class_docs()}) {
    for (const auto& d : docs) {
      if (!append(d.class_name, d.member, d.doc)) return nullptr;
    }
  }
  return list.release();
}

PyMethodDef g_methods[] = {
    {"functions", functions, METH_NOARGS, nullptr},
    {"attribute_types", attribute_types, METH_NOARGS, nullptr},
    {"class_docs", class_docs, METH_NOARGS, nullptr},
    {nullptr, nullptr, 0, nullptr},
};

PyModuleDef g_module = {
    PyModuleDef_HEAD_INIT,
    "_solvane_declarations",
    nullptr,
    0,
    g_methods,
    nullptr,
    nullptr,
    nullptr,
    nullptr,
};

}  // namespace
}  // namespace solvane::py

PyMODINIT_FUNC PyInit__solvane_declarations() { return PyModule_Create(&solvane::py::g_module); }
