// Time accounting: the clock arithmetic, the event cut, and the time-expired stop
// raised from the key poll, on the manual machine clock.
#include <gtest/gtest.h>

#include <signal.h>

#include <cstdio>
#include <cstring>

#include "door/serial/serial.h"
#include "door/door.h"
#include "door/startup/door_time.h"
#include "tests/door/door_state_access.h"
#include "pc/clock.h"
#include "pc/cpu.h"
#include "support/machine_fixture.h"

namespace {

TEST(DoorTime, ClockArithmetic) {
  struct row {
    const char* from;
    const char* to;
    int minutes;
  };
  const row rows[] = {
      {"23:50:00", "00:10:00", 20},  // midnight wrap
      {"10:00:59", "10:01:00", 1},   // seconds never count
      {"10:00:00", "10:00:59", 0},
      {"12:00", "11:59", 1439},      // a run of a day: modulo 1440
      {"08:30", "08:30", 0},
  };
  for (const auto& r : rows) EXPECT_EQ(minutes_between(r.from, r.to), r.minutes) << r.from << " " << r.to;
  EXPECT_EQ(hhmm_to_minutes("23:59:59"), 23 * 60 + 59);
  EXPECT_EQ(hhmm_to_minutes("7"), 7 * 60);  // a short text stops at its end
  EXPECT_EQ(hhmm_to_minutes(""), 0);
}

class DoorTimeRun : public testing_pc::MachineTest {
 protected:
  void SetUp() override {
    MachineTest::SetUp();
    door_record_reset();
    door.text_drop_file = 1;
    serial_state_reset();
  }
  // Milliseconds to the next minute boundary of the DOS clock, plus a little.
  static uint64_t ms_to_next_minute() {
    char t[9];
    door_time_text(t);
    const int s = (t[6] - '0') * 10 + (t[7] - '0');
    return static_cast<uint64_t>(60 - s) * 1000 + 100;
  }
};

TEST_F(DoorTimeRun, ZeroMinutesExpireAfterTheNextMinuteBoundary) {
  door.minutes_left = 0;
  record_start();
  EXPECT_STREQ(door.clock_time, door.start_time);
  door_check_time();
  EXPECT_EQ(run_end().exit_requested, 0);
  pc::clock_advance_ms(ms_to_next_minute());
  EXPECT_EQ(door_time_left(), -1);
  door_check_time();
  EXPECT_EQ(run_end().exit_requested, 1);
  EXPECT_EQ(run_end().exit_reason, EXIT_TIME_EXPIRED);
}

TEST_F(DoorTimeRun, EventAheadCutsTheBudgetOfANewerPcboard) {
  struct row {
    int event_in, minutes_left, skip, expect;
  };
  const row rows[] = {{30, 60, 0, 30}, {90, 60, 0, 60}, {30, 60, 1, 60}};
  for (const auto& r : rows) {
    door_record_reset();
    door.text_drop_file = 0;
    door.event_active = 1;
    door.event_skip = static_cast<uint16_t>(r.skip);
    door.minutes_left = static_cast<int16_t>(r.minutes_left);
    door.credit_minutes = 5;
    record_start();
    const int now = hhmm_to_minutes(door.clock_time);
    const unsigned at = static_cast<unsigned>(now + r.event_in) % 1440u;
    char text[16];
    std::snprintf(text, sizeof text, "%02u:%02u", at / 60, at % 60);
    std::memcpy(door.event_time, text, 6);
    event_adjust();
    EXPECT_EQ(door.minutes_left, r.expect) << r.event_in;
    EXPECT_EQ(door.saved_credit_minutes, 5);
    EXPECT_EQ(door.credit_minutes, 0);
  }
}

TEST_F(DoorTimeRun, TextDropFileIsNeverCut) {
  door.event_active = 1;
  door.minutes_left = 600;
  record_start();
  std::strcpy(door.event_time, door.clock_time);
  door.event_time[5] = '\0';
  event_adjust();
  EXPECT_EQ(door.minutes_left, 600);
}

TEST_F(DoorTimeRun, OlderLayoutBudgetCountsFromLogon) {
  door_time_text(door.logon_time);
  door.logon_time[5] = '\0';
  door.time_allowed = 60;
  pc::clock_advance_ms(ms_to_next_minute() + 14 * 60 * 1000);
  old_layout_budget();
  EXPECT_EQ(door.minutes_left, 45);
}

TEST_F(DoorTimeRun, ClockTexts) {
  char t[9], d[9];
  door_time_text(t);
  door_date_text(d);
  EXPECT_EQ(std::strlen(t), 8u);
  EXPECT_EQ(t[2], ':');
  EXPECT_EQ(t[5], ':');
  EXPECT_EQ(std::strlen(d), 8u);
  EXPECT_EQ(d[2], '/');
  EXPECT_EQ(d[5], '/');
  // The test machine starts at 10:30:00 on 22 December 2026.
  EXPECT_STREQ(t, "10:30:00");
  EXPECT_STREQ(d, "12/22/26");
  pc::clock_advance_ms((62 * 60 + 5) * 1000);
  door_time_text(t);
  EXPECT_STREQ(t, "11:32:05");
}

// A stop from the system (SIGTERM) that comes during a pause, such as the two-second
// pauses of a hang-up, ends the pause at the next tick: a BBS or socat that stops
// the door and goes on at once must not find it still holding the terminal.
pc::handler saved_tick;
int ticks_to_stop;
void stop_on_a_later_tick(pc::regs& r) {
  if (--ticks_to_stop == 0) raise(SIGTERM);
  saved_tick(r);
}

TEST_F(DoorTimeRun, AStopDuringAPauseWaitedForTheWholeSecond) {
  const struct {
    int seconds, stop_at_tick;
  } rows[] = {{2, 5}, {2, 20}, {1, 1}};
  for (const auto& row : rows) {
    SCOPED_TRACE(row.stop_at_tick);
    pc::machine_shutdown();
    pc::machine_boot(testing_pc::test_machine());
    serial_stop.system_stop = 0;
    serial_end.exit_requested = 0;
    saved_tick = pc::getvect(0x08);
    ticks_to_stop = row.stop_at_tick;
    pc::setvect(0x08, stop_on_a_later_tick);
    const uint64_t start = pc::machine_ns();
    door_sleep_seconds(row.seconds);
    const uint64_t waited_ms = (pc::machine_ns() - start) / 1000000;
    pc::setvect(0x08, saved_tick);
    EXPECT_EQ(run_end().exit_requested, 1);
    EXPECT_LE(waited_ms, static_cast<uint64_t>(row.stop_at_tick + 2) * 55) << "the pause outlived the stop";
  }
  serial_stop.system_stop = 0;
  serial_end.exit_requested = 0;
}

TEST_F(DoorTimeRun, PausesLastTheirSecondsWithoutAStop) {
  for (const int n : {0, 1, 3}) {
    const uint64_t start = pc::machine_ns();
    door_sleep_seconds(n);
    EXPECT_EQ((pc::machine_ns() - start) / 1000000, static_cast<uint64_t>(n) * 1000) << n;
  }
}

}  // namespace
