/*
 * Turns platform failures into the backend's errors and texts, converts GUIDs and UUIDs byte for
 * byte, copies platform buffers into byte vectors, and pairs a device when a GATT call asks for
 * it. platform_display feeds needs_pairing, which matches either a known code or words in the
 * text. auto_pair walks from device information to its pairing object and treats a failed getter
 * and an empty object alike. Only then does it start pairing, await the result and wait out the
 * settle delay. auto_pair_for_characteristic reaches the device through the characteristic's
 * service and hands off to auto_pair.
 */
#include "winrt/utils.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cctype>

#include "api/debug_text.hpp"
#include "solvane/log/log.hpp"
#include "solvane/runtime/runtime.hpp"

namespace solvane::gattway {
namespace {
constexpr const char* kTarget = "gattway::winrt::utils";
}

std::string platform_debug(const platform::PlatformError& error) {
  // The doubled braces are fmt escapes for literal braces. The code is cast to unsigned so that a
  // negative HRESULT prints as eight hex digits, for example -2147467259 prints as 0x80004005.
  return fmt::format("Error {{ code: HRESULT(0x{:08X}), message: {} }}",
                     static_cast<std::uint32_t>(error.code), quoted(error.message));
}

std::string platform_display(const platform::PlatformError& error) {
  const auto code = fmt::format("0x{:08X}", static_cast<std::uint32_t>(error.code));
  // For example, message "no" with code 0x80004005 gives "no (0x80004005)", and an empty message
  // gives "0x80004005" alone.
  return error.message.empty() ? code : error.message + " (" + code + ")";
}

Error platform_failure(const platform::PlatformError& error) {
  return Error::other(platform_debug(error));
}

// Code zero with no message; the getter chains below swap a successful but null result for this,
// so one error branch handles both cases.
platform::PlatformError no_object() { return platform::PlatformError{0, ""}; }

std::string object_debug(const char* class_name, const void* object) {
  return fmt::format("{}(IUnknown({}))", class_name, object);
}

Result<void> gattcomm_to_result(platform::GattCommunicationStatus status) {
  // Each named status maps to its own error kind, and Success maps to an empty result.
  switch (status) {
    case platform::GattCommunicationStatus::Success: return {};
    case platform::GattCommunicationStatus::Unreachable:
      return std::unexpected(Error(Error::Kind::NotConnected));
    case platform::GattCommunicationStatus::ProtocolError:
      return std::unexpected(Error::not_supported("ProtocolError"));
    case platform::GattCommunicationStatus::AccessDenied:
      return std::unexpected(Error(Error::Kind::PermissionDenied));
  }
  // Reached only for a status value outside the four named cases.
  return std::unexpected(Error::other("Communication Error:"));
}

std::string status_text(platform::GattCommunicationStatus status) {
  return fmt::format("GattCommunicationStatus({})", static_cast<std::int32_t>(status));
}

Uuid guid_to_uuid(const platform::Guid& guid) {
  // The reverse of uuid_to_guid: the GUID's text form is the UUID's, with
  // data1..data3 written big-endian.
  Uuid u;
  auto& b = u.bytes;
  // For example, data1 0x12345678 becomes bytes 12 34 56 78, and data2 and data3 follow the same
  // high-byte-first order. data4 is copied unchanged into bytes 8 to 15.
  b[0] = static_cast<std::uint8_t>(guid.data1 >> 24);
  b[1] = static_cast<std::uint8_t>(guid.data1 >> 16);
  b[2] = static_cast<std::uint8_t>(guid.data1 >> 8);
  b[3] = static_cast<std::uint8_t>(guid.data1);
  b[4] = static_cast<std::uint8_t>(guid.data2 >> 8);
  b[5] = static_cast<std::uint8_t>(guid.data2);
  b[6] = static_cast<std::uint8_t>(guid.data3 >> 8);
  b[7] = static_cast<std::uint8_t>(guid.data3);
  std::copy(guid.data4.begin(), guid.data4.end(), b.begin() + 8);
  return u;
}

platform::Guid uuid_to_guid(const Uuid& uuid) {
  const auto& b = uuid.bytes;
  platform::Guid g;
  // Widening to uint32 before shifting keeps b[0] << 24 from overflowing the int that a uint8_t
  // would otherwise be promoted to. The 16-bit fields below fit in int without widening.
  g.data1 = std::uint32_t{b[0]} << 24 | std::uint32_t{b[1]} << 16 | std::uint32_t{b[2]} << 8 | b[3];
  g.data2 = static_cast<std::uint16_t>(b[4] << 8 | b[5]);
  g.data3 = static_cast<std::uint16_t>(b[6] << 8 | b[7]);
  std::copy(b.begin() + 8, b.end(), g.data4.begin());
  return g;
}

std::vector<platform::Guid> uuids_to_guids(const std::vector<Uuid>& uuids) {
  std::vector<platform::Guid> out;
  out.reserve(uuids.size());
  for (const auto& u : uuids) out.push_back(uuid_to_guid(u));
  return out;
}

platform::Result<Bytes> buffer_to_bytes(const platform::Buffer& buffer) {
  auto reader = platform::DataReader::from_buffer(buffer);
  // A reader that cannot be created passes the platform error through unchanged.
  if (!reader) return std::unexpected(reader.error());
  // The vector is sized to the unconsumed length so that one read_bytes call covers the whole
  // buffer; an empty buffer gives an empty vector.
  Bytes bytes(reader->unconsumed_buffer_length());
  if (auto read = reader->read_bytes(bytes); !read) return std::unexpected(read.error());
  return bytes;
}

bool needs_pairing(const platform::PlatformError& error) {
  const auto code = static_cast<std::uint32_t>(error.code);
  // Two specific codes count as a pairing request without looking at the text.
  if (code == 0x80650009u || code == 0x8065000Fu) return true;
  // Platform texts are ASCII in the cases that matter; lower-casing bytes
  // leaves other UTF-8 sequences intact.
  std::string text = platform_display(error);
  // The text is lower-cased so that words in any case match. It includes the hex code in
  // parentheses, which does not affect the word search.
  std::transform(text.begin(), text.end(), text.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return text.find("encryption") != std::string::npos ||
         text.find("insufficient") != std::string::npos;
}

asio::awaitable<Result<void>> auto_pair(std::shared_ptr<platform::BluetoothLEDevice> device,
                                        Timing timing) {
  // Each getter can fail or can succeed with a null object; the null case becomes a no_object
  // error so the check below covers both.
  auto info = device->device_information();
  if (info && !*info) info = std::unexpected(no_object());
  if (!info) {
    co_return std::unexpected(
        Error::other("Failed to get DeviceInformation: " + platform_debug(info.error())));
  }
  auto pairing = (*info)->pairing();
  if (pairing && !*pairing) pairing = std::unexpected(no_object());
  if (!pairing) {
    co_return std::unexpected(
        Error::other("Failed to get DeviceInformationPairing: " + platform_debug(pairing.error())));
  }
  // An unreadable flag counts as not paired: pairing a paired device is harmless.
  if (auto paired = (*pairing)->is_paired(); paired && *paired) {
    SOLVANE_LOG(log::Level::Info, kTarget, "Device is already paired.");
    co_return Result<void>{};
  }
  SOLVANE_LOG(log::Level::Info, kTarget, "Device is not paired. Initiating pairing...");
  auto op = (*pairing)->pair_async();
  if (!op) {
    co_return std::unexpected(Error::other("PairAsync call failed: " + platform_debug(op.error())));
  }
  // May suspend until a platform thread completes the pairing operation; the outcome can still be
  // a failure or a null result.
  auto result = co_await await_op(*op);
  if (result && !*result) result = std::unexpected(no_object());
  if (!result) {
    co_return std::unexpected(
        Error::other("PairAsync operation failed: " + platform_debug(result.error())));
  }
  auto status = (*result)->status();
  if (!status) {
    co_return std::unexpected(
        Error::other("Failed to get PairingStatus: " + platform_debug(status.error())));
  }
  const auto status_text = fmt::format("DevicePairingResultStatus({})", *status);
  SOLVANE_LOG(log::Level::Info, kTarget, "Pairing completed with status: {}", status_text);
  // Only status values 0 and 3 count as success; any other value fails, with its number in the
  // text.
  if (*status != 0 && *status != 3) {
    co_return std::unexpected(Error::other("Pairing failed: " + status_text));
  }
  // The delay applies only after a pairing attempt; an already-paired device returns earlier
  // without waiting.
  co_await runtime::sleep_for(timing.pairing_settle_delay);
  co_return Result<void>{};
}

asio::awaitable<Result<void>> auto_pair_for_characteristic(
    std::shared_ptr<platform::GattCharacteristic> characteristic, Timing timing) {
  // Walks from the characteristic to its service and then to its device, treating a null at either
  // step as a failure, then delegates to auto_pair.
  auto service = characteristic->service();
  if (service && !*service) service = std::unexpected(no_object());
  if (!service) {
    co_return std::unexpected(
        Error::other("Failed to get Service: " + platform_debug(service.error())));
  }
  auto device = (*service)->device();
  if (device && !*device) device = std::unexpected(no_object());
  if (!device) {
    co_return std::unexpected(
        Error::other("Failed to get Device: " + platform_debug(device.error())));
  }
  co_return co_await auto_pair(*device, timing);
}

}  // namespace solvane::gattway
