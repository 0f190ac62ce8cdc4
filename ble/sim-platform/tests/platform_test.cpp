#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <mutex>
#include <thread>

#include "solvane/sim_platform/control.hpp"

namespace solvane::sim_platform {
namespace {

using namespace std::chrono_literals;

const Guid kService{0x4DE5A20C, 1, 0xAE19, {0xBF, 0x63, 2, 0x42, 0xAC, 0x13, 0, 2}};
const Guid kChar{0x4DE5A20C, 2, 0xAE19, {0xBF, 0x63, 2, 0x42, 0xAC, 0x13, 0, 2}};

// Waits for an operation's outcome; the handler runs on a platform thread.
template <class T>
Result<T> wait(const Result<AsyncOperation<T>>& op) {
  EXPECT_TRUE(op.has_value());
  auto promise = std::make_shared<std::promise<Result<T>>>();
  auto future = promise->get_future();
  const auto caller = std::this_thread::get_id();
  op->completed([promise, caller](Result<T> r) {
    EXPECT_NE(std::this_thread::get_id(), caller) << "completions run on platform threads";
    promise->set_value(std::move(r));
  });
  EXPECT_EQ(future.wait_for(20s), std::future_status::ready);
  return future.get();
}

struct Rig {
  Platform platform;
  std::shared_ptr<SimDevice> device =
      platform.add_device({.address = 0x0A1B2C3D4E5F,
                           .name = "Band",
                           .services = {{kService, {{kChar, 0x1A, {}, {9}}}}}});

  std::shared_ptr<GattCharacteristic> characteristic() {
    auto device_object =
        *wait(platform.statics().device_from_bluetooth_address_async(0x0A1B2C3D4E5F));
    auto services = *wait(device_object->get_gatt_services_async(BluetoothCacheMode::Cached));
    auto service = (*services->services())[0];
    auto chars = *wait(service->get_characteristics_async(BluetoothCacheMode::Cached));
    keep = device_object;
    return (*chars->characteristics())[0];
  }
  std::shared_ptr<BluetoothLEDevice> keep;
};

TEST(SimPlatform, FaultsApplyTheirNumberOfTimesThenTheDeviceAnswers) {
  Rig rig;
  auto c = rig.characteristic();
  rig.device->set_fault(Operation::Read,
                        {.status = GattCommunicationStatus::AccessDenied, .times = 1});
  EXPECT_EQ(*(*wait(c->read_value_async(BluetoothCacheMode::Uncached)))->status(),
            GattCommunicationStatus::AccessDenied);
  auto ok = *wait(c->read_value_async(BluetoothCacheMode::Uncached));
  EXPECT_EQ(*ok->status(), GattCommunicationStatus::Success);
  auto reader = *DataReader::from_buffer(*ok->value());
  std::uint8_t byte = 0;
  ASSERT_TRUE(reader.read_bytes({&byte, 1}).has_value());
  EXPECT_EQ(byte, 9);
  EXPECT_FALSE(reader.read_bytes({&byte, 1}).has_value()) << "reading past the end fails";

  rig.device->set_fault(Operation::Write, {.call_error = PlatformError{1, "no"}, .times = 1});
  EXPECT_EQ(c->write_value_with_option_async(Buffer({1}), GattWriteOption::WriteWithResponse)
                .error()
                .message,
            "no");
}

TEST(SimPlatform, HeldOperationsWaitForReleaseOrLinkLoss) {
  Rig rig;
  auto c = rig.characteristic();
  std::vector<WrittenValue> written;
  rig.device->set_write_handler([&](const WrittenValue& v) { written.push_back(v); });
  rig.device->set_fault(Operation::Write, {.hold = true});
  auto first = c->write_value_with_option_async(Buffer({1}), GattWriteOption::WriteWithoutResponse);
  auto second = c->write_value_with_option_async(Buffer({2}), GattWriteOption::WriteWithResponse);
  EXPECT_EQ(rig.device->held(), 2u);
  rig.device->release_held();
  EXPECT_EQ(*wait(first), GattCommunicationStatus::Success);
  EXPECT_EQ(*wait(second), GattCommunicationStatus::Success);
  ASSERT_EQ(written.size(), 2u);
  EXPECT_EQ(written[0].value, Bytes{1});
  EXPECT_EQ(written[0].option, GattWriteOption::WriteWithoutResponse);
  EXPECT_EQ(written[1].value, Bytes{2});

  auto lost = c->write_value_with_option_async(Buffer({3}), GattWriteOption::WriteWithResponse);
  rig.device->drop_link();
  EXPECT_EQ(*wait(lost), GattCommunicationStatus::Unreachable);
  EXPECT_EQ(written.size(), 2u);
}

TEST(SimPlatform, PairingDemandAndNotifications) {
  Rig rig;
  auto c = rig.characteristic();
  rig.device->require_pairing(true);
  auto refused =
      wait(c->write_client_characteristic_configuration_descriptor_async(CccdValue::Notify));
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().code, kInsufficientEncryption);
  auto info = *rig.keep->device_information();
  auto pairing = *info->pairing();
  EXPECT_FALSE(*pairing->is_paired());
  EXPECT_EQ(*(*wait(pairing->pair_async()))->status(), 0);
  EXPECT_TRUE(*pairing->is_paired());

  std::promise<Bytes> got;
  auto token = c->add_value_changed([&](const auto&, const GattValueChangedEventArgs* args) {
    auto reader = *DataReader::from_buffer(*args->characteristic_value());
    Bytes bytes(reader.unconsumed_buffer_length());
    (void)reader.read_bytes(bytes);
    got.set_value(bytes);
    return Status{};
  });
  ASSERT_TRUE(token.has_value());
  EXPECT_EQ(rig.device->notify(kChar, {5}), 0u) << "not enabled by the client yet";
  EXPECT_EQ(*wait(c->write_client_characteristic_configuration_descriptor_async(CccdValue::Notify)),
            GattCommunicationStatus::Success);
  EXPECT_EQ(rig.device->cccd(kChar), 1);
  EXPECT_EQ(rig.device->notify(kChar, {5, 6}), 1u);
  EXPECT_EQ(got.get_future().get(), (Bytes{5, 6}));
  ASSERT_TRUE(c->remove_value_changed(*token).has_value());
  EXPECT_EQ(rig.device->value_changed_handlers(kChar), 0u);
}

TEST(SimPlatform, LinkFollowsTheDeviceObjects) {
  Rig rig;
  auto c = rig.characteristic();
  EXPECT_FALSE(rig.device->linked()) << "cached queries do not connect";
  (void)wait(c->read_value_async(BluetoothCacheMode::Uncached));
  EXPECT_TRUE(rig.device->linked());
  std::promise<ConnectionStatus> reported;
  std::once_flag once;
  ASSERT_TRUE(rig.keep
                  ->add_connection_status_changed([&](const auto& sender) {
                    std::call_once(once, [&] { reported.set_value(*sender->connection_status()); });
                    return Status{};
                  })
                  .has_value());
  rig.device->drop_link();
  EXPECT_EQ(reported.get_future().get(), ConnectionStatus::Disconnected);
  (void)wait(c->read_value_async(BluetoothCacheMode::Uncached));
  EXPECT_TRUE(rig.device->linked());
  ASSERT_TRUE(rig.keep->close().has_value());
  EXPECT_FALSE(rig.device->linked()) << "no object holds the device";
  EXPECT_EQ(*wait(rig.platform.statics().device_from_bluetooth_address_async(1)), nullptr);
}

}  // namespace
}  // namespace solvane::sim_platform
