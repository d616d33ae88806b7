// The door's timer-tick handler on int 08h: the carrier watch, the inactivity
// count with its warning and limit, the status refresh request every 59 seconds,
// and the inactivity tone. Also idle_reset, timer_resume and speaker_off.
//
// Installed by serial_open, removed by serial_close; chains to the previous
// int 08h handler (the BIOS, which sends the EOI) after its own work. It runs
// with interrupts enabled once its guard (timer_suspended) is set, and meets the
// main flow only through flags; its waits are bounded by one tick.
#include "door/console/console.h"
#include "door/serial/serial.h"
#include "door/serial/serial_internal.h"
#include "door/startup/door.h"
#include "pc/cpu.h"
#include "pc/speaker.h"

uint16_t timer_suspended;
uint8_t idle_warn_minutes = 2, idle_limit_minutes = 5;
uint8_t idle_seconds, idle_minutes;

namespace {

constexpr uint8_t TICKS_PER_SECOND = 19;  // a counted second
constexpr uint8_t SECONDS_PER_MINUTE = 59;
constexpr uint8_t CARRIER_CHECK_TICKS = 9;
constexpr uint8_t CARRIER_MISSES_ALLOWED = 9;
constexpr uint8_t BEEP_TICKS = 4;
constexpr uint16_t BEEP_DIVISOR = 0x0190;  // 1193182 / 400: about 2983 Hz

struct tick_state {
  uint8_t tick_count = 0;
  uint8_t carrier_check_countdown = 10;
  uint16_t carrier_miss_count = 0;  // for the whole run: never reset
  uint8_t status_seconds = 0;
  uint16_t beep_on = 0;
  uint8_t beep_ticks_left = BEEP_TICKS;
};
tick_state tk;

bool carrier_present() {
  if (fossil_active) {
    pc::regs r;
    fossil_call(0x03, 0, r);
    return (r.al & 0x80) != 0;
  }
  return (uart_in(pc::UART_MSR) & pc::UART_MSR_DCD) != 0;
}

void idle_alert() {
  if (door.display_on == 1 && console_status.alarm_mute != 1) {
    tk.beep_on = 1;
    const uint8_t b = pc::inportb(pc::PORT_B);
    if (!(b & 0x03)) {
      pc::outportb(pc::PORT_B, static_cast<uint8_t>(b | 0x03));
      pc::outportb(pc::PIT_CONTROL, 0xB6);  // channel 2, low then high byte, square wave
    }
    pc::outportb(pc::PIT_CH2, static_cast<uint8_t>(BEEP_DIVISOR & 0xFF));
    pc::outportb(pc::PIT_CH2, static_cast<uint8_t>(BEEP_DIVISOR >> 8));
  }
  if (!door.local_mode && port_active && tx_running != 1) {
    wait_thr_empty();
    raw_put_byte(0x07);
  }
}

// One counted second: status refresh and inactivity.
void count_second() {
  if (++tk.status_seconds == SECONDS_PER_MINUTE) {
    tk.status_seconds = 0;
    console_status.status_refresh_due = 1;
  }
  if (++idle_seconds != SECONDS_PER_MINUTE) return;
  idle_seconds = 0;
  ++idle_minutes;
  if (idle_minutes < idle_warn_minutes) return;
  if (idle_minutes == idle_limit_minutes) {
    idle_timed_out = 1;
    exit_reason = EXIT_KEYBOARD_TIMEOUT;
    idle_alert();
    exit_requested = 1;
  } else {
    idle_alert();
  }
}

void door_tick() {
  if (carrier_lost) return;
  ++tk.tick_count;
  if (!door.local_mode && port_active && --tk.carrier_check_countdown == 0) {
    tk.carrier_check_countdown = CARRIER_CHECK_TICKS;
    if (!carrier_present() && ++tk.carrier_miss_count > CARRIER_MISSES_ALLOWED) {
      carrier_lost = 1;
      exit_reason = EXIT_CARRIER_LOST;
      exit_requested = 1;
      console_status.status_refresh_due = 1;  // the sysop's status row tells at the next key poll
      return;
    }
  }
  if (tk.tick_count < TICKS_PER_SECOND) return;
  tk.tick_count = 0;
  count_second();
}

}  // namespace

void timer_tick_isr(pc::regs& r) {
  pc::disable();
  if (!timer_suspended) {
    timer_suspended = 1;  // also the guard against re-entry
    pc::enable();
    door_tick();
    if (tk.beep_on && --tk.beep_ticks_left == 0) {
      tk.beep_ticks_left = BEEP_TICKS;
      tk.beep_on = 0;
      speaker_off();
    }
    timer_suspended = 0;
  }
  pc::enable();
  if (saved_int08) saved_int08(r);
}

void idle_reset() {
  pc::irq_guard cli;
  idle_seconds = idle_minutes = 0;
}

void timer_resume() {
  pc::irq_guard cli;
  carrier_watch = 1;
  timer_suspended = 0;
}

void speaker_off() {
  pc::outportb(pc::PORT_B, static_cast<uint8_t>(pc::inportb(pc::PORT_B) & ~0x03));
}

void tick_state_reset() {
  tk = tick_state{};
  timer_suspended = 0;
  idle_seconds = idle_minutes = 0;
  idle_warn_minutes = 2;
  idle_limit_minutes = 5;
}
