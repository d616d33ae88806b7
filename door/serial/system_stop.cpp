// The stop from the system: a service manager's or a BBS's SIGTERM (and the
// signals of its kind), or in a local run the sysop's terminal going away. The
// machine keeps the signal's flag; this turns it into the door's stop request once
// and hands the rest to the application's handler, which ends the run through the
// normal way out. Who calls: every key poll, the pauses and the waits for room.
#include "door/serial/from_startup.h"
#include "door/serial/serial.h"
#include "door/serial/serial_internal.h"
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
