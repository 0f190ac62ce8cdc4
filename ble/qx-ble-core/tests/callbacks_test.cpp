#include "solvane/qx_ble_core/callbacks.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <stdexcept>
#include <string>
#include <thread>

using solvane::qx_ble_core::CallbackSlot;

TEST(CallbackSlot, EmptySlotDropsAndReplacementOnlyAffectsLaterDeliveries) {
  CallbackSlot<std::string, int> slot;
  EXPECT_FALSE(slot.fire("a", 1));
  std::string seen;
  slot.replace([&](std::string id, int n) { seen += id + std::to_string(n) + ";"; });
  EXPECT_TRUE(slot.is_set());
  EXPECT_TRUE(slot.fire("a", 1));
  slot.replace([&](std::string, int) { seen += "second;"; });
  slot.fire("b", 2);
  slot.empty();
  EXPECT_FALSE(slot.fire("c", 3));
  EXPECT_EQ(seen, "a1;second;");
}

// A callable that replaces its own slot must not deadlock, and it finishes
// its delivery although the slot no longer holds it.
TEST(CallbackSlot, CallableMayReplaceItsOwnSlotAndThrowWithoutHarm) {
  CallbackSlot<int> slot;
  int first_calls = 0, second_calls = 0;
  slot.replace([&](int) {
    ++first_calls;
    slot.replace([&](int) {
      ++second_calls;
      throw std::runtime_error("callable failed");
    });
  });
  slot.fire(1);
  slot.fire(2);
  slot.fire(3);
  EXPECT_EQ(first_calls, 1);
  EXPECT_EQ(second_calls, 2);
}

// A setter on another thread is not held up by a delivery in progress.
TEST(CallbackSlot, SetterDoesNotWaitForARunningDelivery) {
  CallbackSlot<int> slot;
  std::atomic<bool> inside{false}, release{false};
  slot.replace([&](int) {
    inside = true;
    while (!release) std::this_thread::yield();
  });
  std::thread deliverer([&] { slot.fire(1); });
  while (!inside) std::this_thread::yield();
  slot.replace([](int) {});  // would deadlock if the delivery held the lock
  release = true;
  deliverer.join();
}

TEST(BatteryLevelCallback, ReceivesTheAddressTextAndTheLevelAsGiven) {
  std::string id;
  int level = -1;
  solvane::qx_ble_core::BATTERY_LEVEL_CALLBACK().replace([&](std::string i, std::uint8_t l) {
    id = std::move(i);
    level = l;
  });
  solvane::qx_ble_core::run_battery_level_callback({{0x0A, 0x1B, 0x2C, 0x3D, 0x4E, 0x5F}}, 250);
  EXPECT_EQ(id, "0A:1B:2C:3D:4E:5F");
  EXPECT_EQ(level, 250);
  // Slots of one type are still separate slots.
  EXPECT_FALSE(solvane::qx_ble_core::CONNECTION_STATE_CALLBACK().is_set());
  solvane::qx_ble_core::BATTERY_LEVEL_CALLBACK().empty();
}
