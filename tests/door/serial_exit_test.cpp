// door_close and door_hangup: the exit message for every reason, where it goes,
// the PCBOARD.SYS write-back, and the hang-up sequence.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "door/startup/run_open.h"
#include "door/serial/serial.h"
#include "door/startup/door_time.h"
#include "tests/door/door_state_access.h"
#include "pc/clock.h"
#include "pc/fossil.h"
#include "pc/idle.h"
#include "pc/ports.h"
#include "serial_fixture.h"
#include "support/machine_fixture.h"

using namespace pc;
using door_test::console;
using door_test::SerialDoor;

namespace {

// Drives door_close and door_hangup over a simulated line and checks what the caller receives,
// what the local screen shows and what state is left. A typical test opens the port, sets up the
// end of the run through serial_end, request_exit or the time check, disturbs the wire, and then
// closes. Time is measured with machine_ms, and an idle hook lets a test change the line in the
// middle of a close. The last tests take the same path through a FOSSIL driver instead of a UART.
class SerialExit : public SerialDoor {
 protected:
  // A failed ASSERT here leaves only this helper, and the calling test goes on. Settings such as
  // local_mode or caller_ansi are made before the port is opened.
  void open_line() {
    attach();
    run_open(1);
    ASSERT_EQ(port_active(), 1);
  }
};

// The text is compared byte for byte with the caller's output, line ends and bell included, while
// shown holds only the printable part.
struct exit_case {
  uint8_t reason;
  const char* text;
  const char* shown;  // what the local screen shows of it
};

class ExitMessages : public SerialExit, public ::testing::WithParamInterface<exit_case> {};

TEST_P(ExitMessages, CarrierPresentGoesToBothScreensInColour) {
  door.caller_ansi = 1;
  open_line();
  serial_end.exit_reason = GetParam().reason;
  // A normal end is the one row without a request, so the close is tried with the flag both clear
  // and set.
  serial_end.exit_requested = GetParam().reason != EXIT_NORMAL;
  door_close();
  // The close itself sends the line end and the colour, bright magenta on black, ahead of the
  // table's text.
  const std::string expected = std::string("\r\n\x1b[1;35;40m") + GetParam().text;
  EXPECT_EQ(line.output(), expected);
  EXPECT_TRUE(door_test::screen_shows(GetParam().shown));
  EXPECT_EQ(port_active(), 0);
  EXPECT_EQ(serial_port.vectors_hooked, 0);
  EXPECT_EQ(run_end().exit_requested, GetParam().reason != EXIT_NORMAL);  // put back after the drain
}

INSTANTIATE_TEST_SUITE_P(
    Reasons, ExitMessages,
    ::testing::Values(
        exit_case{EXIT_NORMAL, "Returning to system, Please wait...      \r\n", "Returning to system, Please wait..."},
        exit_case{EXIT_CARRIER_LOST, "\r\n\aCARRIER LOST!!", "CARRIER LOST!!"},
        exit_case{EXIT_KEYBOARD_TIMEOUT, "\r\n\aAutomatic disconnect, Keyboard Timeout!",
                  "Automatic disconnect, Keyboard Timeout!"},
        exit_case{EXIT_SYSOP_RETURN, "\r\n\aSysop has requested your return to the board...",
                  "Sysop has requested your return to the board..."},
        exit_case{EXIT_TIME_EXPIRED, "\r\n\a Returning to system, time Expired!", " Returning to system, time Expired!"}));

TEST_F(SerialExit, CarrierLostShowsTheMessageLocallyOnlyEvenWithDisplayOff) {
  open_line();
  door.display_on = 0;
  // Only DCD is missing. With CTS still up the output is not held, and that is the case where the
  // close replaces the reason with carrier lost and turns the display on.
  line.lines = WIRE_CTS | WIRE_DSR;
  serial_end.carrier_lost = 1;
  request_exit(exit_cause::stop);
  // A different reason is planted so that the EXIT_CARRIER_LOST expected below can only come from
  // the close.
  serial_end.exit_reason = EXIT_KEYBOARD_TIMEOUT;
  door_close();
  EXPECT_EQ(line.output(), "");
  EXPECT_TRUE(door_test::screen_shows("CARRIER LOST!!"));
  EXPECT_EQ(run_end().exit_reason, EXIT_CARRIER_LOST);
  EXPECT_EQ(door.display_on, 1);
}

TEST_F(SerialExit, BlockedOutputIsThrownAwayBeforeTheMessage) {
  open_line();
  line.lines = WIRE_DCD | WIRE_DSR;  // CTS low
  pump();
  serial_put_string("never leaves");
  EXPECT_EQ(modem_status(), MODEM_HOLD);
  EXPECT_EQ(serial_flags().tx_blocked, 1);
  // CTS is back before the close, so the queued text could leave now. Its absence from the output
  // shows that it was discarded, not merely stuck.
  line.lines = WIRE_DCD | WIRE_DSR | WIRE_CTS;
  door_close();
  EXPECT_EQ(line.output(), "\r\nReturning to system, Please wait...      \r\n");
}

TEST_F(SerialExit, AFullRingDoesNotCutTheMessageShort) {
  open_line();
  line.room = 0;
  line.batch_limit = 16;
  size_t dots = 0;
  // With no room on the wire the loop ends when the ring is full, and dots counts every byte
  // accepted.
  for (; tx_space() > 0; ++dots) serial_put_byte('.');
  line.room = 1 << 20;  // the caller reads again
  serial_end.exit_reason = EXIT_SYSOP_RETURN;
  request_exit(exit_cause::stop);
  door_close();
  const std::string out = line.output();
  const std::string tail = "\r\n\r\n\aSysop has requested your return to the board...";
  ASSERT_GE(out.size(), tail.size());
  EXPECT_EQ(out.substr(out.size() - tail.size()), tail);
  // The exact size catches a queued dot dropped to make way for the message, which the comparison
  // of the tail alone would miss.
  EXPECT_EQ(out.size(), dots + tail.size());  // nothing lost on either side
}

// Unlike the test before, room stays 0 to the end, so the close has to give up on the ring and
// still unhook its vectors.
TEST_F(SerialExit, AStalledRingDoesNotHoldTheExit) {
  open_line();
  line.room = 0;
  line.batch_limit = 16;
  for (int i = 0; i < 2047; ++i) serial_put_byte('.');
  serial_end.exit_reason = EXIT_SYSOP_RETURN;
  request_exit(exit_cause::stop);
  door_close();
  EXPECT_EQ(serial_port.vectors_hooked, 0);
  EXPECT_TRUE(door_test::screen_shows("Sysop has requested your return to the board..."));
}

// A caller who takes nothing, with a full ring queued, cannot hold the close:
// the message shows locally at once and the run ends within the drain's bound,
// not after a pause per character of the message.
enum class takes_nothing { xoff_before_close, xoff_during_message, cts_low, reads_nothing };

class SilentCallerExit : public SerialExit, public ::testing::WithParamInterface<takes_nothing> {};

TEST_P(SilentCallerExit, ACallerWhoTakesNothingCannotHoldTheExit) {
  open_line();
  line.room = 0;
  line.batch_limit = 16;
  // The Ctrl-S must be pumped in before the ring is filled, so that the close starts with the XOFF
  // flag already set.
  if (GetParam() == takes_nothing::xoff_before_close) {
    line.feed(std::string(1, '\x13'));
    pump();
    ASSERT_EQ(serial_flags().xoff, 1);
  }
  while (tx_space() > 0) serial_put_byte('.');
  // CTS falls only after the fill, so the ring is full in this case too.
  if (GetParam() == takes_nothing::cts_low) line.lines = WIRE_DCD | WIRE_DSR;
  serial_end.exit_reason = EXIT_SYSOP_RETURN;
  request_exit(exit_cause::stop);
  // The Ctrl-S that comes at the first wait of the close.
  struct once {
    testing_pc::fake_wire* line;
    // Armed in one of the four cases only. In the others the hook does nothing and the check after
    // the close holds from the start.
    bool armed;
  } xoff{&line, GetParam() == takes_nothing::xoff_during_message};
  idle_set_test_hook(
      [](void* c) {
        auto* o = static_cast<once*>(c);
        if (!o->armed) return false;
        o->armed = false;
        o->line->feed(std::string(1, '\x13'));
        return true;
      },
      &xoff);
  const uint64_t t0 = machine_ms();
  door_close();
  // Proves that the close really reached a wait and the Ctrl-S was fed; otherwise the case would
  // pass without testing anything.
  EXPECT_FALSE(xoff.armed);
  EXPECT_LT(machine_ms() - t0, 30000u);
  EXPECT_EQ(serial_port.vectors_hooked, 0);
  EXPECT_TRUE(door_test::screen_shows("Sysop has requested your return to the board..."));
}

// reads_nothing has no branch in the test: the room of 0 that all four cases share is all it
// needs.
INSTANTIATE_TEST_SUITE_P(Ways, SilentCallerExit,
                         ::testing::Values(takes_nothing::xoff_before_close, takes_nothing::xoff_during_message,
                                           takes_nothing::cts_low, takes_nothing::reads_nothing));

// The time check in every key poll of the close raises the stop again; the
// close's drain still waits for the whole message, on every kind of UART.
class TimeExpiredExit : public SerialExit, public ::testing::WithParamInterface<uart_chip> {};

TEST_P(TimeExpiredExit, MessageIsNotCutShortByTheTimeCheck) {
  attach(GetParam());
  run_open(1);
  ASSERT_EQ(port_active(), 1);
  // The message is 40 bytes, so batches of 4 spread it over at least ten, leaving the time check
  // many chances to interrupt.
  line.batch_limit = 4;
  door.minutes_left = -5;  // out of time: every key poll raises the stop again
  door_check_time();
  // The reason comes from door_check_time and is not set by hand; if it were missing, the close
  // would send another message.
  ASSERT_EQ(run_end().exit_reason, EXIT_TIME_EXPIRED);
  door_close();
  EXPECT_EQ(line.output(), "\r\n\r\n\a Returning to system, time Expired!");
}

INSTANTIATE_TEST_SUITE_P(Chips, TimeExpiredExit,
                         ::testing::Values(uart_chip::ns16550a, uart_chip::ns16550_broken_fifo,
                                           uart_chip::ns16450, uart_chip::ns8250));

// An empty text replaces only the table entry. The default's trailing line end goes with it, while
// the leading one and the colour come from the close.
TEST_F(SerialExit, EmptyFarewellSendsOnlyTheLineEndAndColour) {
  door.caller_ansi = 1;
  open_line();
  set_normal_exit_message("");
  door_close();
  EXPECT_EQ(line.output(), "\r\n\x1b[1;35;40m");
}

TEST_F(SerialExit, LongFarewellIsCutAndLeavesTheOtherTextsAlone) {
  set_normal_exit_message(std::string(100, 'f').c_str());
  // The cut leaves 43 characters, the length of the default text with its padding and line end.
  EXPECT_EQ(std::string(exit_message_table[EXIT_NORMAL]), std::string(43, 'f'));
  EXPECT_EQ(std::string(exit_message_table[EXIT_CARRIER_LOST]), "\r\n\aCARRIER LOST!!");
}

TEST_F(SerialExit, OldLayoutPcboardGetsTheCreditMinutesBack) {
  // Filled with 0x20 so that the 0 expected at offset 120 can only be there because the close
  // wrote it.
  std::vector<uint8_t> image(128, 0x20);
  door.text_drop_file = 0;
  door.pcboard_old_layout = 1;
  // The door gets a bare pointer into this vector, which therefore has to outlive door_close and
  // must not be resized.
  door.pcboard_image = image.data();
  door.pcboard_image_length = static_cast<uint16_t>(image.size());
  door.pcboard_handle = 5;
  door.pcboard_handle_open = true;
  door.saved_credit_minutes = 10;
  door.credit_minutes = 5;
  open_line();
  door_close();
  ASSERT_EQ(console.pcboard_written.size(), 128u);
  // 10 saved minutes plus 5 of credit make 15, stored low byte first at offsets 119 and 120.
  EXPECT_EQ(static_cast<uint8_t>(console.pcboard_written[119]), 15);
  EXPECT_EQ(static_cast<uint8_t>(console.pcboard_written[120]), 0);
  EXPECT_TRUE(console.pcboard_closed);
  EXPECT_EQ(door.credit_minutes, 0);
}

TEST_F(SerialExit, TextDropFileIsNotWrittenBack) {
  open_line();
  door_close();
  EXPECT_TRUE(console.pcboard_written.empty());
  EXPECT_FALSE(console.pcboard_closed);
}

TEST_F(SerialExit, HangupDropsDtrThenSendsTheModemCommand) {
  open_line();
  const uint64_t t0 = machine_ms();
  door_hangup();
  // At least four seconds of machine time have to pass in the hang-up.
  EXPECT_GE(machine_ms() - t0, 4000u);
  EXPECT_EQ(line.output(), "ATH1\r");
  EXPECT_GE(line.control_calls, 3);  // down, then up again
  EXPECT_TRUE(line.dtr);
  // Hanging up drops the line on purpose, so the carrier watch must not be left running.
  EXPECT_EQ(serial_port.carrier_watch, 0);
  EXPECT_EQ(serial_flags().dtr, 1);
}

TEST_F(SerialExit, HangupOnAnInactivePortDoesNothing) {
  attach();
  // Set before run_open, so the port stays inactive although a UART is attached. No control call
  // means that DTR was not touched either.
  door.local_mode = 1;
  run_open(1);
  door_hangup();
  EXPECT_EQ(line.output(), "");
  EXPECT_EQ(line.control_calls, 0);
}

// A caller who hangs up leaves output in the ring that never leaves (CTS and DCD
// fall with the line). The close's drain ends at once, also before the carrier
// watch has counted its misses, and when the line goes during the drain.
enum class gone_when { before_close, during_drain };

class GoneLineExit : public SerialExit, public ::testing::WithParamInterface<gone_when> {};

TEST_P(GoneLineExit, DrainOnAGoneLineEndsAtOnce) {
  open_line();
  line.room = 0;
  line.batch_limit = 16;
  for (int i = 0; i < 300; ++i) serial_put_byte('.');
  // The lines fall right before the close with no tick in between, so the carrier watch has had no
  // time to notice.
  if (GetParam() == gone_when::before_close) line.lines = 0;
  struct hang_up {
    testing_pc::fake_wire* line;
    bool armed;
  } h{&line, GetParam() == gone_when::during_drain};
  idle_set_test_hook(
      [](void* c) {
        auto* o = static_cast<hang_up*>(c);
        // Waits for the drain itself: hooked vectors and drain_for_close together keep the line up
        // through any earlier wait.
        if (o->armed && serial_port.vectors_hooked && serial_io.drain_for_close) {
          o->armed = false;
          o->line->lines = 0;
        }
        return false;
      },
      &h);
  const uint64_t t0 = machine_ms();
  door_close();
  // Shows that the drop did happen inside the drain; for before_close it was never armed.
  EXPECT_FALSE(h.armed);
  // A timer tick is about 55 ms, so 300 ms allows roughly five.
  EXPECT_LT(machine_ms() - t0, 300u);  // a few ticks, where the drain alone would wait 87 s
  EXPECT_EQ(serial_port.vectors_hooked, 0);
}

INSTANTIATE_TEST_SUITE_P(When, GoneLineExit, ::testing::Values(gone_when::before_close, gone_when::during_drain));

// ---- the FOSSIL path ----

class SerialFossil : public SerialDoor {
 protected:
  void SetUp() override {
    SerialDoor::SetUp();
    const wire w = line.as_wire();
    fossil_install(&w, 1);
    // FOSSIL ports count from 0, so this is the first one, the same port the tests probe and open.
    door.com_port = 0;
  }
};

TEST_F(SerialFossil, ProbeOpenSendReceiveAndClose) {
  // The probe has to come before run_open, because it is what marks the port as a FOSSIL one and
  // picks the initialise call.
  ASSERT_EQ(fossil_probe(0), 0);
  EXPECT_EQ(serial_port.fossil_active, 1);
  EXPECT_EQ(serial_port.fossil_init_call, 0x1C00);
  run_open(0);
  EXPECT_EQ(port_active(), 1);
  EXPECT_NE(carrier_detect(), 0);
  EXPECT_EQ(modem_status(), MODEM_SEND);
  serial_put_string("via fossil");
  serial_put_byte('!');
  line.feed("y");
  EXPECT_TRUE(rx_ready());
  EXPECT_EQ(serial_get_key(), 'y');
  EXPECT_FALSE(rx_ready());
  door_close();
  // The string and the single byte arrive in order ahead of the farewell, and no colour is sent
  // because caller_ansi is not set here.
  EXPECT_EQ(line.output(), "via fossil!\r\nReturning to system, Please wait...      \r\n");
  // De-initialised: the driver no longer answers for the port until initialised again.
  EXPECT_EQ(port_active(), 0);
}

// The same check as for the UART chips, with the driver doing the sending.
TEST_F(SerialFossil, TimeExpiredMessageIsNotCutShortByTheTimeCheck) {
  ASSERT_EQ(fossil_probe(0), 0);
  run_open(0);
  line.batch_limit = 4;
  door.minutes_left = -5;
  door_check_time();
  ASSERT_EQ(run_end().exit_reason, EXIT_TIME_EXPIRED);
  door_close();
  EXPECT_EQ(line.output(), "\r\n\r\n\a Returning to system, time Expired!");
}

TEST_F(SerialFossil, CtrlKAbortThroughTheDriver) {
  ASSERT_EQ(fossil_probe(0), 0);
  run_open(0);
  abort_enable();
  // 0x0B is Ctrl-K. It counts as an abort while the check is enabled, and after abort_disable the
  // answer is false.
  line.feed("\x0B");
  EXPECT_TRUE(abort_check());
  abort_disable();
  EXPECT_FALSE(abort_check());
}

TEST_F(SerialFossil, CarrierLossSeenByTheTick) {
  ASSERT_EQ(fossil_probe(0), 0);
  run_open(0);
  line.lines = WIRE_CTS | WIRE_DSR;
  // Nothing sets carrier_lost by hand here: 100 ticks, about 5.5 seconds, let the door's own tick
  // find DCD missing and record the reason.
  clock_advance_ticks(100);
  EXPECT_EQ(run_end().carrier_lost, 1);
  EXPECT_EQ(run_end().exit_reason, EXIT_CARRIER_LOST);
}

// Uses no fixture, so it boots and shuts down the machine itself and resets the serial state in
// between.
TEST(SerialNoFossil, ProbeFailsWithoutADriver) {
  machine_boot(testing_pc::test_machine());
  serial_state_reset();
  EXPECT_EQ(fossil_probe(0), 1);
  EXPECT_EQ(serial_port.fossil_active, 0);
  machine_shutdown();
}

}  // namespace
