// Build-time helper of the stub generator, never installed: the
// catalogue's function declarations, the data classes' attribute types and
// what the stub says of the classes, as plain Python values, read from the
// same tables the module is built from.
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

// [{name, call, returns, doc, raises, thread, signature, params}] in the
// module's order; params as (name, type, accepts_none, kind, default,
// absent).
PyObject* functions(PyObject*, PyObject*) {
  Ref list = Ref::steal(PyList_New(0));
  if (!list) return nullptr;
  for (const auto& row : catalogue::rows()) {
    if (row.is_class() || !row.built()) continue;
    Ref params = Ref::steal(PyList_New(0));
    if (!params) return nullptr;
    for (const auto& p : row.params) {
      Ref item = param_tuple(p);
      if (!item || PyList_Append(params.get(), item.get()) < 0) return nullptr;
    }
    const decl::Info& info = *row.info;
    const std::string signature = row.signature();
    Ref entry = Ref::steal(
        Py_BuildValue("{s:s,s:s,s:s,s:s,s:z,s:z,s:s,s:O}", "name", info.name, "call",
                      info.call == decl::Call::Awaitable ? "awaitable" : "sync", "returns",
                      info.returns, "doc", info.doc, "raises", info.raises, "thread", info.thread,
                      "signature", signature.c_str(), "params", params.get()));
    if (!entry || PyList_Append(list.get(), entry.get()) < 0) return nullptr;
  }
  return list.release();
}

// [(class, attribute, type)]
PyObject* attribute_types(PyObject*, PyObject*) {
  Ref list = Ref::steal(PyList_New(0));
  if (!list) return nullptr;
  for (const auto& a : classes::attribute_types()) {
    Ref item = Ref::steal(Py_BuildValue("(sss)", a.class_name, a.name, a.type));
    if (!item || PyList_Append(list.get(), item.get()) < 0) return nullptr;
  }
  return list.release();
}

// [(class, member, doc)], member "" for the class itself.
PyObject* class_docs(PyObject*, PyObject*) {
  Ref list = Ref::steal(PyList_New(0));
  if (!list) return nullptr;
  for (auto docs : {classes::solvane_device_docs(), classes::hrv_calculator_docs(),
                    classes::data_class_docs(), classes::enum_class_docs()}) {
    for (const auto& d : docs) {
      Ref item = Ref::steal(Py_BuildValue("(sss)", d.class_name, d.member, d.doc));
      if (!item || PyList_Append(list.get(), item.get()) < 0) return nullptr;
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
