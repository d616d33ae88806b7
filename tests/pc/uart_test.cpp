// Register-level tests of the UART model against a scripted wire: what register
// writes and line events show in IIR, LSR and MSR, and on the IRQ line.
#include <gtest/gtest.h>

#include <algorithm>
#include <charconv>
#include <cstdio>
#include <optional>
#include <ostream>
#include <span>
#include <string>
#include <string_view>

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

// A case is a short script, one step a line, run in order on a fresh machine:
//   chip 16550A|16550|16450|8250     replace the UART with that chip
//   write REG=VALUE                  VALUE: bit names of REG, 0xNN or 'c', joined by |
//   read REG                         a read whose value does not matter
//   feed TEXT                        the peer sends TEXT (the rest of the line)
//   wire DCD|DSR|CTS|RI on|off       the peer raises or drops a modem line
//   tick N                           the clock moves N timer ticks
//   expect REG=VALUE / REG!=VALUE    a read of REG shows (or does not show) VALUE
//   expect REG&MASK[=VALUE]          the MASK bits of a read show VALUE (all of MASK if absent)
//   expect PIC irqN / PIC no irqN    the IRQ line rose (or not) since the last look; clears it
//   expect wire DTR|RTS on|off       how the UART drives the line
//   expect sent TEXT                 everything sent to the peer so far
// A failure points at the script line in this file and names the case and the step.
struct uart_script {
  const char* name;
  int line;  // of the opening R"( : the script's line 0
  const char* script;
};

void PrintTo(const uart_script& s, std::ostream* os) { *os << s.name; }

struct bit_name {
  const char* name;
  uint8_t value;
};

constexpr bit_name IER_BITS[] = {{"RDI", UART_IER_RDI}, {"THRI", UART_IER_THRI}, {"RLSI", UART_IER_RLSI},
                                 {"MSI", UART_IER_MSI}};
constexpr bit_name IIR_BITS[] = {{"NO_INT", UART_IIR_NO_INT},   {"MSI", UART_IIR_MSI},
                                 {"THRI", UART_IIR_THRI},       {"RDI", UART_IIR_RDI},
                                 {"RLSI", UART_IIR_RLSI},       {"TIMEOUT", UART_IIR_TIMEOUT},
                                 {"ID", UART_IIR_ID},           {"FIFO_ON", UART_IIR_FIFO_ON},
                                 {"FIFO_BROKEN", UART_IIR_FIFO_BROKEN}};
constexpr bit_name FCR_BITS[] = {{"ENABLE", UART_FCR_ENABLE},
                                 {"CLEAR_RCVR", UART_FCR_CLEAR_RCVR},
                                 {"CLEAR_XMIT", UART_FCR_CLEAR_XMIT},
                                 {"R_TRIG_14", UART_FCR_R_TRIG_14}};
constexpr bit_name LCR_BITS[] = {{"DLAB", UART_LCR_DLAB}};
constexpr bit_name MCR_BITS[] = {{"DTR", UART_MCR_DTR},
                                 {"RTS", UART_MCR_RTS},
                                 {"OUT1", UART_MCR_OUT1},
                                 {"OUT2", UART_MCR_OUT2},
                                 {"LOOP", UART_MCR_LOOP}};
constexpr bit_name LSR_BITS[] = {{"DR", UART_LSR_DR},         {"OE", UART_LSR_OE},     {"PE", UART_LSR_PE},
                                 {"FE", UART_LSR_FE},         {"BI", UART_LSR_BI},     {"ERRORS", UART_LSR_ERRORS},
                                 {"THRE", UART_LSR_THRE},     {"TEMT", UART_LSR_TEMT}};
constexpr bit_name MSR_BITS[] = {{"DCTS", UART_MSR_DCTS}, {"DDSR", UART_MSR_DDSR}, {"TERI", UART_MSR_TERI},
                                 {"DDCD", UART_MSR_DDCD}, {"CTS", UART_MSR_CTS},   {"DSR", UART_MSR_DSR},
                                 {"RI", UART_MSR_RI},     {"DCD", UART_MSR_DCD}};
constexpr bit_name WIRE_LINES[] = {{"DCD", WIRE_DCD}, {"DSR", WIRE_DSR}, {"CTS", WIRE_CTS}, {"RI", WIRE_RI}};

struct register_name {
  const char* name;
  uint16_t offset;
  std::span<const bit_name> bits;
};

constexpr register_name REGISTERS[] = {
    {"RBR", UART_RBR, {}},       {"THR", UART_THR, {}},       {"DLL", UART_DLL, {}},
    {"IER", UART_IER, IER_BITS}, {"DLM", UART_DLM, {}},       {"IIR", UART_IIR, IIR_BITS},
    {"FCR", UART_FCR, FCR_BITS}, {"LCR", UART_LCR, LCR_BITS}, {"MCR", UART_MCR, MCR_BITS},
    {"LSR", UART_LSR, LSR_BITS}, {"MSR", UART_MSR, MSR_BITS}, {"SCR", UART_SCR, {}},
};

struct chip_name {
  const char* name;
  uart_chip chip;
};
constexpr chip_name CHIPS[] = {{"16550A", uart_chip::ns16550a},
                               {"16550", uart_chip::ns16550_broken_fifo},
                               {"16450", uart_chip::ns16450},
                               {"8250", uart_chip::ns8250}};

const register_name* find_register(std::string_view name) {
  for (const auto& r : REGISTERS)
    if (name == r.name) return &r;
  return nullptr;
}

// VALUE: terms joined by '|', each a bit name of the register, 0xNN or 'c'.
std::optional<uint8_t> parse_value(std::string_view text, std::span<const bit_name> bits) {
  if (text.empty()) return std::nullopt;
  unsigned v = 0;
  while (true) {
    const size_t bar = text.find('|');
    const std::string_view term = text.substr(0, bar);
    if (term.size() == 3 && term.front() == '\'' && term.back() == '\'') {
      v |= static_cast<uint8_t>(term[1]);
    } else if (term.size() > 2 && term.substr(0, 2) == "0x") {
      unsigned n = 0;
      const auto [end, ec] = std::from_chars(term.data() + 2, term.data() + term.size(), n, 16);
      if (ec != std::errc{} || end != term.data() + term.size() || n > 0xFF) return std::nullopt;
      v |= n;
    } else if (term == "0") {
    } else {
      const auto bit = std::find_if(bits.begin(), bits.end(), [&](const bit_name& b) { return term == b.name; });
      if (bit == bits.end()) return std::nullopt;
      v |= bit->value;
    }
    if (bar == std::string_view::npos) return static_cast<uint8_t>(v);
    text.remove_prefix(bar + 1);
  }
}

std::optional<uint8_t> find_name(std::string_view name, std::span<const bit_name> names) {
  for (const auto& n : names)
    if (name == n.name) return n.value;
  return std::nullopt;
}

std::optional<bool> parse_on_off(std::string_view word) {
  if (word == "on") return true;
  if (word == "off") return false;
  return std::nullopt;
}

std::string hex(unsigned v) {
  char buf[8];
  std::snprintf(buf, sizeof buf, "0x%02X", v);
  return buf;
}

// Splits off the first word of text (up to a space); text keeps the rest.
std::string_view next_word(std::string_view& text) {
  const size_t sp = text.find(' ');
  const std::string_view word = text.substr(0, sp);
  text = sp == std::string_view::npos ? std::string_view{} : text.substr(sp + 1);
  return word;
}

}  // namespace

// The failure at the script line being run: "Case line N: step: what went wrong".
#define SCRIPT_FAILURE() ADD_FAILURE_AT(__FILE__, at_) << where_ << ": "

class UartScript : public Uart, public ::testing::WithParamInterface<uart_script> {
 protected:
  std::string where_;
  int at_ = 0;

  // Runs one step; false (with a failure added) when the line cannot be read.
  bool step(std::string_view text) {
    const auto bad = [&] {
      SCRIPT_FAILURE() << "cannot read this line";
      return false;
    };
    const std::string_view command = next_word(text);
    if (command == "chip") {
      for (const auto& c : CHIPS)
        if (text == c.name) {
          attach(c.chip);
          return true;
        }
      return bad();
    }
    if (command == "write") {
      const size_t eq = text.find('=');
      const register_name* reg = find_register(text.substr(0, eq));
      if (eq == std::string_view::npos || !reg) return bad();
      const auto v = parse_value(text.substr(eq + 1), reg->bits);
      if (!v) return bad();
      out(reg->offset, *v);
      return true;
    }
    if (command == "read") {
      const register_name* reg = find_register(text);
      if (!reg) return bad();
      (void)in(reg->offset);
      return true;
    }
    if (command == "feed") {
      line.feed(std::string(text));
      return true;
    }
    if (command == "wire") {
      const auto bit = find_name(next_word(text), WIRE_LINES);
      const auto on = parse_on_off(text);
      if (!bit || !on) return bad();
      line.lines = static_cast<uint8_t>(*on ? line.lines | *bit : line.lines & ~*bit);
      return true;
    }
    if (command == "tick") {
      int n = 0;
      const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), n);
      if (ec != std::errc{} || end != text.data() + text.size() || n <= 0) return bad();
      clock_advance_ticks(n);
      return true;
    }
    if (command == "expect") return expect(text) || bad();
    return bad();
  }

  // False only when the expectation cannot be read; a mismatch is a failure added here.
  bool expect(std::string_view text) {
    if (text.starts_with("PIC ")) {
      text.remove_prefix(4);
      const bool wanted = !text.starts_with("no ");
      if (!wanted) text.remove_prefix(3);
      if (text != "irq" + std::to_string(IRQ)) return false;
      const bool rose = edge();
      if (rose != wanted) SCRIPT_FAILURE() << "IRQ " << IRQ << (rose ? " rose" : " did not rise");
      return true;
    }
    if (text.starts_with("wire ")) {
      text.remove_prefix(5);
      const std::string_view which = next_word(text);
      const auto on = parse_on_off(text);
      if (!on || (which != "DTR" && which != "RTS")) return false;
      const bool is = which == "DTR" ? line.dtr : line.rts;
      if (is != *on) SCRIPT_FAILURE() << which << " is " << (is ? "on" : "off");
      return true;
    }
    if (text.starts_with("sent ")) {
      text.remove_prefix(5);
      if (line.output() != text) SCRIPT_FAILURE() << "sent \"" << line.output() << "\"";
      return true;
    }
    // REG=VALUE, REG!=VALUE, REG&MASK, REG&MASK=VALUE
    const size_t op = text.find_first_of("&!=");
    const register_name* reg = find_register(text.substr(0, op));
    if (!reg || op == std::string_view::npos) return false;
    uint8_t mask = 0xFF;
    std::optional<uint8_t> want;
    bool negate = false;
    std::string_view rest = text.substr(op);
    if (rest.front() == '&') {
      rest.remove_prefix(1);
      const size_t eq = rest.find('=');
      const auto m = parse_value(rest.substr(0, eq), reg->bits);
      if (!m) return false;
      mask = *m;
      want = eq == std::string_view::npos ? m : parse_value(rest.substr(eq + 1), reg->bits);
    } else {
      negate = rest.starts_with("!=");
      rest.remove_prefix(negate ? 2 : 1);
      want = parse_value(rest, reg->bits);
    }
    if (!want) return false;
    const uint8_t got = in(reg->offset);
    if (((got & mask) == *want) == negate)
      SCRIPT_FAILURE() << reg->name << " read " << hex(got);
    return true;
  }
};

#undef SCRIPT_FAILURE

TEST_P(UartScript, Runs) {
  const uart_script& s = GetParam();
  std::string_view script = s.script;
  for (int number = 0; !script.empty(); ++number) {
    const size_t nl = script.find('\n');
    std::string_view text = script.substr(0, nl);
    script = nl == std::string_view::npos ? std::string_view{} : script.substr(nl + 1);
    while (!text.empty() && text.front() == ' ') text.remove_prefix(1);
    while (!text.empty() && text.back() == ' ') text.remove_suffix(1);
    if (text.empty() || text.front() == '#') continue;
    where_ = std::string(s.name) + " line " + std::to_string(number) + ": " + std::string(text);
    at_ = s.line + number;
    if (!step(text)) return;
  }
}

namespace {

const uart_script scripts[] = {
    {"Idle", __LINE__, R"(
      expect PIC no irq4
      expect IIR=NO_INT
      expect LSR&DR|THRE|TEMT=THRE|TEMT
    )"},
    {"ThreNeedsOut2", __LINE__, R"(
      write IER=THRI
      expect PIC no irq4
      expect IIR=THRI
      expect LSR&THRE
    )"},
    {"ThreWithOut2", __LINE__, R"(
      write MCR=DTR|RTS|OUT2
      write IER=THRI
      expect PIC irq4
      expect IIR=THRI
      expect LSR&THRE
    )"},
    {"ReceivedByte", __LINE__, R"(
      feed a
      write MCR=DTR|RTS|OUT2
      write IER=RDI|RLSI|MSI
      expect PIC irq4
      expect IIR=RDI
      expect LSR&DR
    )"},
    {"FifoBelowTriggerTimesOut", __LINE__, R"(
      write FCR=ENABLE|R_TRIG_14
      feed abc
      write MCR=DTR|RTS|OUT2
      write IER=RDI|RLSI|MSI
      expect PIC irq4
      expect IIR=FIFO_ON|FIFO_BROKEN|TIMEOUT
      expect LSR&DR
    )"},
    {"FifoAtTrigger", __LINE__, R"(
      write FCR=ENABLE|R_TRIG_14
      feed 0123456789abcdef!
      write MCR=DTR|RTS|OUT2
      write IER=RDI|RLSI|MSI
      expect PIC irq4
      expect IIR=FIFO_ON|FIFO_BROKEN|RDI
      expect LSR&DR
    )"},
    {"RtsDownTakesNothing", __LINE__, R"(
      feed a
      write MCR=DTR|OUT2
      write IER=RDI|RLSI|MSI
      expect PIC no irq4
      expect IIR=NO_INT
      expect LSR&DR=0
    )"},
    {"CarrierDropIsModemStatus", __LINE__, R"(
      # RTS down: the hang-up is still seen
      write MCR=DTR|OUT2
      write IER=RDI|RLSI|MSI
      wire DCD off
      tick 1
      expect PIC irq4
      expect IIR=MSI
    )"},
    {"LineStatusBeatsReceivedData", __LINE__, R"(
      write MCR=DTR|RTS|OUT2|LOOP
      write THR='x'
      # no FIFO: the second byte overruns
      write THR='y'
      write IER=RDI|THRI|RLSI|MSI
      expect PIC no irq4
      expect IIR=RLSI
      expect LSR&DR|OE
    )"},
    {"ReceivedDataBeatsThre", __LINE__, R"(
      feed a
      # RTS up, OUT2 off: no IRQ
      write MCR=DTR|RTS
      write IER=RDI|THRI|RLSI|MSI
      expect PIC no irq4
      expect IIR=RDI
      expect LSR&DR|THRE
    )"},
    {"FifoAndScratchOf16550A", __LINE__, R"(
      chip 16550A
      write FCR=ENABLE|R_TRIG_14
      expect IIR&FIFO_ON|FIFO_BROKEN
      write SCR=0x5A
      expect SCR=0x5A
    )"},
    {"FifoAndScratchOf16550WithABrokenFifo", __LINE__, R"(
      chip 16550
      write FCR=ENABLE|R_TRIG_14
      expect IIR&FIFO_ON|FIFO_BROKEN=FIFO_BROKEN
      write SCR=0x5A
      expect SCR=0x5A
    )"},
    {"FifoAndScratchOf16450", __LINE__, R"(
      chip 16450
      write FCR=ENABLE|R_TRIG_14
      expect IIR&FIFO_ON|FIFO_BROKEN=0
      write SCR=0x5A
      expect SCR=0x5A
    )"},
    {"FifoAndScratchOf8250", __LINE__, R"(
      chip 8250
      write FCR=ENABLE|R_TRIG_14
      expect IIR&FIFO_ON|FIFO_BROKEN=0
      write SCR=0x5A
      expect SCR!=0x5A
    )"},
    {"ReadingIirAcknowledgesThreAndIerRewriteRaisesItAgain", __LINE__, R"(
      write MCR=DTR|RTS|OUT2
      write IER=RDI|THRI|MSI
      expect PIC irq4
      expect IIR=THRI
      expect IIR=NO_INT
      write IER=0
      write IER=RDI|THRI|MSI
      expect PIC irq4
      expect IIR=THRI
    )"},
    {"ModemDeltasAreReportedOnceAndClearedByTheRead", __LINE__, R"(
      write MCR=DTR|RTS|OUT2
      write IER=MSI
      expect MSR=DCD|DSR|CTS
      wire CTS off
      tick 1
      expect PIC irq4
      expect IIR=MSI
      expect MSR=DCD|DSR|DCTS
      expect MSR=DCD|DSR
      expect IIR=NO_INT
    )"},
    {"ControlLinesReachTheWire", __LINE__, R"(
      write MCR=DTR|RTS|OUT2
      expect wire DTR on
      expect wire RTS on
      write MCR=DTR|OUT2
      expect wire DTR on
      expect wire RTS off
      write MCR=0
      expect wire DTR off
    )"},
    {"DivisorLatchDoesNotDisturbData", __LINE__, R"(
      write LCR=DLAB|0x03
      write DLL=0x0C
      write DLM=0x00
      expect DLL=0x0C
      write LCR=0x03
      write THR='q'
      expect IER=0
      expect sent q
    )"},
};

}  // namespace

INSTANTIATE_TEST_SUITE_P(Cases, UartScript, ::testing::ValuesIn(scripts),
                         [](const auto& info) { return std::string(info.param.name); });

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

// A UART with no line sends into nothing, but at the same pace as one with a
// line: bytes written after a long quiet spell leave at the next device step,
// and THRE rises then, on both at the same boundary.
TEST_F(Uart, NoLineRaisesThreAtTheSameStepAsALine) {
  constexpr uint16_t BARE = 0x2F8;
  constexpr int BARE_IRQ = 3;
  uart_attach(2, BARE, BARE_IRQ, uart_chip::ns16550a, wire{});
  for (const uint16_t base : {BASE, BARE}) {
    outportb(static_cast<uint16_t>(base + UART_FCR), 0xC1);
    outportb(static_cast<uint16_t>(base + UART_MCR), 0x0B);
  }
  for (int i = 0; i < 1000; ++i) machine_boundary();  // many steps with nothing to do
  for (const uint16_t base : {BARE, BASE}) {
    outportb(static_cast<uint16_t>(base + UART_THR), 'x');
    outportb(static_cast<uint16_t>(base + UART_IER), UART_IER_THRI);
  }
  (void)edge();
  ASSERT_EQ(pic_irr() & (1u << BARE_IRQ), 0u);
  int rose_line = -1, rose_bare = -1;
  for (int i = 0; i < 300 && (rose_line < 0 || rose_bare < 0); ++i) {
    machine_boundary();
    if (rose_line < 0 && (pic_irr() & (1u << IRQ))) rose_line = i;
    if (rose_bare < 0 && (pic_irr() & (1u << BARE_IRQ))) rose_bare = i;
  }
  EXPECT_GE(rose_line, 0);
  EXPECT_EQ(rose_bare, rose_line);
  EXPECT_EQ(line.output(), "x");
}
