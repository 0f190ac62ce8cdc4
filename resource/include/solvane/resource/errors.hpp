// The one error of the audio resource operations, and the device's transfer
// states and resource commands.
#pragma once

#include <cstdint>
#include <expected>
#include <string>
#include <variant>

#include "solvane/engine/msg_builder.hpp"
#include "solvane/engine/request_manager.hpp"
#include "solvane/proto/messages.hpp"

namespace solvane::resource {

struct AudioUploadError {
  struct Request {
    engine::RequestError error;
  };
  struct UploadAlreadyActive {
    std::string device_id;
  };
  struct EmptyFile {};
  struct FileTooLarge {};
  struct InvalidResourceType {};
  struct InvalidPageSize {
    std::uint32_t page_size;
  };
  struct MissingResponse {};
  struct InvalidCatalogMetadata {
    std::string detail;
  };
  struct UnexpectedTransferState {
    std::string detail;  // a state name, or what went wrong
  };
  struct TransferFailed {};
  struct OffsetBeyondFile {
    std::uint64_t offset;
    std::uint64_t file_size;
  };
  struct RetransmitLimit {};
  struct UploadTimedOut {};
  struct UploadCancelled {};
  struct BleWriteFailed {
    std::string error;  // the write error's display text
  };
  // A request that cannot be framed (a long display name, a huge chunk):
  // refused before anything is written, with the frame builder's text.
  struct RequestTooLarge {
    engine::PayloadTooLarge error;
  };
  std::variant<Request, UploadAlreadyActive, EmptyFile, FileTooLarge, InvalidResourceType,
               InvalidPageSize, MissingResponse, InvalidCatalogMetadata, UnexpectedTransferState,
               TransferFailed, OffsetBeyondFile, RetransmitLimit, UploadTimedOut, UploadCancelled,
               BleWriteFailed, RequestTooLarge>
      kind;

  std::string message() const;  // the display text that reaches Python
};

template <class T>
using AudioResult = std::expected<T, AudioUploadError>;

// What an operation that Python awaits resolves to: its JSON text, or the
// text of its RuntimeError.
using TextResult = std::expected<std::string, std::string>;

// The schema's ResourceTransferState and ResourceCmd values, by the short
// names the operations use (state::READY, cmd::UPLOAD_START).
using state = proto::ResourceTransferState;
using cmd = proto::ResourceCmd;

}  // namespace solvane::resource
