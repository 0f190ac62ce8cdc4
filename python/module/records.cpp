// Sleep records at the Python boundary: the container decoder, the upload
// message conversions and the record-sync keys. All synchronous, on the
// caller's thread with the interpreter lock held.
#include <fmt/format.h>

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "binding/args.hpp"
#include "binding/errors.hpp"
#include "binding/ref.hpp"
#include "module/arg_kinds.hpp"
#include "module/declarations.hpp"
#include "module/functions.hpp"
#include "solvane/record/container.hpp"
#include "solvane/record/sync_keys.hpp"
#include "solvane/record/upload_conversions.hpp"

namespace solvane::py::functions {
namespace {

// Sets TypeError and returns false, following the converters' convention of reporting failure as a
// bool.
bool type_error(const std::string& message) {
  PyErr_SetString(PyExc_TypeError, message.c_str());
  return false;
}

// Converts one summary, a 4-tuple (record_id, start_time, third, fourth), into out field by field,
// and stops at the first field that fails to convert.
bool convert_summary(PyObject* item, record::RecordSummary& out) {
  if (!PyTuple_Check(item) || PyTuple_Size(item) != 4) {
    // The message says what was wrong: a 2-tuple reports "a tuple of length 2", and a list reports
    // its type name.
    const std::string got = PyTuple_Check(item)
                                ? fmt::format("a tuple of length {}", PyTuple_Size(item))
                                : type_name(item);
    return type_error(
        fmt::format("expected a tuple (record_id, start_time, int, int), got {}", got));
  }
  // PyTuple_GetItem returns borrowed references, so nothing needs releasing, and the size check
  // above guarantees that indices 0 to 3 exist.
  return args::convert(PyTuple_GetItem(item, 0), out.record_id) &&
         args::convert(PyTuple_GetItem(item, 1), out.start_time) &&
         args::convert(PyTuple_GetItem(item, 2), out.third) &&
         args::convert(PyTuple_GetItem(item, 3), out.fourth);
}

// Always returns null, so callers can return its result directly.
PyObject* value_error(const std::string& message) {
  Ref text_value = text(message);
  if (text_value) PyErr_SetObject(PyExc_ValueError, text_value.get());
  return nullptr;
}

// Copies the span into a new bytes object, which CPython returns as null on failure.
PyObject* bytes_of(std::span<const std::uint8_t> bytes) {
  return PyBytes_FromStringAndSize(reinterpret_cast<const char*>(bytes.data()),
                                   static_cast<Py_ssize_t>(bytes.size()));
}

Ref summary_tuple(const record::RecordSummary& s) {
  // In the format (kKkk), record_id, third and fourth become unsigned long and start_time becomes
  // unsigned long long, in the same tuple order that convert_summary reads.
  return Ref::steal(Py_BuildValue("(kKkk)", static_cast<unsigned long>(s.record_id),
                                  static_cast<unsigned long long>(s.start_time),
                                  static_cast<unsigned long>(s.third),
                                  static_cast<unsigned long>(s.fourth)));
}

}  // namespace

// Passes the buffer view, record_id and file_crc to the container decoder. A decode error becomes
// ValueError with its message, and success returns the decoded upload's bytes.
PyObject* decode_svnb_record(PyObject*, PyObject* args, PyObject* kwargs) {
  auto bound = decl::bind(decl::decode_svnb_record, args, kwargs);
  if (!bound) return nullptr;
  const auto& [file, record_id, file_crc] = *bound;
  auto upload = record::decode_svnb_record(file.view, record_id, file_crc);
  if (!upload) return value_error(upload.error().message());
  return bytes_of(upload->bytes());
}

PyObject* encode_sleep_record_upload_protobuf(PyObject*, PyObject* args, PyObject* kwargs) {
  auto bound = decl::bind(decl::encode_sleep_record_upload_protobuf, args, kwargs);
  if (!bound) return nullptr;
  // Takes the only bound argument by index; an encoder error string becomes ValueError.
  auto bytes = record::encode_sleep_record_upload_protobuf(std::get<0>(*bound));
  if (!bytes) return value_error(bytes.error());
  return bytes_of(*bytes);
}

PyObject* decode_sleep_record_upload_protobuf(PyObject*, PyObject* args, PyObject* kwargs) {
  auto bound = decl::bind(decl::decode_sleep_record_upload_protobuf, args, kwargs);
  if (!bound) return nullptr;
  // Reads the bytes through the bound argument's view and returns the JSON as a str, or raises
  // ValueError with the decoder's error.
  auto json = record::decode_sleep_record_upload_protobuf(std::get<0>(*bound).view);
  if (!json) return value_error(json.error());
  return text(*json).release();
}

PyObject* sanitize_record_sn(PyObject*, PyObject* args, PyObject* kwargs) {
  auto bound = decl::bind(decl::sanitize_record_sn, args, kwargs);
  if (!bound) return nullptr;
  return text(record::sanitize_record_sn(std::get<0>(*bound))).release();
}

PyObject* record_identity_key(PyObject*, PyObject* args, PyObject* kwargs) {
  auto bound = decl::bind(decl::record_identity_key, args, kwargs);
  if (!bound) return nullptr;
  const auto& [start_time, record_id] = *bound;
  return text(record::record_identity_key(start_time, record_id)).release();
}

PyObject* record_file_key(PyObject*, PyObject* args, PyObject* kwargs) {
  auto bound = decl::bind(decl::record_file_key, args, kwargs);
  if (!bound) return nullptr;
  const auto& [device_sn, start_time, record_id, gzip] = *bound;
  return text(record::record_file_key(device_sn, start_time, record_id, gzip)).release();
}

PyObject* record_filter_l1_pending(PyObject*, PyObject* args, PyObject* kwargs) {
  auto bound = decl::bind(decl::record_filter_l1_pending, args, kwargs);
  if (!bound) return nullptr;
  const auto& [summaries, uploaded_keys, force_sync] = *bound;
  // Filtering belongs to the record component; here the pending summaries are turned back into
  // tuples, in the order they are returned.
  const auto pending = record::record_filter_l1_pending(summaries.items, uploaded_keys, force_sync);
  // The list is created at full length and each slot is filled by index. If a tuple fails, Ref
  // releases the partly filled list, whose unfilled slots are null.
  Ref list = Ref::steal(PyList_New(static_cast<Py_ssize_t>(pending.size())));
  if (!list) return nullptr;
  for (std::size_t i = 0; i < pending.size(); ++i) {
    Ref item = summary_tuple(pending[i]);
    if (!item) return nullptr;
    PyList_SetItem(list.get(), static_cast<Py_ssize_t>(i), item.release());  // steals
  }
  return list.release();
}

PyObject* record_resolve_l2_uploaded_keys(PyObject*, PyObject* args, PyObject* kwargs) {
  auto bound = decl::bind(decl::record_resolve_l2_uploaded_keys, args, kwargs);
  if (!bound) return nullptr;
  const auto& [candidates, uploaded] = *bound;
  // Both inputs are summary lists. The result is a list of str keys, built slot by slot like the
  // list above.
  const auto keys = record::record_resolve_l2_uploaded_keys(candidates.items, uploaded.items);
  Ref list = Ref::steal(PyList_New(static_cast<Py_ssize_t>(keys.size())));
  if (!list) return nullptr;
  for (std::size_t i = 0; i < keys.size(); ++i) {
    Ref item = text(keys[i]);
    if (!item) return nullptr;
    PyList_SetItem(list.get(), static_cast<Py_ssize_t>(i), item.release());
  }
  return list.release();
}

PyObject* record_final_state(PyObject*, PyObject* args, PyObject* kwargs) {
  auto bound = decl::bind(decl::record_final_state, args, kwargs);
  if (!bound) return nullptr;
  const auto& [synced, failed, skipped, aborted] = *bound;
  // record_final_state reduces the four bound values to one state, and display_name gives the text
  // that is returned as a str.
  return text(record::display_name(record::record_final_state(synced, failed, skipped, aborted)))
      .release();
}

}  // namespace solvane::py::functions

namespace solvane::py {

// Converter for the Summaries argument kind. A str is refused even though it is a sequence, so a
// string is never split into characters. Earlier items are cleared first, so on failure out may
// hold a partial list.
bool convert(PyObject* o, Summaries& out) {
  if (PyUnicode_Check(o) || !PySequence_Check(o)) {
    return functions::type_error(
        fmt::format("expected a sequence of record summaries, got {}", type_name(o)));
  }
  const Py_ssize_t size = PySequence_Size(o);
  // PySequence_Size returns -1 when the length cannot be read.
  if (size < 0) return false;
  out.items.clear();
  out.items.reserve(static_cast<std::size_t>(size));
  for (Py_ssize_t i = 0; i < size; ++i) {
    Ref item = Ref::steal(PySequence_GetItem(o, i));
    // emplace_back adds a default summary that convert_summary fills in place. PySequence_GetItem
    // gives a new reference, which Ref::steal owns.
    if (!item || !functions::convert_summary(item.get(), out.items.emplace_back())) return false;
  }
  return true;
}

}  // namespace solvane::py
