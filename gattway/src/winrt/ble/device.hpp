// The platform objects of one connection, and what discovery keeps of a
// device's services, characteristics and descriptors.
#pragma once

#include <map>
#include <memory>
#include <optional>
#include <vector>

#include "api/uuid.hpp"
#include "solvane/simbt/platform.hpp"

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

  std::shared_ptr<simbt::BluetoothLEDevice> device;
  std::shared_ptr<simbt::GattSession> session;
  std::optional<simbt::EventToken> connection_status_token;
  std::optional<simbt::EventToken> max_pdu_size_token;
  // The services of the last successful service query, in the platform's order.
  std::vector<std::shared_ptr<simbt::GattDeviceService>> services;
};

struct BLEDescriptor {
  std::shared_ptr<simbt::GattCharacteristic> characteristic;
  std::shared_ptr<simbt::GattDescriptor> descriptor;
};

// Ends its value-changed registration when dropped; that is the only way a
// subscription ends.
class BLECharacteristic {
 public:
  explicit BLECharacteristic(std::shared_ptr<simbt::GattCharacteristic> c)
      : characteristic(std::move(c)) {}
  BLECharacteristic(BLECharacteristic&& other) noexcept
      : characteristic(std::move(other.characteristic)),
        notify_token(std::exchange(other.notify_token, std::nullopt)),
        descriptors(std::move(other.descriptors)) {}
  BLECharacteristic& operator=(BLECharacteristic&&) = delete;
  ~BLECharacteristic();

  std::shared_ptr<simbt::GattCharacteristic> characteristic;
  std::optional<simbt::EventToken> notify_token;
  std::map<Uuid, BLEDescriptor> descriptors;
};

struct BLEService {
  Uuid uuid;
  std::map<Uuid, BLECharacteristic> characteristics;
};

}  // namespace solvane::gattway
