// Port override texts -> UART placement, FOSSIL port or error code.
#include <gtest/gtest.h>

#include "door/startup/run_open.h"
#include "door/serial/serial.h"
#include "door/door.h"
#include "door/startup/port_override.h"
#include "tests/door/door_state_access.h"

namespace {

// Feeds override texts to port_override and compares its return code with what it leaves in the
// global serial_port and door records. The table rows run one by one through a single
// parameterized test, each from freshly reset records. The FOSSIL form has its own test because
// its result is a port number in door.com_port, not a UART placement. The last test follows a
// placement through run_open until bytes move in both directions.
struct override_case {
  const char* text;
  int result;
  uint16_t base;
  uint16_t irq;
  uint8_t vector;
  uint8_t mask;
  uint16_t local_mode;
};

class PortOverride : public ::testing::TestWithParam<override_case> {
 protected:
  // Both records are globals that outlive a test, so without the resets one row's placement would
  // still be there for a row that expects zeros.
  void SetUp() override {
    door_record_reset();
    serial_state_reset();
  }
};

TEST_P(PortOverride, SetsPlacementOrFails) {
  const override_case& c = GetParam();
  EXPECT_EQ(port_override(c.text), c.result) << c.text;
  EXPECT_EQ(serial_port.uart_base, c.base);
  EXPECT_EQ(serial_port.uart_irq, c.irq);
  EXPECT_EQ(serial_port.uart_vector, c.vector);
  EXPECT_EQ(serial_port.uart_irq_mask, c.mask);
  EXPECT_EQ(door.local_mode, c.local_mode);
  // A text without an override returns 0 just as a good one does, and only this flag tells them
  // apart.
  EXPECT_EQ(serial_port.port_override_given, c.base ? 1 : 0);
}

// Vector and mask follow from the IRQ: IRQ 5 gives vector 8 + 5 = 0x0D and mask 1 << 5 = 0x20. A
// failed text gives 7, leaves the placement at zero and turns local mode on.
INSTANTIATE_TEST_SUITE_P(
    Texts, PortOverride,
    ::testing::Values(override_case{"PORT:03E8:4", 0, 0x3E8, 4, 0x0C, 0x10, 0},
                      override_case{"port:2e8:3", 0, 0x2E8, 3, 0x0B, 0x08, 0},
                      override_case{"PORT:02E8:5", 0, 0x2E8, 5, 0x0D, 0x20, 0},
                      override_case{"", 0, 0, 0, 0, 0, 0},
                      override_case{"C:\\BBS\\NODE1", 0, 0, 0, 0, 0, 0},
                      // PORT after the fifteenth character is not looked at
                      override_case{"C:\\BBS\\DOORS\\XXPORT:3E8:4", 0, 0, 0, 0, 0, 0},
                      override_case{"PORT:3E8", 7, 0, 0, 0, 0, 1},
                      override_case{"PORT:3E8:4:1", 7, 0, 0, 0, 0, 1},
                      override_case{"C:\\REPORTS\\USERS", 7, 0, 0, 0, 0, 1},
                      // IRQs that would hook the timer, the keyboard or no IRQ at all
                      override_case{"PORT:3F8:0", 7, 0, 0, 0, 0, 1},
                      override_case{"PORT:3F8:1", 7, 0, 0, 0, 0, 1},
                      override_case{"PORT:3F8:9", 7, 0, 0, 0, 0, 1},
                      override_case{"PORT:3F8:", 7, 0, 0, 0, 0, 1},
                      override_case{"PORT:F:0", 7, 0, 0, 0, 0, 1},
                      override_case{"PORT:F:X", 7, 0, 0, 0, 0, 1}));

// The port number is stored even though the probe then fails.
TEST(PortOverrideFossil, NoDriverGivesErrorEightAndLocalMode) {
  door_record_reset();
  EXPECT_EQ(port_override("PORT:FOSSIL:2"), 8);
  EXPECT_EQ(door.com_port, 1);  // COM2 is FOSSIL port 1
  EXPECT_EQ(door.local_mode, 1);
}

}  // namespace

// ---- An override finds a UART that the binding placed elsewhere ----
#include "pc/pic.h"
#include "serial_fixture.h"

namespace {

class OverrideLine : public door_test::SerialDoor {};

TEST_F(OverrideLine, PortAtAnotherBaseAndIrqCarriesTheCaller) {
  attach(pc::uart_chip::ns16550a, 1, 0x2E8, 5);  // as TOLVANE_COM1=...,base=2E8,irq=5
  door.local_mode = 0;
  // Base and IRQ must match the attach above, or the door would talk to an address where no UART
  // answers.
  ASSERT_EQ(port_override("PORT:02E8:5"), 0);
  run_open(door.com_port);
  ASSERT_EQ(port_active(), 1);
  EXPECT_EQ(pc::pic_imr() & 0x20, 0);  // IRQ 5 unmasked
  serial_put_string("hello");
  // Fed before the pump, so that one pump carries both directions.
  line.feed("k");
  pump();
  EXPECT_EQ(line.take_output(), "hello");
  EXPECT_EQ(serial_get_key(), 'k');
}

}  // namespace
