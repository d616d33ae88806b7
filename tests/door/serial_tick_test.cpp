// The tick handler on the manual clock: inactivity warning and limit, carrier
// loss mid-run, the status refresh, and the drains' give-up paths.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "door/startup/run_open.h"
#include "door/console/console.h"
#include "door/serial/serial.h"
#include "tests/door/door_state_access.h"
#include "pc/clock.h"
#include "pc/cpu.h"
#include "pc/idle.h"
#include "pc/host/key_codes.h"
#include "pc/keyboard.h"
#include "pc/ports.h"
#include "pc/speaker.h"
#include "serial_fixture.h"

using namespace pc;
using door_test::console;
using door_test::SerialDoor;

namespace {

constexpr uint32_t MINUTE_TICKS = 59 * 19;

class SerialTick : public SerialDoor {
 protected:
  void open_line() {
    attach();
    run_open(1);
    ASSERT_EQ(port_active(), 1);
  }
  // What the caller has sent and the door has not read yet, taken now.
  std::string callers_bytes() {
    std::string got;
    while (serial_rings.rx_count) got += static_cast<char>(serial_get_key());
    return got;
  }
  // Bells that have reached the caller once the machine has run on a little (a
  // byte the tick handler writes waits in the FIFO for the transmitter's next step).
  long bells() {
    pump();
    const std::string out = line.output();
    return std::count(out.begin(), out.end(), '\a');
  }
};

TEST_F(SerialTick, InactivityWarnsAtMinutesTwoToFourAndEndsAtFive) {
  open_line();
  clock_advance_ticks(MINUTE_TICKS);
  EXPECT_EQ(bells(), 0);
  clock_advance_ticks(MINUTE_TICKS);
  EXPECT_EQ(bells(), 1);
  clock_advance_ticks(2 * MINUTE_TICKS);
  EXPECT_EQ(bells(), 3);
  clock_advance_ticks(MINUTE_TICKS - 1);
  EXPECT_EQ(run_end().exit_requested, 0);
  clock_advance_ticks(1);
  EXPECT_EQ(run_end().exit_requested, 1);
  EXPECT_EQ(run_end().idle_timed_out, 1);
  EXPECT_EQ(run_end().exit_reason, EXIT_KEYBOARD_TIMEOUT);
  EXPECT_EQ(bells(), 4);  // the limit rings once more, without waiting for THRE
  EXPECT_EQ(run_end().carrier_lost, 0);
}

TEST_F(SerialTick, WarningSoundsTheLocalToneForFourTicks) {
  open_line();
  clock_advance_ticks(2 * MINUTE_TICKS);
  EXPECT_TRUE(speaker_sounding());
  EXPECT_NEAR(speaker_frequency(), 1193182.0 / 400.0, 1.0);
  clock_advance_ticks(4);
  EXPECT_FALSE(speaker_sounding());
}

TEST_F(SerialTick, MutedAlarmWarnsTheCallerOnly) {
  open_line();
  alarm_mute_set(1);
  clock_advance_ticks(2 * MINUTE_TICKS);
  EXPECT_FALSE(speaker_sounding());
  EXPECT_EQ(bells(), 1);
}

TEST_F(SerialTick, AReceivedByteRestartsTheCount) {
  open_line();
  clock_advance_ticks(4 * MINUTE_TICKS);
  line.feed("k");
  pump();
  clock_advance_ticks(4 * MINUTE_TICKS);
  EXPECT_EQ(run_end().exit_requested, 0);
  clock_advance_ticks(MINUTE_TICKS);
  EXPECT_EQ(run_end().exit_reason, EXIT_KEYBOARD_TIMEOUT);
}

TEST_F(SerialTick, LocalModeTimesOutWithoutTestingCarrier) {
  attach();
  line.lines = 0;
  door.local_mode = 1;
  run_open(1);
  clock_advance_ticks(5 * MINUTE_TICKS);
  EXPECT_EQ(run_end().exit_reason, EXIT_KEYBOARD_TIMEOUT);
  EXPECT_EQ(run_end().carrier_lost, 0);
}

TEST_F(SerialTick, CarrierLostMidRunAfterTenMissedChecks) {
  open_line();
  clock_advance_ticks(100);
  console_status.status_refresh_due = 0;
  line.lines = WIRE_CTS | WIRE_DSR;
  clock_advance_ticks(10 * 9);
  EXPECT_EQ(run_end().carrier_lost, 1);
  EXPECT_EQ(run_end().exit_requested, 1);
  EXPECT_EQ(run_end().exit_reason, EXIT_CARRIER_LOST);
  EXPECT_EQ(console_status.status_refresh_due, 1);  // the sysop's status row shows it at the next poll
}

TEST_F(SerialTick, CarrierMissesCountForTheWholeRun) {
  open_line();
  // Checks fall every 9 ticks: each round has one without DCD and one with it
  // (the first round's check is the tenth tick, with DCD).
  for (int round = 0; round < 10; ++round) {
    line.lines = WIRE_CTS | WIRE_DSR;
    clock_advance_ticks(9);
    line.lines = WIRE_CTS | WIRE_DSR | WIRE_DCD;
    clock_advance_ticks(9);
  }
  EXPECT_EQ(run_end().carrier_lost, 0);  // nine misses
  line.lines = WIRE_CTS | WIRE_DSR;
  clock_advance_ticks(9);
  EXPECT_EQ(run_end().carrier_lost, 1);
}

TEST_F(SerialTick, StatusRefreshIsAskedEvery59Seconds) {
  open_line();
  clock_advance_ticks(MINUTE_TICKS - 1);
  EXPECT_EQ(console_status.status_refresh_due, 0);
  clock_advance_ticks(1);
  EXPECT_EQ(console_status.status_refresh_due, 1);
}

TEST_F(SerialTick, SuspendedTimerCountsNothing) {
  open_line();
  serial_tick.timer_suspended = 1;
  clock_advance_ticks(6 * MINUTE_TICKS);
  EXPECT_EQ(run_end().exit_requested, 0);
  timer_resume();
  EXPECT_EQ(serial_port.carrier_watch, 1);
}

TEST_F(SerialTick, DrainGivesUpAfterFivePeriodsWithCtsLow) {
  open_line();
  line.lines = WIRE_DCD | WIRE_DSR;
  serial_put_string("stuck");
  serial_io.drain_ticks = 100;
  const uint64_t t0 = machine_ms();
  EXPECT_EQ(tx_drain(), 1);
  const uint64_t waited = machine_ms() - t0;
  EXPECT_GE(waited, 5u * 100u * 55u);
  EXPECT_LT(waited, 5u * 100u * 55u + 1000u);
  EXPECT_EQ(serial_flags().tx_blocked, 1);
}

TEST_F(SerialTick, DrainGivesUpOnAPeerThatNeverReads) {
  open_line();
  line.room = 0;
  line.batch_limit = 16;
  serial_put_string("0123456789012345678901234567890123456789");
  serial_io.drain_ticks = 2;
  EXPECT_EQ(tx_drain(), 1);
  EXPECT_EQ(run_end().carrier_lost, 0);
}

// The waits for a slow caller poll keys for the time check and the sysop's hot
// keys; that poll used to take the caller's next byte from the ring and drop it.
TEST_F(SerialTick, TheDrainKeepsTheCallersBytes) {
  open_line();
  line.room = 0;
  line.batch_limit = 16;
  line.feed("ab");
  pump();
  serial_put_string("0123456789012345678901234567890123456789");
  serial_io.drain_ticks = 2;
  EXPECT_EQ(tx_drain(), 1);
  EXPECT_EQ(callers_bytes(), "ab");
}

TEST_F(SerialTick, TheWaitForRoomKeepsTheCallersBytes) {
  open_line();
  line.room = 0;
  line.batch_limit = 16;
  line.feed("ab");
  pump();
  serial_put_string(std::string(3000, 'x').c_str());  // more than the ring holds
  stop_at_ms(3000);
  serial_put_string("more");
  EXPECT_EQ(run_end().exit_requested, 1);
  EXPECT_EQ(callers_bytes(), "ab");
}

TEST_F(SerialTick, DrainEndsWhenTheOutputHasLeft) {
  open_line();
  serial_put_string("done");
  serial_io.drain_ticks = 1;
  EXPECT_EQ(tx_drain(), 0);
  EXPECT_EQ(line.output(), "done");
  EXPECT_EQ(serial_flags().tx_blocked, 0);
}

TEST_F(SerialTick, DrainOfAFastLineTakesNoTicks) {
  open_line();
  line.batch_limit = 256;  // the host takes a batch at a time
  const std::string text(6000, 'd');
  const uint64_t t0 = machine_ms();
  serial_put_string(text.c_str());  // waits for room twice over
  EXPECT_LT(machine_ms() - t0, 55u);  // paced by the line, not by the tick
  serial_io.drain_ticks = 1;
  EXPECT_EQ(tx_drain(), 0);  // an idle transmitter costs one 55 ms period
  EXPECT_EQ(line.output(), text);
  EXPECT_LE(machine_ms() - t0, 2u * 55u);
}

TEST_F(SerialTick, XoffThatNeverEndsHoldsAStringUntilAStop) {
  open_line();
  line.feed("\x13");
  pump();
  std::string big(3000, 'x');
  stop_at_ms(60000);  // the sysop presses F8 a minute later
  serial_put_string(big.c_str());
  EXPECT_EQ(run_end().exit_requested, 1);
  EXPECT_EQ(line.output(), "");
  EXPECT_EQ(tx_pending(), 2047);
}

// The caller holds output (an XOFF, or a line that takes nothing) while the sysop
// presses a key: the string gives way within a pause step or a tick, the key is
// the next result of door_inkey, later strings do not wait while the hold lasts,
// and what was queued leaves once the caller lets go.
enum class holds { xoff, reads_nothing };

struct sysop_press {
  uint64_t at_ns;
  uint16_t key;
  uint64_t stop_at_ns;  // a backstop: a wait that never gives way ends here
};
sysop_press press;

bool press_when_due(void*) {
  const uint64_t now = clock_now_ns();
  if (press.key && now >= press.at_ns) {
    kbd_push(press.key);
    press.key = 0;
  }
  if (now >= press.stop_at_ns) request_exit(exit_cause::stop);
  return false;
}

class HeldOutput : public SerialTick, public ::testing::WithParamInterface<holds> {};

TEST_P(HeldOutput, TheSysopsKeyGoesFirst) {
  open_line();
  if (GetParam() == holds::xoff) {
    line.feed("\x13");
  } else {
    line.room = 0;
    line.batch_limit = 16;
  }
  pump();
  const std::string big(3000, 'x');
  press = {clock_now_ns() + 1000 * 1000000ull, KEY_ESC, clock_now_ns() + 600 * 1000000000ull};
  idle_set_test_hook(press_when_due, nullptr);
  const uint64_t t0 = machine_ms();
  serial_put_string(big.c_str());
  EXPECT_EQ(run_end().exit_requested, 0);
  EXPECT_LE(machine_ms() - t0, 1000u + 200u + 60u);
  EXPECT_EQ(door_inkey(), KEY_ESC & 0xFF);
  EXPECT_EQ(last_key_source(), KEY_SOURCE_LOCAL);
  EXPECT_EQ(door_inkey(), 0);  // kept once, not twice
  const uint64_t t1 = machine_ms();
  serial_put_string("Bye for now!");  // the farewell does not wait for the caller
  EXPECT_LT(machine_ms() - t1, 55u);
  EXPECT_EQ(run_end().exit_requested, 0);

  if (GetParam() == holds::xoff) {
    line.feed("\x11");
  } else {
    line.room = 1 << 30;
  }
  pump();
  serial_put_string("after");
  pump();
  serial_io.drain_ticks = 1;
  EXPECT_EQ(tx_drain(), 0);
  const std::string out = line.output();
  ASSERT_GE(out.size(), 2047u + 5u);
  EXPECT_EQ(out.find_first_not_of('x'), out.size() - 5);  // the ring's bytes, then the next string
  EXPECT_EQ(out.substr(out.size() - 5), "after");
}

INSTANTIATE_TEST_SUITE_P(Holds, HeldOutput, ::testing::Values(holds::xoff, holds::reads_nothing),
                         [](const auto& info) { return std::string(info.param == holds::xoff ? "Xoff" : "ReadsNothing"); });

TEST_F(SerialTick, CtsLowForEverDoesNotHoldAStringForEver) {
  open_line();
  line.lines = WIRE_DCD | WIRE_DSR;
  pump();
  std::string big(3000, 'x');
  stop_at_ms(60000);
  serial_put_string(big.c_str());
  EXPECT_EQ(run_end().exit_requested, 1);
  // The keys and the time check ran every tick or two (each poll may sleep a tick).
  EXPECT_GE(console.inkey_calls, 60000 / 55 / 2 - 5);
}

TEST_F(SerialTick, CarrierLossEndsAStringWaitingForRoom) {
  open_line();
  line.room = 0;
  line.batch_limit = 16;
  std::string big(3000, 'x');
  line.lines = WIRE_CTS | WIRE_DSR;  // dropped: the drain phase sees it
  console_status.status_refresh_due = 0;
  serial_put_string(big.c_str());
  EXPECT_EQ(run_end().carrier_lost, 1);
  EXPECT_EQ(run_end().exit_requested, 1);
  EXPECT_EQ(console_status.status_refresh_due, 1);
}

TEST_F(SerialTick, ModemCommandIsPacedAndStopsTheCarrierWatch) {
  open_line();
  serial_put_string("dropped");
  pump();
  line.take_output();
  line.lines = WIRE_CTS | WIRE_DSR;
  const uint64_t t0 = machine_ms();
  modem_command("ATH1\r");
  EXPECT_EQ(line.output(), "ATH1\r");
  EXPECT_EQ(serial_port.carrier_watch, 0);
  EXPECT_GE(machine_ms() - t0, 5u * 55u);
}

}  // namespace
