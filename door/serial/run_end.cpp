// The one writer of the end of a run (run_end.h): request_exit and the close's
// hold; the decisions are pure functions of the record.
#include "door/serial/run_end.h"

#include "door/serial/serial.h"
#include "door/serial/serial_internal.h"

// Starts from a copy of the record, so a cause changes only the fields it names: a stop after
// time_expired keeps EXIT_TIME_EXPIRED, while a later sysop_return replaces it.
run_end_step run_end_after(const run_end_state& now, exit_cause cause) {
  run_end_step s{now, false};
  s.next.exit_requested = 1;
  switch (cause) {
    case exit_cause::stop:
      break;
    case exit_cause::sysop_return:
      s.next.exit_reason = EXIT_SYSOP_RETURN;
      break;
    case exit_cause::time_expired:
      s.next.exit_reason = EXIT_TIME_EXPIRED;
      break;
    case exit_cause::keyboard_timeout:
      s.next.idle_timed_out = 1;
      s.next.exit_reason = EXIT_KEYBOARD_TIMEOUT;
      break;
    case exit_cause::carrier_watch:
      s.next.carrier_lost = 1;
      s.next.exit_reason = EXIT_CARRIER_LOST;
      s.status_redraw = true;
      break;
    // The reason is left alone here: plan_exit derives EXIT_CARRIER_LOST from carrier_lost, unless
    // output is blocked.
    case exit_cause::carrier_gone:
      s.next.carrier_lost = 1;
      s.status_redraw = true;
      break;
    case exit_cause::no_carrier:
      s.next.carrier_lost = 1;
      break;
  }
  return s;
}

// With carrier_lost 1 and tx_blocked false the plan is EXIT_CARRIER_LOST, local screen, display
// on; with tx_blocked true the recorded reason stays and the display is not forced.
exit_plan plan_exit(const run_end_state& now, bool tx_blocked) {
  const bool to_caller = !now.carrier_lost;
  const bool tell_gone = !to_caller && !tx_blocked;
  const uint8_t reason = tell_gone ? uint8_t{EXIT_CARRIER_LOST} : now.exit_reason;
  return exit_plan{reason, to_caller, tell_gone};
}

run_end_state serial_end;

void request_exit(exit_cause cause) {
  const run_end_step s = run_end_after(serial_end, cause);
  serial_end = s.next;
  // The record is stored before this call, so a hook reading run_end() sees the new state.
  if (s.status_redraw) console_status_redraw();  // the sysop's status row tells at the next key poll
}

const run_end_state& run_end() { return serial_end; }

uint16_t exit_request_hold() {
  const uint16_t held = serial_end.exit_requested;
  serial_end.exit_requested = 0;
  return held;
}

// Overwrites the flag with the held value; a reason or carrier loss recorded during the hold
// stays.
void exit_request_restore(uint16_t held) { serial_end.exit_requested = held; }

void exit_reason_settle(uint8_t reason) { serial_end.exit_reason = reason; }
