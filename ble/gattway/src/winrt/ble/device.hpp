// The platform objects of one connection, and what discovery keeps of a
// device's services, characteristics and descriptors.
#pragma once

#include <map>
#include <memory>
#include <optional>
#include <vector>

#include "solvane/gattway/platform.hpp"
#include "solvane/gattway/uuid.hpp"

namespace solvane::gattway {

// A connected device: undone when dropped (handler registrations removed,
// services and device closed), so at most one pair of connection handlers
// is live per peripheral.
class BLEConnection {
 public:
  BLEConnection() = default;
  BLEConnection(const BLEConnection&) = delete;
  BLEConnection& operator=(const BLEConnection&) = delete;
  ~BLEConnection();

  std::shared_ptr<platform::BluetoothLEDevice> device;
  std::shared_ptr<platform::GattSession> session;
  std::optional<platform::EventToken> connection_status_token;
  std::optional<platform::EventToken> max_pdu_size_token;
  // The services of the last successful service query, in the platform's order.
  std::vector<std::shared_ptr<platform::GattDeviceService>> services;
};

struct BLEDescriptor {
  std::shared_ptr<platform::GattCharacteristic> characteristic;
  std::shared_ptr<platform::GattDescriptor> descriptor;
};

// Ends its value-changed registration when dropped; that is the only way a
// subscription ends.
class BLECharacteristic {
 public:
  explicit BLECharacteristic(std::shared_ptr<platform::GattCharacteristic> c)
      : characteristic(std::move(c)) {}
  BLECharacteristic(BLECharacteristic&& other) noexcept
      : characteristic(std::move(other.characteristic)),
        notify_token(std::exchange(other.notify_token, std::nullopt)),
        descriptors(std::move(other.descriptors)) {}
  BLECharacteristic& operator=(BLECharacteristic&&) = delete;
  ~BLECharacteristic();

  std::shared_ptr<platform::GattCharacteristic> characteristic;
  std::optional<platform::EventToken> notify_token;
  std::map<Uuid, BLEDescriptor> descriptors;
};

struct BLEService {
  Uuid uuid;
  std::map<Uuid, BLECharacteristic> characteristics;
};

}  // namespace solvane::gattway
