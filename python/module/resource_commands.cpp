// BT-chip commands for stored resources: catalog pages and the UI-resource
// transfer steps.
#include "solvane/engine/commands/resource_commands.hpp"

#include <cstdint>
#include <utility>

#include "binding/args.hpp"
#include "module/command_result.hpp"
#include "module/declarations.hpp"
#include "module/functions.hpp"

namespace solvane::py::functions {
namespace {

namespace commands = engine::commands;

// Binds a catalog page request as offset, limit and expected_version and hands them to the
// engine's list builder. The audio and UI-resource catalogs share it and differ only in Build and
// the declaration.
template <auto Build>
PyObject* list_page(const auto& f, PyObject* args, PyObject* kwargs) {
  auto bound = decl::bind(f, args, kwargs);
  if (!bound) return nullptr;
  const auto& [offset, limit, expected_version] = *bound;
  return command_result(Build(offset, limit, expected_version));
}

// Window begin and commit share their parameters.
template <auto Build>
PyObject* window_step(const auto& f, PyObject* args, PyObject* kwargs) {
  auto bound = decl::bind(f, args, kwargs);
  if (!bound) return nullptr;
  // Bound non-const so that packet_lengths can be moved into the command.
  auto& [session_id, resource_id, resource_type, window_id, start_offset, packet_lengths,
         window_crc32, final_window] = *bound;
  // The eight fields go to Build in this one order, which both ui_resource_window_begin and
  // ui_resource_window_commit accept.
  return command_result(Build(session_id, resource_id, resource_type, window_id, start_offset,
                              std::move(packet_lengths), window_crc32, final_window));
}

}  // namespace

PyObject* get_audio_list_page(PyObject*, PyObject* args, PyObject* kwargs) {
  return list_page<commands::get_audio_list_page>(decl::get_audio_list_page, args, kwargs);
}

PyObject* get_ui_resource_list_page(PyObject*, PyObject* args, PyObject* kwargs) {
  return list_page<commands::get_ui_resource_list_page>(decl::get_ui_resource_list_page, args,
                                                        kwargs);
}

PyObject* ui_resource_window_begin(PyObject*, PyObject* args, PyObject* kwargs) {
  return window_step<commands::ui_resource_window_begin>(decl::ui_resource_window_begin, args,
                                                         kwargs);
}

// Not shared with the window steps: a packet carries packet_index, offset and data in place of the
// window's lengths and CRC, and its bytes are moved into the command.
PyObject* ui_resource_packet(PyObject*, PyObject* args, PyObject* kwargs) {
  auto bound = decl::bind(decl::ui_resource_packet, args, kwargs);
  if (!bound) return nullptr;
  auto& [session_id, resource_id, resource_type, window_id, packet_index, offset, data] = *bound;
  return command_result(commands::ui_resource_packet(session_id, resource_id, resource_type,
                                                     window_id, packet_index, offset,
                                                     std::move(data.bytes)));
}

PyObject* ui_resource_window_commit(PyObject*, PyObject* args, PyObject* kwargs) {
  return window_step<commands::ui_resource_window_commit>(decl::ui_resource_window_commit, args,
                                                          kwargs);
}

// Names the transfer only by session, resource id and type, and returns its command_result like
// the other steps.
PyObject* ui_resource_cancel(PyObject*, PyObject* args, PyObject* kwargs) {
  auto bound = decl::bind(decl::ui_resource_cancel, args, kwargs);
  if (!bound) return nullptr;
  const auto& [session_id, resource_id, resource_type] = *bound;
  return command_result(commands::ui_resource_cancel(session_id, resource_id, resource_type));
}

}  // namespace solvane::py::functions
