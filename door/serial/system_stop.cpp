// The stop from the system: a service manager's or a BBS's SIGTERM (and the
// signals of its kind), or in a local run the sysop's terminal going away. The
// machine keeps the signal's flag; this turns it into the door's stop request once
// and hands the rest to the application's handler, which ends the run through the
// normal way out. Who calls: every key poll, the pauses and the waits for room.
// The door's pause in seconds (door_sleep_seconds) is here because a stop ends it.
#include "door/door.h"
#include "door/serial/serial.h"
#include "door/serial/serial_internal.h"
#include "pc/clock.h"
#include "pc/console.h"
#include "pc/cpu.h"
#include "pc/fossil.h"
#include "pc/pic.h"
#include "pc/signals.h"

serial_stop_state serial_stop;

namespace {

bool stop_signalled() { return pc::signal_stop() || (door.local_mode && pc::console_lost()); }

// The caller's queued output is dropped: nothing may hold the end.
void drop_caller_output() {
  if (!serial_port.port_active || door.local_mode) return;
  if (serial_port.fossil_active) {
    pc::regs r;
    fossil_call(pc::FOSSIL_PURGE_OUTPUT, 0, r);
    return;
  }
  tx_drop_held();
}

}  // namespace

bool door_stop_check() {
  if (!serial_stop.system_stop) {
    if (!stop_signalled()) return false;
    serial_stop.system_stop = SYSTEM_STOP_SEEN;
    request_exit(exit_cause::sysop_return);
    drop_caller_output();
  }
  // Never from inside an interrupt handler: the handler ends the process.
  if (serial_stop.stop_handler && serial_stop.system_stop == SYSTEM_STOP_SEEN && pc::pic_isr() == 0) {
    serial_stop.system_stop = SYSTEM_STOP_HANDLED;
    serial_stop.stop_handler();
  }
  return true;
}

void door_set_stop_handler(void (*handler)()) { serial_stop.stop_handler = handler; }

bool system_stop_seen() { return serial_stop.system_stop != SYSTEM_STOP_NONE; }

void door_sleep_seconds(int n) {
  if (n < 0) n = 0;
  if (n > 65) n = 65;
  // In steps of a tick, so that a stop (SIGTERM) ends the pause at once: a parent
  // that goes on after stopping the door must not find it still holding the line.
  constexpr unsigned STEP_MS = 55;
  const uint64_t end = pc::machine_ns() + static_cast<uint64_t>(n) * 1000000000ull;
  for (uint64_t now = pc::machine_ns(); now < end && !door_stop_check(); now = pc::machine_ns()) {
    const uint64_t left_ms = (end - now + 999999) / 1000000;
    pc::delay(left_ms < STEP_MS ? static_cast<unsigned>(left_ms) : STEP_MS);
  }
}
