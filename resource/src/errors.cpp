/*
 * Turns each kind of audio resource error into the text Python sees. message() visits the variant
 * with one generic lambda, whose if-constexpr chain gives a fixed or formatted sentence for each
 * alternative. Request errors and frames too large to build pass on the wrapped error's own
 * message.
 */
#include "solvane/resource/errors.hpp"

#include <fmt/format.h>

#include <type_traits>

namespace solvane::resource {

std::string AudioUploadError::message() const {
  // The last branch ends in a static_assert, so an alternative added to the variant without its
  // own branch stops compilation rather than falling into the RequestTooLarge text.
  return std::visit(
      [](const auto& e) -> std::string {
        using E = std::decay_t<decltype(e)>;
        if constexpr (std::is_same_v<E, Request>) {
          return e.error.message();
        } else if constexpr (std::is_same_v<E, UploadAlreadyActive>) {
          return fmt::format("another audio upload is already active for device {}", e.device_id);
        } else if constexpr (std::is_same_v<E, EmptyFile>) {
          return "audio resource file cannot be empty";
        } else if constexpr (std::is_same_v<E, FileTooLarge>) {
          return "audio resource file exceeds the protocol uint32 size limit";
        } else if constexpr (std::is_same_v<E, InvalidResourceType>) {
          return "invalid audio resource type";
        } else if constexpr (std::is_same_v<E, InvalidPageSize>) {
          // For example, page size 7 gives "invalid audio resource page size 7; expected 1 through
          // 4".
          return fmt::format("invalid audio resource page size {}; expected 1 through 4",
                             e.page_size);
        } else if constexpr (std::is_same_v<E, MissingResponse>) {
          return "device returned no audio resource response";
        } else if constexpr (std::is_same_v<E, InvalidCatalogMetadata>) {
          return fmt::format("device returned invalid audio catalog metadata: {}", e.detail);
        } else if constexpr (std::is_same_v<E, UnexpectedTransferState>) {
          return fmt::format("device returned unexpected audio transfer state {}", e.detail);
        } else if constexpr (std::is_same_v<E, TransferFailed>) {
          return "device reported audio transfer failure";
        } else if constexpr (std::is_same_v<E, OffsetBeyondFile>) {
          return fmt::format("audio upload offset {} exceeds file size {}", e.offset, e.file_size);
        } else if constexpr (std::is_same_v<E, RetransmitLimit>) {
          return "device repeatedly requested audio retransmission";
        } else if constexpr (std::is_same_v<E, UploadTimedOut>) {
          return "audio upload timed out";
        } else if constexpr (std::is_same_v<E, UploadCancelled>) {
          return "audio upload was cancelled";
        } else if constexpr (std::is_same_v<E, BleWriteFailed>) {
          // The stored text is already the write error's display text, so it is only prefixed
          // here.
          return fmt::format("BLE write failed: {}", e.error);
        } else {
          static_assert(std::is_same_v<E, RequestTooLarge>);
          return e.error.message();
        }
      },
      kind);
}

}  // namespace solvane::resource
