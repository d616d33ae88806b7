// Opening and closing the port: hooks, chip detection, carrier at open, the
// override's base and IRQ, and modem_status.
#include <gtest/gtest.h>

#include <string>

#include "door/startup/run_open.h"
#include "door/console/console.h"
#include "tests/door/door_state_access.h"
#include "pc/clock.h"
#include "pc/cpu.h"
#include "pc/pic.h"
#include "pc/ports.h"
#include "serial_fixture.h"

using namespace pc;
using door_test::SerialDoor;

namespace {

// Opens and closes the serial port on an emulated machine and compares vectors, interrupt mask and
// UART registers before, during and after. serial_open always hooks the vectors in these tests
// where they are checked, even if the port stays inactive, so serial_close is still due then. The
// tests separate two kinds of failure: a port that cannot be used is just inactive, while a
// missing carrier or UART also requests the end of the run. Override tests fill the placement
// fields of serial_port by hand before opening, as port_override would.
class SerialPort : public SerialDoor {};

TEST_F(SerialPort, OpenHooksEverythingAndCloseGivesItBack) {
  attach();
  const handler v08 = getvect(0x08), v0c = getvect(0x0C), v10 = getvect(0x10), v23 = getvect(0x23);
  outportb(0x3FB, 0x03);  // the BBS's line format
  run_open(1);
  ASSERT_EQ(port_active(), 1);
  EXPECT_EQ(serial_port.vectors_hooked, 1);
  EXPECT_EQ(getvect(0x0C), uart_isr);
  EXPECT_EQ(getvect(0x08), timer_tick_isr);
  EXPECT_EQ(getvect(0x10), screen_guard_video);
  EXPECT_EQ(getvect(0x21), screen_guard_dos);
  EXPECT_EQ(getvect(0x23), break_handler);
  EXPECT_EQ(pic_imr() & 0x10, 0);
  EXPECT_EQ(mcr(), 0x0B);
  EXPECT_EQ(inportb(0x3F9), 0x0D);
  serial_close();
  EXPECT_EQ(port_active(), 0);
  EXPECT_EQ(getvect(0x08), v08);
  EXPECT_EQ(getvect(0x0C), v0c);
  EXPECT_EQ(getvect(0x10), v10);
  EXPECT_EQ(getvect(0x23), v23);
  EXPECT_EQ(pic_imr() & 0x10, 0x10);
  EXPECT_EQ(inportb(0x3FB), 0x03);
  EXPECT_EQ(mcr(), 0x0B);  // as saved: DTR, RTS, OUT2 stay on
  EXPECT_EQ(inportb(0x3F9), 0x00);
}

struct chip_case {
  uart_chip chip;
  // Bytes the driver may load into the transmitter at one go; without a working FIFO that is 1.
  uint16_t burst;
  uint8_t iir_after_close;  // FIFO bits: only a working FIFO is switched off
};

class SerialChips : public SerialDoor, public ::testing::WithParamInterface<chip_case> {};

TEST_P(SerialChips, BurstFollowsTheFifoAndCloseSwitchesItOff) {
  attach(GetParam().chip);
  run_open(1);
  EXPECT_EQ(serial_rings.tx_burst, GetParam().burst);
  serial_put_string("hello, world");
  serial_close();
  EXPECT_EQ(line.output(), "hello, world");
  EXPECT_EQ(inportb(0x3FA) & 0xC0, GetParam().iir_after_close);
}

INSTANTIATE_TEST_SUITE_P(Chips, SerialChips,
                         ::testing::Values(chip_case{uart_chip::ns16550a, 15, 0x00},
                                           chip_case{uart_chip::ns16550_broken_fifo, 1, 0x40},
                                           chip_case{uart_chip::ns16450, 1, 0x00},
                                           chip_case{uart_chip::ns8250, 1, 0x00}));

// Its set-up reads find the same status again and again; as polls they slept to
// the next tick each, so a remote caller waited about 110 ms for the first byte.
TEST_F(SerialPort, SetUpReadsAtOpenAreNotWaits) {
  for (uart_chip chip : {uart_chip::ns16550a, uart_chip::ns16450}) {
    attach(chip);
    const uint64_t t0 = machine_ms();
    run_open(1);
    ASSERT_EQ(port_active(), 1);
    EXPECT_EQ(machine_ms(), t0) << static_cast<int>(chip);
    serial_close();
  }
}

// What the caller typed before the door set the port up, or while a child program
// had it, is kept by the set-up's clearing read: "2" then a summary must not pick
// reason 1 from the next digit. Every chip: the 8250 holds one byte, a FIFO more.
class TypeAhead : public SerialDoor, public ::testing::WithParamInterface<uart_chip> {
 protected:
  std::string keys() {
    pump();
    std::string got;
    while (rx_ready()) got += static_cast<char>(serial_get_key());
    return got;
  }
};

TEST_P(TypeAhead, IsKeptAtOpenAndAtEveryLaterSetUp) {
  attach(GetParam());
  line.feed("2q");
  run_open(1);
  ASSERT_EQ(port_active(), 1);
  EXPECT_EQ(keys(), "2q");
  {
    irq_guard cli;  // as after a child program: the bytes wait in the UART, unseen
    line.feed("5y");
    pump(4);
    uart_init();
  }
  EXPECT_EQ(keys(), "5y");
  EXPECT_EQ(mcr(), 0x0B);
}

INSTANTIATE_TEST_SUITE_P(Chips, TypeAhead,
                         ::testing::Values(uart_chip::ns16550a, uart_chip::ns16550_broken_fifo, uart_chip::ns16450,
                                           uart_chip::ns8250));

TEST_F(SerialPort, PortFiveWithoutOverrideStaysInactiveAndSilent) {
  attach();
  run_open(5);
  EXPECT_EQ(port_active(), 0);
  EXPECT_EQ(run_end().carrier_lost, 0);
  EXPECT_EQ(run_end().exit_requested, 0);
  EXPECT_EQ(serial_port.vectors_hooked, 1);
  serial_put_string("nothing");
  serial_put_byte('x');
  EXPECT_EQ(line.output(), "");
}

TEST_F(SerialPort, NoCarrierAtOpenAsksToEndAndDropsDtr) {
  line.lines = WIRE_CTS | WIRE_DSR;
  attach();
  run_open(1);
  EXPECT_EQ(port_active(), 0);
  EXPECT_EQ(run_end().carrier_lost, 1);
  EXPECT_EQ(run_end().exit_requested, 1);
  EXPECT_FALSE(line.dtr);
}

TEST_F(SerialPort, OverridePlacesThePortAtItsBaseAndIrq) {
  attach(uart_chip::ns16550a, 2, 0x2E8, 5);
  serial_port.uart_base = 0x2E8;
  serial_port.uart_irq = 5;
  serial_port.uart_vector = 13;
  serial_port.uart_irq_mask = 0x20;
  serial_port.port_override_given = 1;
  run_open(9);  // the port number is not looked at
  ASSERT_EQ(port_active(), 1);
  EXPECT_EQ(getvect(13), uart_isr);
  EXPECT_EQ(pic_imr() & 0x20, 0);
  serial_put_string("at 2E8");
  serial_close();
  EXPECT_EQ(line.output(), "at 2E8");
  EXPECT_EQ(pic_imr() & 0x20, 0x20);
}

// An override whose base has no UART (another device's ports, or nothing): the
// driver finds that out by reading, writes nothing there, and the run is one
// without carrier from the start.
struct no_uart_case {
  const char* what;
  // The UART's registers would be at this base and the seven ports after it, over ports that
  // belong to something else.
  uint16_t base;
  int irq;
};

class NoUartAtTheBase : public SerialDoor, public ::testing::WithParamInterface<no_uart_case> {};

// Global because the device's callbacks capture nothing and get no context pointer.
int writes_to_empty_bus;
const port_device EMPTY_BUS{[](void*, uint16_t) -> uint8_t { return 0xFF; },
                            [](void*, uint16_t, uint8_t) { ++writes_to_empty_bus; }, nullptr};

TEST_P(NoUartAtTheBase, IsTakenAsNoCarrierWithoutAWrite) {
  attach();  // COM1 at its own base, not where the override points
  const uint16_t base = GetParam().base;
  if (base == 0x300) port_map(base, 8, EMPTY_BUS);
  writes_to_empty_bus = 0;
  const uint8_t imr = pic_imr(), port_b = inportb(0x61);
  serial_port.uart_base = base;
  serial_port.uart_irq = static_cast<uint16_t>(GetParam().irq);
  serial_port.uart_vector = static_cast<uint8_t>(GetParam().irq + 8);
  serial_port.uart_irq_mask = static_cast<uint8_t>(1u << GetParam().irq);
  serial_port.port_override_given = 1;
  run_open(1);
  EXPECT_EQ(port_active(), 0);
  EXPECT_EQ(run_end().carrier_lost, 1);
  EXPECT_EQ(run_end().exit_requested, 1);
  (void)modem_status();  // the port status screen asks too
  serial_put_string("nothing");
  serial_close();
  EXPECT_EQ(pic_imr(), imr);
  EXPECT_EQ(inportb(0x61), port_b);
  EXPECT_EQ(writes_to_empty_bus, 0);
  EXPECT_EQ(line.output(), "");
  if (base == 0x300) port_unmap(base, 8);
}

INSTANTIATE_TEST_SUITE_P(Bases, NoUartAtTheBase,
                         ::testing::Values(no_uart_case{"pic", 0x0020, 2}, no_uart_case{"zero", 0x0000, 2},
                                           no_uart_case{"pit", 0x0040, 3}, no_uart_case{"port_b", 0x0060, 4},
                                           no_uart_case{"empty", 0x0300, 5}),
                         [](const auto& info) { return std::string(info.param.what); });

TEST_F(SerialPort, IrqAboveSevenIsRefused) {
  attach();
  serial_port.uart_base = 0x3F8;
  serial_port.uart_irq = 10;
  serial_port.uart_vector = 18;
  serial_port.uart_irq_mask = 0;
  serial_port.port_override_given = 1;
  run_open(1);
  EXPECT_EQ(port_active(), 0);
  EXPECT_EQ(run_end().carrier_lost, 0);
}

struct status_case {
  uint8_t lines;
  // Carrier is ignored when this is 0, but only while CTS is up: the last row still reports it
  // gone.
  uint16_t watch;
  modem_line result;
  uint16_t blocked, dcd, dsr;
};

class ModemStatus : public SerialDoor, public ::testing::WithParamInterface<status_case> {};

TEST_P(ModemStatus, ResultAndFlags) {
  attach();
  run_open(1);
  const status_case& c = GetParam();
  line.lines = c.lines;
  serial_port.carrier_watch = c.watch;
  EXPECT_EQ(modem_status(), c.result);
  EXPECT_EQ(serial_flags().tx_blocked, c.blocked);
  EXPECT_EQ(serial_flags().dcd, c.dcd);
  EXPECT_EQ(serial_flags().dsr, c.dsr);
  EXPECT_EQ(serial_flags().dtr, 1);
}

INSTANTIATE_TEST_SUITE_P(
    Table, ModemStatus,
    ::testing::Values(status_case{WIRE_CTS | WIRE_DCD | WIRE_DSR, 1, MODEM_SEND, 0, 1, 1},
                      status_case{WIRE_CTS, 1, MODEM_CARRIER_GONE, 0, 0, 0},  // carrier gone
                      status_case{WIRE_CTS, 0, MODEM_SEND, 0, 0, 0},  // not watched
                      status_case{WIRE_DCD, 1, MODEM_HOLD, 1, 1, 0},  // hold: CTS low
                      status_case{0, 0, MODEM_CARRIER_GONE, 1, 0, 0}));       // CTS low, no carrier

TEST_F(SerialPort, ClosingAfterCarrierLossLeavesRtsOff) {
  attach();
  run_open(1);
  line.lines = WIRE_CTS | WIRE_DSR;
  serial_end.carrier_lost = 1;
  serial_close();
  EXPECT_EQ(mcr(), 0x09);
  EXPECT_TRUE(line.dtr);
  EXPECT_FALSE(line.rts);
}

TEST_F(SerialPort, LocalModeHooksButTouchesNoPort) {
  attach();
  door.local_mode = 1;
  run_open(1);
  EXPECT_EQ(serial_port.vectors_hooked, 1);
  EXPECT_EQ(port_active(), 0);
  EXPECT_EQ(line.control_calls, 0);
  serial_close();
  EXPECT_EQ(serial_port.vectors_hooked, 0);
}

TEST_F(SerialPort, BreakHandlerRequestsTheExit) {
  attach();
  run_open(1);
  regs r{};
  int86(0x23, r);
  EXPECT_EQ(run_end().exit_requested, 1);
}

}  // namespace
