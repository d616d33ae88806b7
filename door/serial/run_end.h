// The end of a run: whether it was asked for, why, and what the line showed then.
// One record, changed only here (run_end.cpp) through request_exit, which names
// the cause; what a cause does to it and what the close then does are pure
// functions of the record, tested as whole tables.
#pragma once
#include <cstdint>

// Why the run ends (exit_reason): picks the exit message.
enum : uint8_t {
  EXIT_NORMAL = 0,
  EXIT_CARRIER_LOST = 1,
  EXIT_KEYBOARD_TIMEOUT = 2,
  EXIT_SYSOP_RETURN = 3,
  EXIT_TIME_EXPIRED = 4,
};
constexpr uint8_t EXIT_REASON_COUNT = 5;

// Who asks for the end.
enum class exit_cause : uint8_t {
  stop,              // Ctrl-Break: the reason stays as it was
  sysop_return,      // the sysop's F8, or a stop from the system
  time_expired,      // the time check
  keyboard_timeout,  // the inactivity limit
  carrier_watch,     // the tick's carrier watch counted its misses
  carrier_gone,      // a wait for the line found it gone: the close settles the reason
  no_carrier,        // the port had no carrier (or no UART) at open
};
constexpr int EXIT_CAUSE_COUNT = 7;

// The record (serial_end, defined in run_end.cpp; read outside it through run_end()).
struct run_end_state {
  uint16_t exit_requested = 0;
  uint8_t exit_reason = EXIT_NORMAL;
  uint16_t carrier_lost = 0;
  uint16_t idle_timed_out = 0;
};

// What a cause makes of the record, and whether the sysop's status row must say
// so at the next key poll.
struct run_end_step {
  run_end_state next;
  bool status_redraw;
};
run_end_step run_end_after(const run_end_state& now, exit_cause cause);

// What the close does with the record: the message (by reason) to the caller's
// line and both screens, or to the local screen alone when the caller has gone;
// a gone caller whose output is not held shows why with the display forced on.
struct exit_plan {
  uint8_t reason;  // the reason the close settles
  bool to_caller;
  bool display_on;
};
exit_plan plan_exit(const run_end_state& now, bool tx_blocked);

// The message of a reason (an unknown one has the normal message).
constexpr uint8_t exit_message_index(uint8_t reason) { return reason < EXIT_REASON_COUNT ? reason : uint8_t{EXIT_NORMAL}; }

void request_exit(exit_cause cause);
// The record as it stands, for readers outside the serial layer.
const run_end_state& run_end();
// The close's own waits must not end on the request that brought it there: the
// request is lowered while they run and put back after.
uint16_t exit_request_hold();
void exit_request_restore(uint16_t held);
// The close settles the reason it showed.
void exit_reason_settle(uint8_t reason);
