// The UART handler and the rings with a scripted peer: bytes in order, RTS flow
// at 768/512, Ctrl-S pause, Ctrl-K, NUL pairs, the full transmit ring.
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "door/startup/run_open.h"
#include "door/console/console.h"
#include "door/serial/serial.h"
#include "tests/door/door_state_access.h"
#include "pc/cpu.h"
#include "pc/ports.h"
#include "serial_fixture.h"

using namespace pc;
using door_test::console;
using door_test::SerialDoor;

namespace {

class SerialRings : public SerialDoor {
 protected:
  void SetUp() override {
    SerialDoor::SetUp();
    attach();
    run_open(1);
    ASSERT_EQ(port_active(), 1);
  }
  std::string take_all() {
    std::string s;
    while (serial_rings.rx_count) s += static_cast<char>(rx_get());
    return s;
  }
};

TEST_F(SerialRings, EveryByteValueReachesTheReaderInOrder) {
  std::string all;
  for (int rep = 0; rep < 3; ++rep) {
    for (int i = 0; i < 256; ++i) {
      if (i != 0x0B && i != 0x13) all += static_cast<char>(i);  // the two control bytes
    }
  }
  line.feed(all);
  std::string got;
  for (int i = 0; i < 40 && got.size() < all.size(); ++i) {
    pump(20);
    got += take_all();
  }
  EXPECT_EQ(got, all);
}

TEST_F(SerialRings, RandomBurstsFollowTheReceiveRulesAndLoseNothing) {
  std::mt19937 rng(1954);
  std::string expected, got;
  bool xoff = false;
  for (int burst = 0; burst < 60; ++burst) {
    std::string bytes(1 + rng() % 900, '\0');
    for (char& c : bytes) c = static_cast<char>(rng() % 256);
    for (char c : bytes) {
      const uint8_t b = static_cast<uint8_t>(c);
      if (b == 0x0B) continue;  // Ctrl-K: a flag, never a byte
      if (b == 0x13) {
        xoff = true;
      } else if (xoff) {
        xoff = false;  // the byte that ends the pause is swallowed
      } else {
        expected += c;
      }
    }
    line.feed(bytes);
    // A reader slower than the line: a few bytes per round, RTS doing the rest.
    for (int round = 0; round < 400 && !line.incoming.empty(); ++round) {
      pump(2);
      for (int k = 0; k < 40 && serial_rings.rx_count; ++k) got += static_cast<char>(rx_get());
    }
    pump(4);
    got += take_all();
  }
  EXPECT_EQ(got.size(), expected.size());
  EXPECT_TRUE(got == expected);
}

TEST_F(SerialRings, RtsFallsAt768AndNothingIsLost) {
  std::string all;
  for (int i = 0; i < 800; ++i) all += static_cast<char>('0' + i % 64);
  line.feed(all);
  pump();
  EXPECT_EQ(serial_rings.rx_flow_stopped, 1);
  EXPECT_FALSE(line.rts);
  EXPECT_GE(serial_rings.rx_count, 768);
  EXPECT_EQ(serial_rings.rx_count + line.incoming.size(), 800u);  // the rest waits at the peer
  // modem_status (every transmitted byte calls it) must not raise RTS meanwhile.
  EXPECT_EQ(modem_status(), MODEM_SEND);
  EXPECT_FALSE(line.rts);
  std::string got;
  while (serial_rings.rx_count > 512) got += static_cast<char>(rx_get());
  EXPECT_TRUE(line.rts);
  EXPECT_EQ(serial_rings.rx_flow_stopped, 0);
  for (int i = 0; i < 10 && got.size() < all.size(); ++i) {
    pump(20);
    got += take_all();
  }
  EXPECT_EQ(got, all);
}

TEST_F(SerialRings, CtrlSPausesAndTheNextByteResumesUnstored) {
  line.feed("\x13");
  pump();
  EXPECT_EQ(serial_flags().xoff, 1);
  serial_put_string("held");
  pump();
  EXPECT_EQ(line.output(), "");
  line.feed("a");
  pump();
  EXPECT_EQ(serial_flags().xoff, 0);
  EXPECT_EQ(line.output(), "held");
  EXPECT_EQ(serial_rings.rx_count, 0);
}

TEST_F(SerialRings, CtsRisingEndsThePauseWithoutEatingACallerByte) {
  line.feed("\x13");
  pump();
  line.lines = WIRE_DCD | WIRE_DSR;  // CTS falls
  pump();
  serial_put_string("later");
  line.lines = WIRE_DCD | WIRE_DSR | WIRE_CTS;
  pump();
  EXPECT_EQ(serial_flags().xoff, 0);
  EXPECT_EQ(line.output(), "later");
  line.feed("b");
  pump();
  EXPECT_EQ(take_all(), "b");
}

TEST_F(SerialRings, ByteMeetingAResumeFromModemStatusIsKept) {
  // The state the modem-status path leaves when CTS ends a pause: only the byte
  // that ends an XOFF is swallowed, never the caller's next one.
  {
    irq_guard cli;
    serial_handler.xoff_received = 0;
    serial_handler.tx_resume_pending = 1;
  }
  line.feed("b");
  pump();
  EXPECT_EQ(take_all(), "b");
  EXPECT_EQ(serial_handler.tx_resume_pending, 0);
}

TEST_F(SerialRings, CtrlKWithAbortOnThrowsQueuedOutputAway) {
  line.lines = WIRE_DCD | WIRE_DSR;  // CTS low: output stays queued
  pump();
  serial_put_string("queued output");
  EXPECT_GT(tx_pending(), 0);
  abort_enable();
  line.feed("\x0B");
  pump();
  EXPECT_EQ(serial_io.ctrl_k_received, 1);
  EXPECT_EQ(tx_pending(), 0);
  EXPECT_TRUE(output_aborted());
  EXPECT_EQ(serial_rings.rx_count, 0);
}

TEST_F(SerialRings, CtrlKWithAbortOffIsForgottenAfterTheNextString) {
  line.feed("\x0B");
  pump();
  EXPECT_EQ(serial_io.ctrl_k_received, 1);
  EXPECT_TRUE(abort_check());
  serial_put_string("x");
  EXPECT_EQ(serial_io.ctrl_k_received, 0);
}

TEST_F(SerialRings, CtrlKBeforeFileDisplayStopsItAtTheFirstCheck) {
  line.feed("\x0B");
  pump();
  abort_enable();  // file display starts before any string was sent
  EXPECT_TRUE(output_aborted());
  EXPECT_TRUE(abort_check());
  serial_put_string("not sent");
  EXPECT_EQ(line.output(), "");
  abort_disable();
  EXPECT_FALSE(output_aborted());
}

TEST_F(SerialRings, FullTransmitRingRefusesAndCounts) {
  line.lines = WIRE_DCD | WIRE_DSR;  // nothing leaves
  pump();
  for (int i = 0; i < 2047; ++i) serial_put_byte('x');
  EXPECT_EQ(tx_pending(), 2047);
  EXPECT_EQ(tx_space(), 0);
  tx_enqueue('y');
  EXPECT_EQ(serial_rings.tx_full_count, 1);
  serial_put_byte('z');  // dropped without notice
  EXPECT_EQ(serial_rings.tx_full_count, 1);
}

TEST_F(SerialRings, LongStringWaitsForRoomInsteadOfDropping) {
  line.batch_limit = 64;
  std::string text;
  for (int i = 0; i < 5000; ++i) text += static_cast<char>('a' + i % 26);
  serial_put_string(text.c_str());
  pump();
  EXPECT_EQ(line.output(), text);
}

TEST_F(SerialRings, FifoSendsFifteenBytesPerTransmitInterrupt) {
  line.room = 0;
  line.batch_limit = 15;  // the wire takes one burst, then holds the rest
  serial_put_string("0123456789abcdefghij");
  pump(4);
  EXPECT_EQ(line.output(), "0123456789abcde");
  line.room = 1000;
  line.batch_limit = 4096;
  pump();
  EXPECT_EQ(line.output(), "0123456789abcdefghij");
}

// A fast peer must not cost an interrupt per byte: the handler's burst fills the
// FIFO, and what the door queues meanwhile waits for the next burst.
pc::handler counted_isr;
int isr_entries;
void counting_isr(pc::regs& r) {
  ++isr_entries;
  counted_isr(r);
}

TEST_F(SerialRings, FastPeerTakesAnInterruptPerBurstNotPerByte) {
  counted_isr = getvect(0x0C);
  isr_entries = 0;
  setvect(0x0C, counting_isr);
  std::string text;
  for (int i = 0; i < 1500; ++i) text += static_cast<char>('A' + i % 26);
  serial_put_string(text.c_str());
  pump();
  EXPECT_EQ(line.output(), text);
  EXPECT_LE(isr_entries, 2 * 1500 / 15);
  setvect(0x0C, counted_isr);
}

struct nul_case {
  const char* name;
  std::vector<uint8_t> in;
  std::vector<int> keys;
};

class NulPairs : public SerialRings, public ::testing::WithParamInterface<nul_case> {};

TEST_P(NulPairs, Deliver) {
  line.feed(GetParam().in);
  pump();
  std::vector<int> keys;
  while (rx_ready()) keys.push_back(serial_get_key());
  EXPECT_EQ(keys, GetParam().keys);
  EXPECT_EQ(last_key_source(), KEY_SOURCE_REMOTE);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, NulPairs,
    ::testing::Values(nul_case{"ScanCodeIsOneReturn", {0x00, 0x48}, {0, 0x0D}},
                      nul_case{"ZeroEAfterNulIsDropped", {0x00, 0x0E, 0x48}, {0, 0, 0x0D}},
                      nul_case{"NulNulIsOneReturn", {0x00, 0x00}, {0, 0x0D}},
                      nul_case{"PlainBytesPass", {'a', 0x0E}, {'a', 0x0E}}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
