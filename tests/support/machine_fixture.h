// A fresh virtual PC on the manual clock for each test.
#pragma once
#include <gtest/gtest.h>

#include "pc/machine.h"

namespace testing_pc {

// The DOS clock of every test machine starts at this local time, so no text with
// the date or the hour depends on when or where the tests run.
constexpr pc::wall_time TEST_START{2026, 12, 22, 10, 30, 0};

// The manual clock, started at TEST_START (or at another given moment).
inline pc::machine_options test_machine(const pc::wall_time& start = TEST_START) {
  pc::machine_options o;
  o.manual_clock = true;
  o.start = start;
  return o;
}

class MachineTest : public ::testing::Test {
 protected:
  void SetUp() override { pc::machine_boot(test_machine()); }
  void TearDown() override { pc::machine_shutdown(); }
};

}  // namespace testing_pc
