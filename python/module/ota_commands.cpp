// Firmware-update commands for the MCU and their BT-chip twins: the same
// parameters and OtaReq, another envelope and destination.
#include "solvane/engine/commands/ota_commands.hpp"

#include <cstdint>
#include <string>
#include <utility>

#include "binding/args.hpp"
#include "module/command_result.hpp"
#include "module/declarations.hpp"
#include "module/functions.hpp"

namespace solvane::py::functions {
namespace {

namespace commands = engine::commands;
using commands::Chip;

// Each helper here binds the call by the declaration f, builds the OtaReq body with the engine
// command, and wraps it for chip through build_ota_request. One helper therefore serves both the
// MCU function and its bt_ twin.
PyObject* start(const auto& f, Chip chip, PyObject* args, PyObject* kwargs) {
  auto bound = decl::bind(f, args, kwargs);
  if (!bound) return nullptr;
  auto& [target, file_size, file_md5, file_sha256] = *bound;
  return command_result(commands::build_ota_request(
      commands::ota_start(target, file_size, std::move(file_md5), std::move(file_sha256)), chip));
}

// data is a bytes argument whose bytes member is moved into the command; offset and finished are
// passed as bound.
PyObject* data(const auto& f, Chip chip, PyObject* args, PyObject* kwargs) {
  auto bound = decl::bind(f, args, kwargs);
  if (!bound) return nullptr;
  auto& [target, offset, data, finished] = *bound;
  return command_result(commands::build_ota_request(
      commands::ota_data(target, offset, std::move(data.bytes), finished), chip));
}

// ota_abort and ota_reboot take only the target.
template <auto Build>
PyObject* target_only(const auto& f, Chip chip, PyObject* args, PyObject* kwargs) {
  auto bound = decl::bind(f, args, kwargs);
  if (!bound) return nullptr;
  const auto& [target] = *bound;
  return command_result(commands::build_ota_request(Build(target), chip));
}

// ota_cancel and ota_status take the target and the session.
template <auto Build>
PyObject* session(const auto& f, Chip chip, PyObject* args, PyObject* kwargs) {
  auto bound = decl::bind(f, args, kwargs);
  if (!bound) return nullptr;
  const auto& [target, session_id] = *bound;
  return command_result(commands::build_ota_request(Build(target, session_id), chip));
}

// packet_lengths is moved into the command; the session, window id, start offset, CRC and final
// flag are passed as bound, in the order ota_window_begin takes them.
PyObject* window_begin(const auto& f, Chip chip, PyObject* args, PyObject* kwargs) {
  auto bound = decl::bind(f, args, kwargs);
  if (!bound) return nullptr;
  auto& [target, session_id, window_id, start_offset, packet_lengths, window_crc32, final_window] =
      *bound;
  return command_result(commands::build_ota_request(
      commands::ota_window_begin(target, session_id, window_id, start_offset,
                                 std::move(packet_lengths), window_crc32, final_window),
      chip));
}

// One packet of a window, located by window_id, packet_index and offset; its payload bytes are
// moved rather than copied.
PyObject* packet(const auto& f, Chip chip, PyObject* args, PyObject* kwargs) {
  auto bound = decl::bind(f, args, kwargs);
  if (!bound) return nullptr;
  auto& [target, session_id, window_id, packet_index, offset, data] = *bound;
  return command_result(
      commands::build_ota_request(commands::ota_packet(target, session_id, window_id, packet_index,
                                                       offset, std::move(data.bytes)),
                                  chip));
}

// Takes the same window identity, lengths and CRC as window_begin, but without start_offset.
PyObject* window_commit(const auto& f, Chip chip, PyObject* args, PyObject* kwargs) {
  auto bound = decl::bind(f, args, kwargs);
  if (!bound) return nullptr;
  auto& [target, session_id, window_id, packet_lengths, window_crc32, final_window] = *bound;
  return command_result(commands::build_ota_request(
      commands::ota_window_commit(target, session_id, window_id, std::move(packet_lengths),
                                  window_crc32, final_window),
      chip));
}

}  // namespace

// Expands to two exported functions per command: name with Chip::Mcu and bt_name with Chip::Bt,
// each bound by its own declaration. For example, SOLVANE_OTA_COMMAND(ota_abort,
// target_only<commands::ota_abort>) defines ota_abort and bt_ota_abort, which differ only in decl
// and chip.
#define SOLVANE_OTA_COMMAND(name, body)                              \
  PyObject* name(PyObject*, PyObject* args, PyObject* kwargs) {      \
    return body(decl::name, Chip::Mcu, args, kwargs);                \
  }                                                                  \
  PyObject* bt_##name(PyObject*, PyObject* args, PyObject* kwargs) { \
    return body(decl::bt_##name, Chip::Bt, args, kwargs);            \
  }

// Nine commands, so eighteen exported functions.
SOLVANE_OTA_COMMAND(ota_start, start)
SOLVANE_OTA_COMMAND(ota_data, data)
SOLVANE_OTA_COMMAND(ota_abort, target_only<commands::ota_abort>)
SOLVANE_OTA_COMMAND(ota_cancel, session<commands::ota_cancel>)
SOLVANE_OTA_COMMAND(ota_window_begin, window_begin)
SOLVANE_OTA_COMMAND(ota_packet, packet)
SOLVANE_OTA_COMMAND(ota_window_commit, window_commit)
SOLVANE_OTA_COMMAND(ota_status, session<commands::ota_status>)
SOLVANE_OTA_COMMAND(ota_reboot, target_only<commands::ota_reboot>)

#undef SOLVANE_OTA_COMMAND

}  // namespace solvane::py::functions
