// Register-level tests of the UART model against a scripted wire: what register
// writes and line events show in IIR, LSR and MSR, and on the IRQ line.
#include <gtest/gtest.h>

#include <string>

#include "pc/clock.h"
#include "pc/cpu.h"
#include "pc/idle.h"
#include "pc/pic.h"
#include "pc/ports.h"
#include "pc/uart.h"
#include "support/fake_wire.h"
#include "support/machine_fixture.h"

using namespace pc;
using testing_pc::fake_wire;

namespace {

constexpr uint16_t BASE = 0x3F8;
constexpr int IRQ = 4;

class Uart : public testing_pc::MachineTest {
 protected:
  fake_wire line;
  void SetUp() override {
    MachineTest::SetUp();
    disable();  // the tests read the IRQ latch themselves
    attach(uart_chip::ns16550a);
  }
  void TearDown() override {
    uart_detach_all();
    MachineTest::TearDown();
  }
  void attach(uart_chip chip) { uart_attach(1, BASE, IRQ, chip, line.as_wire()); }
  uint8_t in(uint16_t reg) { return inportb(static_cast<uint16_t>(BASE + reg)); }
  void out(uint16_t reg, uint8_t v) { outportb(static_cast<uint16_t>(BASE + reg), v); }
  // True when the IRQ line rose since the last call; clears the latch.
  bool edge() {
    const bool e = (pic_irr() & (1u << IRQ)) != 0;
    if (e) {
      pic_acknowledge(IRQ);
      outportb(PIC_CMD, PIC_EOI);
    }
    return e;
  }
};

// One row: a set-up, then the values the registers show (IIR read first).
struct reg_case {
  const char* name;
  void (*setup)(Uart& t, fake_wire& line);
  uint8_t iir;
  uint8_t lsr_mask, lsr;
  bool irq_edge;
};

}  // namespace

// Friends of the fixture for the table rows.
class UartTable : public Uart, public ::testing::WithParamInterface<reg_case> {
 public:
  void w(uint16_t reg, uint8_t v) { out(reg, v); }
  uint8_t r(uint16_t reg) { return in(reg); }
};

namespace {

const reg_case reg_cases[] = {
    {"Idle", [](Uart&, fake_wire&) {}, 0x01, 0x61, 0x60, false},
    {"ThreNeedsOut2",
     [](Uart& t, fake_wire&) { static_cast<UartTable&>(t).w(UART_IER, UART_IER_THRI); }, 0x02, 0x20,
     0x20, false},
    {"ThreWithOut2",
     [](Uart& t, fake_wire&) {
       auto& u = static_cast<UartTable&>(t);
       u.w(UART_MCR, 0x0B);
       u.w(UART_IER, UART_IER_THRI);
     },
     0x02, 0x20, 0x20, true},
    {"ReceivedByte",
     [](Uart& t, fake_wire& l) {
       auto& u = static_cast<UartTable&>(t);
       l.feed("a");
       u.w(UART_MCR, 0x0B);
       u.w(UART_IER, 0x0D);
     },
     0x04, 0x01, 0x01, true},
    {"FifoBelowTriggerTimesOut",
     [](Uart& t, fake_wire& l) {
       auto& u = static_cast<UartTable&>(t);
       u.w(UART_FCR, 0xC1);
       l.feed("abc");
       u.w(UART_MCR, 0x0B);
       u.w(UART_IER, 0x0D);
     },
     0xCC, 0x01, 0x01, true},
    {"FifoAtTrigger",
     [](Uart& t, fake_wire& l) {
       auto& u = static_cast<UartTable&>(t);
       u.w(UART_FCR, 0xC1);
       l.feed("0123456789abcdef!");
       u.w(UART_MCR, 0x0B);
       u.w(UART_IER, 0x0D);
     },
     0xC4, 0x01, 0x01, true},
    {"RtsDownTakesNothing",
     [](Uart& t, fake_wire& l) {
       auto& u = static_cast<UartTable&>(t);
       l.feed("a");
       u.w(UART_MCR, 0x09);
       u.w(UART_IER, 0x0D);
     },
     0x01, 0x01, 0x00, false},
    {"CarrierDropIsModemStatus",
     [](Uart& t, fake_wire& l) {
       auto& u = static_cast<UartTable&>(t);
       u.w(UART_MCR, 0x09);  // RTS down: the hang-up is still seen
       u.w(UART_IER, 0x0D);
       l.lines = WIRE_CTS | WIRE_DSR;
       clock_advance_ticks(1);
     },
     0x00, 0x00, 0x00, true},
    {"LineStatusBeatsReceivedData",
     [](Uart& t, fake_wire&) {
       auto& u = static_cast<UartTable&>(t);
       u.w(UART_MCR, 0x1B);  // loopback
       u.w(UART_THR, 'x');
       u.w(UART_THR, 'y');  // no FIFO: the second byte overruns
       u.w(UART_IER, 0x0F);
     },
     0x06, 0x03, 0x03, false},
    {"ReceivedDataBeatsThre",
     [](Uart& t, fake_wire& l) {
       auto& u = static_cast<UartTable&>(t);
       l.feed("a");
       u.w(UART_MCR, 0x03);  // RTS up, OUT2 off: no IRQ
       u.w(UART_IER, 0x0F);
     },
     0x04, 0x21, 0x21, false},
};

}  // namespace

TEST_P(UartTable, RegistersShow) {
  const reg_case& c = GetParam();
  c.setup(*this, line);
  const bool e = edge();
  EXPECT_EQ(r(UART_IIR), c.iir);
  EXPECT_EQ(r(UART_LSR) & c.lsr_mask, c.lsr);
  EXPECT_EQ(e, c.irq_edge);
}

INSTANTIATE_TEST_SUITE_P(Cases, UartTable, ::testing::ValuesIn(reg_cases),
                         [](const auto& info) { return std::string(info.param.name); });

struct chip_case {
  uart_chip chip;
  uint8_t iir_fifo_bits;
  bool scratch;
};

class UartChips : public Uart, public ::testing::WithParamInterface<chip_case> {};

TEST_P(UartChips, FifoDetectionAndScratch) {
  attach(GetParam().chip);
  out(UART_FCR, 0xC1);
  EXPECT_EQ(in(UART_IIR) & 0xC0, GetParam().iir_fifo_bits);
  out(UART_SCR, 0x5A);
  EXPECT_EQ(in(UART_SCR) == 0x5A, GetParam().scratch);
}

INSTANTIATE_TEST_SUITE_P(Chips, UartChips,
                         ::testing::Values(chip_case{uart_chip::ns16550a, 0xC0, true},
                                           chip_case{uart_chip::ns16550_broken_fifo, 0x40, true},
                                           chip_case{uart_chip::ns16450, 0x00, true},
                                           chip_case{uart_chip::ns8250, 0x00, false}));

TEST_F(Uart, ReadingIirAcknowledgesThreAndIerRewriteRaisesItAgain) {
  out(UART_MCR, 0x0B);
  out(UART_IER, 0x0B);
  EXPECT_TRUE(edge());
  EXPECT_EQ(in(UART_IIR), 0x02);
  EXPECT_EQ(in(UART_IIR), 0x01);
  out(UART_IER, 0x00);
  out(UART_IER, 0x0B);
  EXPECT_TRUE(edge());
  EXPECT_EQ(in(UART_IIR), 0x02);
}

TEST_F(Uart, ModemDeltasAreReportedOnceAndClearedByTheRead) {
  out(UART_MCR, 0x0B);
  out(UART_IER, UART_IER_MSI);
  EXPECT_EQ(in(UART_MSR), 0xB0);
  line.lines = WIRE_DSR | WIRE_DCD;  // CTS falls
  clock_advance_ticks(1);
  EXPECT_TRUE(edge());
  EXPECT_EQ(in(UART_IIR), 0x00);
  EXPECT_EQ(in(UART_MSR), 0xA0 | UART_MSR_DCTS);
  EXPECT_EQ(in(UART_MSR), 0xA0);
  EXPECT_EQ(in(UART_IIR), 0x01);
}

TEST_F(Uart, BytesWaitOnTheWireWhileTheFifoIsFullOrRtsIsDown) {
  out(UART_FCR, 0xC1);
  out(UART_MCR, 0x0B);
  std::string all;
  for (int i = 0; i < 40; ++i) all += static_cast<char>('A' + i);
  line.feed(all);
  (void)in(UART_LSR);
  EXPECT_EQ(line.incoming.size(), 24u);  // 16 in the FIFO, nothing lost
  out(UART_MCR, 0x09);
  std::string got;
  for (int i = 0; i < 16; ++i) got += static_cast<char>(in(UART_RBR));
  EXPECT_EQ(in(UART_LSR) & UART_LSR_DR, 0);
  EXPECT_EQ(line.incoming.size(), 24u);
  out(UART_MCR, 0x0B);
  while (in(UART_LSR) & UART_LSR_DR) got += static_cast<char>(in(UART_RBR));
  EXPECT_EQ(got, all);
}

TEST_F(Uart, ControlLinesReachTheWire) {
  out(UART_MCR, 0x0B);
  EXPECT_TRUE(line.dtr);
  EXPECT_TRUE(line.rts);
  out(UART_MCR, 0x09);
  EXPECT_TRUE(line.dtr);
  EXPECT_FALSE(line.rts);
  out(UART_MCR, 0x00);
  EXPECT_FALSE(line.dtr);
}

TEST_F(Uart, SlowWireKeepsTheHoldingRegisterFull) {
  line.room = 0;
  line.batch_limit = 4;
  out(UART_MCR, 0x0B);
  for (char c : std::string("abcd")) out(UART_THR, static_cast<uint8_t>(c));  // fills the batch
  out(UART_THR, 'e');
  EXPECT_EQ(in(UART_LSR) & UART_LSR_THRE, 0);
  out(UART_IER, 0x0B);
  EXPECT_EQ(in(UART_IIR), 0x01);
  line.room = 100;
  clock_advance_ticks(1);  // the tick flushes the batch and the holding register
  EXPECT_EQ(in(UART_LSR) & UART_LSR_THRE, UART_LSR_THRE);
  EXPECT_EQ(in(UART_IIR), 0x02);
  EXPECT_EQ(line.output(), "abcde");
}

// Bytes written to THR wait in the FIFO for the transmitter's next step; a hang-up
// or the end of the machine must not leave them behind.
TEST_F(Uart, BytesInTheFifoLeaveBeforeTheLineGoes) {
  out(UART_FCR, 0xC1);
  out(UART_MCR, 0x0B);
  for (char c : std::string("bye")) out(UART_THR, static_cast<uint8_t>(c));
  out(UART_MCR, 0x00);
  EXPECT_EQ(line.output_when_dtr_fell, "bye");
  out(UART_MCR, 0x0B);
  for (char c : std::string("end")) out(UART_THR, static_cast<uint8_t>(c));
  uart_detach_all();
  EXPECT_TRUE(line.closed);
  EXPECT_EQ(line.output(), "byeend");
}

TEST_F(Uart, LoopbackRoutesOutputsToInputs) {
  out(UART_MCR, 0x10 | UART_MCR_RTS | UART_MCR_OUT2);
  EXPECT_EQ(in(UART_MSR) & 0xF0, UART_MSR_CTS | UART_MSR_DCD);
  out(UART_THR, 'z');
  EXPECT_EQ(in(UART_LSR) & UART_LSR_DR, UART_LSR_DR);
  EXPECT_EQ(in(UART_RBR), 'z');
  EXPECT_EQ(line.output(), "");
  EXPECT_EQ(line.control_calls, 0);  // the line never sees loopback changes
}

TEST_F(Uart, DivisorLatchDoesNotDisturbData) {
  out(UART_LCR, 0x83);
  out(UART_DLL, 0x0C);
  out(UART_DLM, 0x00);
  EXPECT_EQ(in(UART_DLL), 0x0C);
  out(UART_LCR, 0x03);
  out(UART_THR, 'q');
  EXPECT_EQ(in(UART_IER), 0x00);
  EXPECT_EQ(line.output(), "q");
}

TEST_F(Uart, AllByteValuesPassBothWays) {
  out(UART_FCR, 0xC1);
  out(UART_MCR, 0x0B);
  std::string all;
  for (int i = 0; i < 256; ++i) all += static_cast<char>(i);
  line.feed(all);
  std::string got;
  for (int i = 0; i < 256; ++i) {
    while (!(in(UART_LSR) & UART_LSR_DR)) {
    }
    got += static_cast<char>(in(UART_RBR));
    out(UART_THR, static_cast<uint8_t>(got.back()));
  }
  EXPECT_EQ(got, all);
  EXPECT_EQ(line.output(), all);
}

namespace {
fake_wire* hook_line;
bool feed_on_idle(void*) {
  if (!hook_line->incoming.empty()) return false;
  hook_line->feed("k");
  return true;
}
}  // namespace

TEST_F(Uart, StatusSpinSleepsUntilTheWireHasAByte) {
  enable();
  out(UART_MCR, 0x0B);
  hook_line = &line;
  idle_set_test_hook(feed_on_idle, nullptr);
  const uint64_t t0 = clock_now_ns();
  while (!(in(UART_LSR) & UART_LSR_DR)) {
  }
  EXPECT_EQ(in(UART_RBR), 'k');
  EXPECT_EQ(clock_now_ns(), t0);  // woke for the byte, not for a tick
  idle_set_test_hook(nullptr, nullptr);
}

TEST_F(Uart, StatusSpinOnAStalledLineMovesTime) {
  enable();
  line.room = 0;
  line.batch_limit = 1;
  out(UART_MCR, 0x0B);
  out(UART_THR, 'a');
  out(UART_THR, 'b');
  const uint64_t t0 = clock_now_ns();
  for (int i = 0; i < 3; ++i) (void)in(UART_LSR);
  EXPECT_GT(clock_now_ns(), t0);
}
