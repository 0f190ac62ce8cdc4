// The object-store functions: configuration, secret scrambling, uploads and
// the listing. Uploads and listings run on the shared task runtime.
#include <optional>
#include <string>
#include <variant>

#include "binding/args.hpp"
#include "binding/bridge.hpp"
#include "binding/errors.hpp"
#include "binding/ref.hpp"
#include "module/declarations.hpp"
#include "module/functions.hpp"
#include "solvane/upload/oss_client.hpp"
#include "solvane/upload/secret_scramble.hpp"

namespace solvane::py::functions {
namespace {

// Adapts an upload coroutine to the bridge. It awaits the upload, wraps an error in
// bridge::Failure, and otherwise yields the URL result as the operation's value.
bridge::Operation url_operation(asio::awaitable<upload::UrlResult> op) {
  auto result = co_await std::move(op);
  if (!result) co_return std::unexpected(bridge::Error(bridge::Failure{std::move(result.error())}));
  co_return bridge::Value(std::move(*result));
}

// The same adaptation for listings, except that the value is rebuilt as bridge::ObjectEntry rows
// of key, size and last_modified, moving each key and timestamp out of the result.
bridge::Operation list_operation(asio::awaitable<upload::ListResult> op) {
  auto result = co_await std::move(op);
  if (!result) co_return std::unexpected(bridge::Error(bridge::Failure{std::move(result.error())}));
  std::vector<bridge::ObjectEntry> entries;
  // Reserving the result's size up front means the loop never reallocates.
  entries.reserve(result->size());
  for (auto& object : *result) {
    entries.emplace_back(std::move(object.key), object.size, std::move(object.last_modified));
  }
  co_return bridge::Value(std::move(entries));
}

PyObject* return_text(const std::string& value) { return text(value).release(); }

}  // namespace

// Parses and applies the uploader configuration synchronously. A JSON read error becomes
// ValueError with its text, and any other error is read as a ClientFailure and raised as an
// internal fault.
PyObject* init_oss_uploader(PyObject*, PyObject* args, PyObject* kwargs) {
  auto bound = decl::bind(decl::init_oss_uploader, args, kwargs);
  if (!bound) return nullptr;
  const auto& [config_json] = *bound;
  auto done = upload::init_oss_uploader(config_json);
  if (!done) {
    if (const auto* json = std::get_if<proto::json::ReadError>(&done.error())) {
      Ref message = text(json->to_string());
      if (message) PyErr_SetObject(PyExc_ValueError, message.get());
      return nullptr;
    }
    return raise_internal_fault("Failed to create HTTP client: " +
                                std::get<upload::ClientFailure>(done.error()).text);
  }
  Py_RETURN_NONE;
}

PyObject* encrypt_oss_secret(PyObject*, PyObject* args, PyObject* kwargs) {
  auto bound = decl::bind(decl::encrypt_oss_secret, args, kwargs);
  if (!bound) return nullptr;
  const auto& [secret] = *bound;
  // Both directions use the same scramble_key, so decrypt_oss_secret is the inverse of
  // encrypt_oss_secret.
  return return_text(upload::scramble_secret(secret, upload::scramble_key()));
}

PyObject* decrypt_oss_secret(PyObject*, PyObject* args, PyObject* kwargs) {
  auto bound = decl::bind(decl::decrypt_oss_secret, args, kwargs);
  if (!bound) return nullptr;
  const auto& [secret] = *bound;
  return return_text(upload::unscramble_secret(secret, upload::scramble_key()));
}

PyObject* upload_sleep_record_to_oss(PyObject*, PyObject* args, PyObject* kwargs) {
  auto bound = decl::bind(decl::upload_sleep_record_to_oss, args, kwargs);
  if (!bound) return nullptr;
  // The bindings are non-const so the strings can be moved into the coroutine, which outlives this
  // call.
  auto& [local_file_path, oss_target_path, custom_filename] = *bound;
  // bridge::start returns the caller's awaitable handle without waiting; the upload itself runs on
  // the task runtime.
  return bridge::start(url_operation(upload::upload_sleep_record(
      std::move(local_file_path), std::move(oss_target_path), std::move(custom_filename))));
}

PyObject* upload_file_to_oss(PyObject*, PyObject* args, PyObject* kwargs) {
  auto bound = decl::bind(decl::upload_file_to_oss, args, kwargs);
  if (!bound) return nullptr;
  // compress_threshold is passed through to upload_file unchanged.
  auto& [local_file_path, oss_path, compress_threshold] = *bound;
  return bridge::start(url_operation(
      upload::upload_file(std::move(local_file_path), std::move(oss_path), compress_threshold)));
}

PyObject* list_oss_objects(PyObject*, PyObject* args, PyObject* kwargs) {
  auto bound = decl::bind(decl::list_oss_objects, args, kwargs);
  if (!bound) return nullptr;
  auto& [prefix, suffixes, max_keys] = *bound;
  // prefix and suffixes are moved into the listing coroutine; max_keys is copied.
  return bridge::start(
      list_operation(upload::list_objects(std::move(prefix), std::move(suffixes), max_keys)));
}

}  // namespace solvane::py::functions
