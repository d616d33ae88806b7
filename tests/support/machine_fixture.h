// A fresh virtual PC on the manual clock for each test.
#pragma once
#include <gtest/gtest.h>

#include "pc/machine.h"

namespace testing_pc {

class MachineTest : public ::testing::Test {
 protected:
  void SetUp() override { pc::machine_boot(pc::machine_options{true, 1.0}); }
  void TearDown() override { pc::machine_shutdown(); }
};

}  // namespace testing_pc
