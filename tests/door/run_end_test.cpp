// The end of a run as tables: what every cause makes of every kind of record, and
// what the close then does. Pure functions: no machine needed.
#include <gtest/gtest.h>

#include "door/serial/run_end.h"

namespace {

constexpr uint8_t N = EXIT_NORMAL, C = EXIT_CARRIER_LOST, K = EXIT_KEYBOARD_TIMEOUT, S = EXIT_SYSOP_RETURN,
                  T = EXIT_TIME_EXPIRED;

struct after {
  uint8_t reason;
  uint16_t carrier_lost, idle_timed_out;
  bool status_redraw;
};

constexpr exit_cause CAUSES[EXIT_CAUSE_COUNT] = {
    exit_cause::stop,          exit_cause::sysop_return, exit_cause::time_expired, exit_cause::keyboard_timeout,
    exit_cause::carrier_watch, exit_cause::carrier_gone, exit_cause::no_carrier,
};

struct state_row {
  const char* name;
  run_end_state now;
  after by_cause[EXIT_CAUSE_COUNT];
};

// Every cause asks for the end; the columns say what else it changes.
const state_row MATRIX[] = {
    //                                 stop          sysop_return  time_expired  keyboard_timeout
    //                                 carrier_watch carrier_gone  no_carrier
    {"running", {0, N, 0, 0},         {{N, 0, 0, 0}, {S, 0, 0, 0}, {T, 0, 0, 0}, {K, 0, 1, 0},
                                       {C, 1, 0, 1}, {N, 1, 0, 1}, {N, 1, 0, 0}}},
    {"timed out", {1, K, 0, 1},       {{K, 0, 1, 0}, {S, 0, 1, 0}, {T, 0, 1, 0}, {K, 0, 1, 0},
                                       {C, 1, 1, 1}, {K, 1, 1, 1}, {K, 1, 1, 0}}},
    {"sysop returned", {1, S, 0, 0},  {{S, 0, 0, 0}, {S, 0, 0, 0}, {T, 0, 0, 0}, {K, 0, 1, 0},
                                       {C, 1, 0, 1}, {S, 1, 0, 1}, {S, 1, 0, 0}}},
    {"carrier lost", {1, C, 1, 0},    {{C, 1, 0, 0}, {S, 1, 0, 0}, {T, 1, 0, 0}, {K, 1, 1, 0},
                                       {C, 1, 0, 1}, {C, 1, 0, 1}, {C, 1, 0, 0}}},
};

TEST(RunEnd, EveryCauseFromEveryState) {
  for (const state_row& row : MATRIX) {
    for (int c = 0; c < EXIT_CAUSE_COUNT; ++c) {
      SCOPED_TRACE(testing::Message() << row.name << ", cause " << c);
      const run_end_step s = run_end_after(row.now, CAUSES[c]);
      const after& want = row.by_cause[c];
      EXPECT_EQ(s.next.exit_requested, 1);
      EXPECT_EQ(s.next.exit_reason, want.reason);
      EXPECT_EQ(s.next.carrier_lost, want.carrier_lost);
      EXPECT_EQ(s.next.idle_timed_out, want.idle_timed_out);
      EXPECT_EQ(s.status_redraw, want.status_redraw);
    }
  }
}

TEST(RunEnd, TheCloseByState) {
  struct close_case {
    run_end_state now;
    bool tx_blocked;
    exit_plan want;
  } cases[] = {
      // The caller is there: the reason's message to both sides, as it is.
      {{0, N, 0, 0}, false, {N, true, false}},
      {{1, T, 0, 0}, true, {T, true, false}},
      // Gone, output not held: the sysop is told the carrier was lost, display on.
      {{1, S, 1, 0}, false, {C, false, true}},
      // Gone with output held: the reason stays, the display as it was.
      {{1, K, 1, 1}, true, {K, false, false}},
  };
  for (const close_case& c : cases) {
    SCOPED_TRACE(testing::Message() << "reason " << int{c.now.exit_reason} << ", blocked " << c.tx_blocked);
    const exit_plan p = plan_exit(c.now, c.tx_blocked);
    EXPECT_EQ(p.reason, c.want.reason);
    EXPECT_EQ(p.to_caller, c.want.to_caller);
    EXPECT_EQ(p.display_on, c.want.display_on);
  }
}

TEST(RunEnd, UnknownReasonsHaveTheNormalMessage) {
  EXPECT_EQ(exit_message_index(EXIT_TIME_EXPIRED), EXIT_TIME_EXPIRED);
  EXPECT_EQ(exit_message_index(EXIT_REASON_COUNT), EXIT_NORMAL);
  EXPECT_EQ(exit_message_index(0xFF), EXIT_NORMAL);
}

}  // namespace
