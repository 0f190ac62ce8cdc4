/*
 * Turns the declaration tables of one extension module into plain Python lists, dicts and tuples
 * for the stub generator, through a module of three no-argument functions. declarations_module
 * stores the table getter and the module name in file-level state and then creates the module.
 * Each exported function calls the getter afresh, walks its rows, classes and attribute tables,
 * and returns a new list built with append_rows and append_texts. A failed Python allocation or
 * append makes the function return null with the Python error set. declarations_module must run
 * before any of the three functions is called, since they call through g_declarations without a
 * check.
 */
#include "stubgen/declaration_values.hpp"

#include <string>

#include "binding/declaration.hpp"
#include "binding/ref.hpp"

namespace solvane::py::stubgen {
namespace {

// Set by declarations_module and null until then; functions, attribute_types and class_docs each
// call it without checking.
ModuleDeclarations (*g_declarations)() = nullptr;

// Every kind other than Required and Hidden, whatever it is, is reported to the stub generator as
// "literal".
const char* fallback_kind(const decl::Fallback& f) {
  switch (f.kind) {
    case decl::Fallback::Kind::Required: return "required";
    case decl::Fallback::Kind::Hidden: return "hidden";
    default: return "literal";
  }
}

// A role value outside the four cases falls out of the switch and gives the empty string.
const char* role_name(decl::Role role) {
  switch (role) {
    case decl::Role::Function: return "function";
    case decl::Role::Constructor: return "constructor";
    case decl::Role::StaticMethod: return "staticmethod";
    case decl::Role::Method: return "method";
  }
  return "";
}

// Builds the six-tuple (name, type, accepts_none, kind, default text, absent text). The default
// text lives in a local string so its buffer lasts through the call. The N code hands over the new
// bool without adding a reference. A null absent is sent as "".
Ref param_tuple(const decl::ParamInfo& p) {
  const std::string fallback = decl::default_text(p.fallback);
  return Ref::steal(Py_BuildValue("(ssNsss)", p.name, p.type, PyBool_FromLong(p.accepts_none),
                                  fallback_kind(p.fallback), fallback.c_str(),
                                  p.fallback.absent ? p.fallback.absent : ""));
}

// The module's rows are skipped until built; a class's are all its members.
bool append_rows(PyObject* list, std::span<const catalogue::Row> rows, const char* class_name) {
  for (const auto& row : rows) {
    // Class rows are always skipped. The built() filter applies only when class_name is null, so
    // every member of a declared class is listed, built or not.
    if (row.is_class() || (!class_name && !row.built())) continue;
    Ref params = Ref::steal(PyList_New(0));
    // A failed allocation here, or any later append, returns false with the Python error already
    // set; the caller then returns null.
    if (!params) return false;
    for (const auto& p : row.params) {
      Ref item = param_tuple(p);
      if (!item || PyList_Append(params.get(), item.get()) < 0) return false;
    }
    // Dereferenced without a check, so every row that reaches this point must carry its info.
    const decl::Info& info = *row.info;
    const std::string signature = row.signature();
    // The z codes turn a null class, doc, raises or thread into None. O adds its own reference to
    // params, so the dict still holds the list after the local Ref drops it.
    Ref entry = Ref::steal(Py_BuildValue(
        "{s:s,s:s,s:s,s:z,s:s,s:s,s:z,s:z,s:s,s:O}", "name", info.name, "call",
        info.call == decl::Call::Awaitable ? "awaitable" : "sync", "role", role_name(info.role),
        "class", class_name, "returns", info.returns, "doc", info.doc, "raises", info.raises,
        "thread", info.thread, "signature", signature.c_str(), "params", params.get()));
    if (!entry || PyList_Append(list, entry.get()) < 0) return false;
  }
  return true;
}

// The closure is cast without a check, so every getset entry of a member-declared class must carry
// a decl::Attribute there.
const decl::Attribute& declared(const PyGetSetDef& attribute) {
  return *static_cast<const decl::Attribute*>(attribute.closure);
}

// Appends the tuple of three texts to `list`.
bool append_texts(PyObject* list, const char* a, const char* b, const char* c) {
  Ref item = Ref::steal(Py_BuildValue("(sss)", a, b, c));
  // True only when both building and appending succeed; the list keeps its own reference, so the
  // local Ref can drop the tuple.
  return item && PyList_Append(list, item.get()) == 0;
}

// Module rows come first, followed by each class's members tagged with that class's name.
PyObject* functions(PyObject*, PyObject*) {
  const ModuleDeclarations d = g_declarations();
  Ref list = Ref::steal(PyList_New(0));
  if (!list || !append_rows(list.get(), d.rows, nullptr)) return nullptr;
  for (const auto& c : d.classes) {
    if (!append_rows(list.get(), c.members, c.name)) return nullptr;
  }
  return list.release();
}

// Two sources, in this order: the getset tables of member-declared classes, then the separately
// declared attribute_types.
PyObject* attribute_types(PyObject*, PyObject*) {
  const ModuleDeclarations d = g_declarations();
  Ref list = Ref::steal(PyList_New(0));
  if (!list) return nullptr;
  for (const auto& c : d.classes) {
    // A null table means the class has no attributes; otherwise the walk stops at the entry whose
    // name is null.
    for (const PyGetSetDef* a = c.attributes; a && a->name; ++a) {
      if (!append_texts(list.get(), c.name, a->name, declared(*a).type)) return nullptr;
    }
  }
  for (const auto& a : d.attribute_types) {
    if (!append_texts(list.get(), a.class_name, a.name, a.type)) return nullptr;
  }
  return list.release();
}

PyObject* class_docs(PyObject*, PyObject*) {
  const ModuleDeclarations d = g_declarations();
  Ref list = Ref::steal(PyList_New(0));
  if (!list) return nullptr;
  // A member without a stub doc is left out: the stub takes its runtime doc.
  auto append = [&](const char* class_name, const char* member, const char* doc) {
    // A null or empty doc counts as success, so the loop goes on without adding an entry.
    return !doc || !*doc || append_texts(list.get(), class_name, member, doc);
  };
  for (const auto& c : d.classes) {
    if (!append(c.name, "", c.doc)) return nullptr;
    for (const auto& m : c.members) {
      // The constructor is reported as __new__ and not under its row name; the class's own doc was
      // added just above under the empty member name.
      const bool constructor = m.info->role == decl::Role::Constructor;
      if (!append(c.name, constructor ? "__new__" : m.name, m.info->doc)) return nullptr;
    }
    for (const PyGetSetDef* a = c.attributes; a && a->name; ++a) {
      if (!append(c.name, a->name, declared(*a).doc)) return nullptr;
    }
  }
  // Docs of the classes declared otherwise come after all member-declared classes.
  for (const auto& doc : d.class_docs) {
    if (!append(doc.class_name, doc.member, doc.doc)) return nullptr;
  }
  return list.release();
}

// The all-zero entry ends the table, as CPython requires.
PyMethodDef g_methods[] = {
    {"functions", functions, METH_NOARGS, nullptr},
    {"attribute_types", attribute_types, METH_NOARGS, nullptr},
    {"class_docs", class_docs, METH_NOARGS, nullptr},
    {nullptr, nullptr, 0, nullptr},
};

// m_name is filled in by declarations_module; m_size 0 means the module keeps no per-module state.
PyModuleDef g_module = {
    PyModuleDef_HEAD_INIT, nullptr, nullptr, 0, g_methods, nullptr, nullptr, nullptr, nullptr,
};

}  // namespace

// The getter and name are stored before PyModule_Create, so they are in place by the first call.
// name must outlive the module, which a string literal does.
PyObject* declarations_module(const char* name, ModuleDeclarations (*declarations)()) {
  g_declarations = declarations;
  g_module.m_name = name;
  return PyModule_Create(&g_module);
}

}  // namespace solvane::py::stubgen
