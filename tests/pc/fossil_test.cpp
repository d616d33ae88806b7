// The int 14h FOSSIL driver over a scripted wire: the signature, status, peek,
// the Ctrl-K watch, DTR, and waits that end on carrier loss or their time limit.
#include <gtest/gtest.h>

#include "pc/clock.h"
#include "pc/cpu.h"
#include "pc/fossil.h"
#include "pc/idle.h"
#include "pc/regs.h"
#include "support/fake_wire.h"
#include "support/machine_fixture.h"

using namespace pc;
using testing_pc::fake_wire;

namespace {

// Calls the int 14h driver through int86 with a scripted fake_wire behind it: a test sets the
// wire's lines, room and input, then checks the registers, the bytes sent or the machine time
// spent. The driver is installed after the base set-up, on one port, and function 04h opens that
// port before data moves. The absent-driver test stays off this fixture because it needs a machine
// without fossil_install.
class Fossil : public testing_pc::MachineTest {
 protected:
  fake_wire line;
  void SetUp() override {
    MachineTest::SetUp();
    const wire w = line.as_wire();
    fossil_install(&w, 1);
  }
  // AH is the function and AL its argument, so 0x0141 sends 'A' with function 01h. DX is the port,
  // and 0 is the only one installed.
  regs call(uint16_t ax, uint16_t dx = 0) {
    regs r{};
    r.ax = ax;
    r.dx = dx;
    int86(0x14, r);
    return r;
  }
};

TEST(FossilAbsent, NeverAnswersTheSignature) {
  machine_boot(testing_pc::test_machine());
  regs r{};
  r.ax = 0x1C00;
  int86(0x14, r);
  EXPECT_NE(r.ax, 0x1954);
  r.ax = 0x0400;
  int86(0x14, r);
  EXPECT_NE(r.ax, 0x1954);
  machine_shutdown();
}

TEST_F(Fossil, BothInitialisationsAnswerTheSignature) {
  EXPECT_EQ(call(0x1C00).ax, 0x1954);
  call(0x1D00);
  EXPECT_EQ(call(0x0400).ax, 0x1954);
  EXPECT_NE(call(0x0400, 5).ax, 0x1954);  // no such port
}

TEST_F(Fossil, StatusShowsModemLinesAndBuffers) {
  call(0x0400);
  regs r = call(0x0300);
  EXPECT_EQ(r.al & 0xB0, 0xB0);  // DCD, DSR, CTS
  EXPECT_EQ(r.ah & 0x61, 0x60);  // room, empty, no data
  line.lines = WIRE_CTS;
  line.feed("x");
  r = call(0x0300);
  EXPECT_EQ(r.al & 0xB0, 0x10);
  EXPECT_EQ(r.ah & 0x01, 0x01);
}

TEST_F(Fossil, PeekThenReceive) {
  call(0x0400);
  EXPECT_EQ(call(0x0C00).ax, 0xFFFF);
  // A waiting FFh byte must peek as 0x00FF, since 0xFFFF means empty; only AH tells them apart.
  line.feed(std::string("\xFF" "b", 2));
  EXPECT_EQ(call(0x0C00).ax, 0x00FF);
  EXPECT_EQ(call(0x0200).ax, 0x00FF);
  EXPECT_EQ(call(0x0200).al, 'b');
  EXPECT_EQ(call(0x0C00).ax, 0xFFFF);
}

TEST_F(Fossil, TransmitAndFlushReachTheWire) {
  call(0x0400);
  for (char c : std::string("hello")) call(static_cast<uint16_t>(0x0100 | static_cast<uint8_t>(c)));
  call(0x0800);
  EXPECT_EQ(line.sent, "hello");
}

// A door's key check is a keyboard poll and a peek. Output put just before it
// leaves at once and the check goes on; only a check with nothing moved since
// the last one waits for the next tick.
TEST_F(Fossil, OutputBeforeAKeyCheckLeavesWithoutWaitingForTheTick) {
  call(0x0400);
  const auto key_check = [this] {
    regs k{};
    k.ah = 0x01;
    int86(0x16, k);
    return call(0x0C00).ax;
  };
  key_check();
  for (char c : std::string("echo")) call(static_cast<uint16_t>(0x0100 | static_cast<uint8_t>(c)));
  const uint32_t ticks = bios_tick_count_peek();
  EXPECT_EQ(key_check(), 0xFFFF);
  EXPECT_EQ(line.sent, "echo");
  EXPECT_EQ(bios_tick_count_peek(), ticks);
  key_check();
  EXPECT_GT(bios_tick_count_peek(), ticks);  // nothing moved: this one idles
}

namespace {
fake_wire* arriving = nullptr;
bool byte_arrives(void*) {
  if (!arriving) return false;
  arriving->feed("k");
  arriving = nullptr;
  return true;
}
}  // namespace

// The byte that ends a peek's wait is that peek's answer: the door's next poll
// is of another device and would wait a tick before it looked again.
TEST_F(Fossil, PeekReportsTheByteItsWaitBrought) {
  call(0x0400);
  call(0x0C00);  // nothing: the next miss waits
  arriving = &line;
  idle_set_test_hook(byte_arrives, nullptr);
  EXPECT_EQ(call(0x0C00).ax, 'k');
  idle_set_test_hook(nullptr, nullptr);
  EXPECT_EQ(arriving, nullptr);
}

TEST_F(Fossil, CtrlKWatchReportsOncePerCall) {
  call(0x0400);
  call(0x1001);
  line.feed("a\x0B");
  call(0x0C00);  // the driver takes the bytes in
  EXPECT_EQ(call(0x1001).ax, 1);
  EXPECT_EQ(call(0x1001).ax, 0);
  call(0x1000);
  line.feed("\x0B");
  call(0x0C00);
  EXPECT_EQ(call(0x1000).ax, 0);  // watch off: nothing seen
}

TEST_F(Fossil, DtrFollowsFunction06) {
  call(0x0400);
  EXPECT_TRUE(line.dtr);
  call(0x0600);
  EXPECT_FALSE(line.dtr);
  call(0x0601);
  EXPECT_TRUE(line.dtr);
}

TEST_F(Fossil, FlushGivesUpWhenTheCarrierDrops) {
  call(0x0400);
  line.room = 0;
  line.batch_limit = 2;
  call(0x0141);
  call(0x0142);
  call(0x0143);
  line.lines = 0;
  const uint64_t t0 = machine_ms();
  call(0x0800);
  // Far below the 30 second limit, so it is the lost carrier that ended the wait.
  EXPECT_LT(machine_ms() - t0, 1000u);
}

TEST_F(Fossil, FlushGivesUpAfterItsTimeLimitOnAStalledLine) {
  call(0x0400);
  line.room = 0;
  line.batch_limit = 1;
  call(0x0141);
  call(0x0142);
  const uint64_t t0 = machine_ms();
  call(0x0800);
  const uint64_t waited = machine_ms() - t0;
  EXPECT_GE(waited, 30000u);
  EXPECT_LT(waited, 31000u);
}

TEST_F(Fossil, AStalledLineCostsOneTimeLimitNotOnePerByte) {
  call(0x0400);
  line.room = 0;
  line.batch_limit = 1;
  for (int i = 0; i < 1100; ++i) call(0x0141);  // fills the driver's buffer, then times out
  const uint64_t t0 = machine_ms();
  // The time limit was already spent while filling, so these must fail at once; a fresh wait for
  // each would add 50 times 30 seconds.
  for (int i = 0; i < 50; ++i) EXPECT_EQ(call(0x0142).ah & 0x80, 0x80);
  EXPECT_EQ(machine_ms() - t0, 0u);
  line.room = 1 << 20;
  call(0x0800);
  EXPECT_EQ(call(0x0143).ah & 0x80, 0);  // moving again: room is waited for as before
}

namespace {
uint64_t irq_wait_ms = 0;
uint8_t irq_status = 0;
void tick_sends_a_bell(regs& r) {
  const uint64_t t0 = clock_now_ns();
  regs b{};
  b.ax = 0x0107;
  int86(0x14, b);
  irq_wait_ms = (clock_now_ns() - t0) / 1000000;
  irq_status = b.ah;
  // The BIOS handler goes back before the tick is passed on, so this one runs for a single tick.
  setvect(0x08, bios_timer_isr);
  bios_timer_isr(r);
}
}  // namespace

TEST_F(Fossil, TransmitFromTheTickHandlerWaitsOneTickAtMost) {
  call(0x0400);
  line.room = 0;
  line.batch_limit = 1;
  // Function 0Bh answers 1 while it accepts a byte and does not wait, so the loop leaves the
  // buffer full for the bell.
  while (call(0x0B2E).ax == 1) {
  }
  setvect(0x08, tick_sends_a_bell);
  clock_advance_ticks(1);
  EXPECT_EQ(irq_status & 0x80, 0x80);
  // A tick is about 54.9 ms, and the division to milliseconds rounds down.
  EXPECT_LE(irq_wait_ms, 55u);
}

TEST_F(Fossil, ReceiveGivesUpWithoutCarrier) {
  call(0x0400);
  line.lines = 0;
  const regs r = call(0x0200);
  EXPECT_EQ(r.ah & 0x80, 0x80);
}

}  // namespace
