// The door's timer-tick handler on int 08h: the carrier watch, the inactivity
// count with its warning and limit, the status refresh request every counted minute,
// and the inactivity tone (sounded through speaker.cpp). Also idle_reset and
// timer_resume.
//
// Installed by serial_open, removed by serial_close; chains to the previous
// int 08h handler (the BIOS, which sends the EOI) after its own work. It runs
// with interrupts enabled once its guard (serial_tick.timer_suspended) is set, and meets the
// main flow only through flags; its waits are bounded by one tick.
#include "door/door.h"
#include "door/serial/serial.h"
#include "door/serial/serial_internal.h"
#include "pc/cpu.h"
#include "pc/fossil.h"

serial_tick_state serial_tick;

namespace {

// The handler counts in its own units: 19 ticks make a counted second (about
// 1.04 s at 18.2 ticks a second), 59 counted seconds a counted minute (about 61.6 s).
constexpr uint8_t TICKS_PER_COUNTED_SECOND = 19;
constexpr uint8_t COUNTED_SECONDS_PER_MINUTE = 59;
constexpr uint8_t CARRIER_CHECK_TICKS = 9;
constexpr uint8_t CARRIER_MISSES_ALLOWED = 9;

bool carrier_present() {
  if (serial_port.fossil_active) {
    pc::regs r;
    fossil_call(pc::FOSSIL_STATUS, 0, r);
    return (r.al & pc::UART_MSR_DCD) != 0;
  }
  return (uart_in(pc::UART_MSR) & pc::UART_MSR_DCD) != 0;
}

void idle_alert() {
  if (door.display_on == 1 && !console_alarm_muted()) {
    serial_tick.beep_on = 1;
    speaker_on();
  }
  if (!door.local_mode && serial_port.port_active && serial_handler.tx_running != 1) {
    wait_thr_empty();
    raw_put_byte(0x07);
  }
}

// One counted second: status refresh and inactivity.
void count_second() {
  if (++serial_tick.status_seconds == COUNTED_SECONDS_PER_MINUTE) {
    serial_tick.status_seconds = 0;
    console_status_redraw();
  }
  if (++serial_tick.idle_seconds != COUNTED_SECONDS_PER_MINUTE) return;
  serial_tick.idle_seconds = 0;
  ++serial_tick.idle_minutes;
  if (serial_tick.idle_minutes < serial_tick.idle_warn_minutes) return;
  if (serial_tick.idle_minutes == serial_tick.idle_limit_minutes) {
    request_exit(exit_cause::keyboard_timeout);
    idle_alert();
  } else {
    idle_alert();
  }
}

void door_tick() {
  if (serial_end.carrier_lost) return;
  ++serial_tick.tick_count;
  if (!door.local_mode && serial_port.port_active && --serial_tick.carrier_check_countdown == 0) {
    serial_tick.carrier_check_countdown = CARRIER_CHECK_TICKS;
    if (!carrier_present() && ++serial_tick.carrier_miss_count > CARRIER_MISSES_ALLOWED) {
      request_exit(exit_cause::carrier_watch);
      return;
    }
  }
  if (serial_tick.tick_count < TICKS_PER_COUNTED_SECOND) return;
  serial_tick.tick_count = 0;
  count_second();
}

}  // namespace

void timer_tick_isr(pc::regs& r) {
  pc::disable();
  if (!serial_tick.timer_suspended) {
    serial_tick.timer_suspended = 1;  // also the guard against re-entry
    pc::enable();
    door_tick();
    if (serial_tick.beep_on && --serial_tick.beep_ticks_left == 0) {
      serial_tick.beep_ticks_left = BEEP_TICKS;
      serial_tick.beep_on = 0;
      speaker_off();
    }
    serial_tick.timer_suspended = 0;
  }
  pc::enable();
  if (serial_port.saved_int08) serial_port.saved_int08(r);
}

void caller_active() { serial_tick.idle_seconds = serial_tick.idle_minutes = 0; }

void idle_reset() {
  pc::irq_guard cli;
  caller_active();
}

void timer_suspend() {
  pc::irq_guard cli;
  serial_tick.timer_suspended = true;
}

void timer_resume() {
  pc::irq_guard cli;
  carrier_watch_set(true);
  serial_tick.timer_suspended = 0;
}
