// What a build-time helper module hands the stub generator (make_stub.py):
// the declarations of one extension module as plain Python values, read
// from the same tables the module is built from. Never installed.
#pragma once

#include <span>
#include <vector>

#include "binding/classes.hpp"
#include "binding/python.hpp"
#include "module/catalogue.hpp"
#include "module/data_classes.hpp"

namespace solvane::py::stubgen {

struct ModuleDeclarations {
  // The module's function rows, in the module's order.
  std::span<const catalogue::Row> rows;
  // The classes declared member by member.
  std::vector<catalogue::Class> classes;
  // The attribute types and docs of the classes declared otherwise.
  std::vector<classes::AttributeType> attribute_types;
  std::vector<classes::ClassDoc> class_docs;
};

// Creates the helper module `name` (a string literal), whose functions read
// `declarations()`:
//   functions(): [{name, call, role, class, returns, doc, raises, thread,
//     signature, params}], the module's built functions in its order (class
//     None), then the declared classes' constructors and methods; params as
//     (name, type, accepts_none, kind, default, absent);
//   attribute_types(): [(class, attribute, type)];
//   class_docs(): [(class, member, doc)], member "" for the class itself and
//     "__new__" for its constructor; a member declared without a stub doc is
//     left out, so that the stub takes its runtime doc.
PyObject* declarations_module(const char* name, ModuleDeclarations (*declarations)());

}  // namespace solvane::py::stubgen
