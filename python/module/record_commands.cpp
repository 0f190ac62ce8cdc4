// Sleep-record commands that name a record, and the debug switch.
#include "solvane/engine/commands/record_commands.hpp"

#include <cstdint>

#include "binding/args.hpp"
#include "module/command_result.hpp"
#include "module/declarations.hpp"
#include "module/functions.hpp"

namespace solvane::py::functions {
namespace commands = engine::commands;

// Binds the record id and returns command_result of the engine's get_record request; a binding
// failure returns null.
PyObject* get_record(PyObject*, PyObject* args, PyObject* kwargs) {
  auto bound = decl::bind(decl::get_record, args, kwargs);
  if (!bound) return nullptr;
  const auto& [record_id] = *bound;
  return command_result(commands::get_record(record_id));
}

PyObject* get_record_chunk(PyObject*, PyObject* args, PyObject* kwargs) {
  auto bound = decl::bind(decl::get_record_chunk, args, kwargs);
  if (!bound) return nullptr;
  // offset and max_size are passed through unchanged to pick which part of the record is
  // requested.
  const auto& [record_id, offset, max_size] = *bound;
  return command_result(commands::get_record_chunk(record_id, offset, max_size));
}

namespace {

// delete_record and confirm_record_sync_complete share their parameters.
template <auto Build>
PyObject* record_with_digest(const auto& f, PyObject* args, PyObject* kwargs) {
  auto bound = decl::bind(f, args, kwargs);
  if (!bound) return nullptr;
  const auto& [record_id, file_size, content_crc32] = *bound;
  // record_id, file_size and content_crc32 go to Build in this order, which both delete_record and
  // confirm_record_sync_complete accept.
  return command_result(Build(record_id, file_size, content_crc32));
}

}  // namespace

PyObject* delete_record(PyObject*, PyObject* args, PyObject* kwargs) {
  return record_with_digest<commands::delete_record>(decl::delete_record, args, kwargs);
}

PyObject* confirm_record_sync_complete(PyObject*, PyObject* args, PyObject* kwargs) {
  return record_with_digest<commands::confirm_record_sync_complete>(
      decl::confirm_record_sync_complete, args, kwargs);
}

// Builds the debug_enabled command from the bound flag and wraps it the same way as the record
// commands.
PyObject* debug_enabled(PyObject*, PyObject* args, PyObject* kwargs) {
  auto bound = decl::bind(decl::debug_enabled, args, kwargs);
  if (!bound) return nullptr;
  const auto& [enabled] = *bound;
  return command_result(commands::debug_enabled(enabled));
}

}  // namespace solvane::py::functions
