// The stop from the system: a service manager's or a BBS's SIGTERM (and the
// signals of its kind), or in a local run the sysop's terminal going away. The
// machine keeps the signal's flag; this turns it into the door's stop request once
// and hands the rest to the application's handler, which ends the run through the
// normal way out. Who calls: every key poll, the pauses and the waits for room.
#include "door/serial/serial.h"
#include "door/serial/serial_internal.h"
#include "door/startup/door.h"
#include "pc/console.h"
#include "pc/cpu.h"
#include "pc/pic.h"
#include "pc/signals.h"

uint16_t system_stop;  // 0: none; 1: seen; 2: the handler has run

namespace {

void (*stop_handler)() = nullptr;

bool stop_signalled() { return pc::signal_stop() || (door.local_mode && pc::console_lost()); }

// The caller's queued output is dropped: nothing may hold the end.
void drop_caller_output() {
  if (!port_active || door.local_mode) return;
  if (fossil_active) {
    pc::regs r;
    fossil_call(0x09, 0, r);  // purge output
    return;
  }
  pc::irq_guard cli;
  tx_head = tx_tail = tx_count = 0;
  xoff_received = 0;
}

}  // namespace

bool door_stop_check() {
  if (!system_stop) {
    if (!stop_signalled()) return false;
    system_stop = 1;
    exit_reason = EXIT_SYSOP_RETURN;
    exit_requested = 1;
    drop_caller_output();
  }
  // Never from inside an interrupt handler: the handler ends the process.
  if (stop_handler && system_stop == 1 && pc::pic_isr() == 0) {
    system_stop = 2;
    stop_handler();
  }
  return true;
}

void door_set_stop_handler(void (*handler)()) { stop_handler = handler; }
