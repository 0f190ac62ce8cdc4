// The main of the test programs: runs the tests, then stops the task
// runtime before static objects are destroyed, so that no handler (a task
// cancelled by the last test, a timer) runs among destroyed ones while the
// program exits.
#include <gtest/gtest.h>

#include <chrono>

#include "solvane/runtime/runtime.hpp"

int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  const int failed = RUN_ALL_TESTS();
  solvane::runtime::stop_for_exit(std::chrono::seconds(2));
  return failed;
}
