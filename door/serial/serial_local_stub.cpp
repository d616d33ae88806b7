// Local-mode stand-in for the serial layer until the port driver lands: no
// line, nothing sent or received; serial_open still installs the screen guard and
// the Ctrl-Break handler so the console behaves as in a real run.
#include <cstring>

#include "door/serial/serial.h"
#include "door/startup/door.h"
#include "pc/cpu.h"
#include "pc/dos.h"

// Keeps the console hooks and stop flags working while the line calls do nothing or return fixed
// values. serial_open saves three interrupt vectors and replaces them; serial_close, also reached
// through door_close, puts them back. A break or request_exit only raises exit_requested for the
// loops to read.
uint16_t exit_requested, carrier_lost, idle_timed_out, ctrl_k_received, abort_enabled,
    remote_nul_pending, drain_ticks, drain_periods;
uint8_t exit_reason;
uint16_t uart_base, uart_irq, port_override_given, fossil_active, fossil_init_call, port_active,
    vectors_hooked, tx_running, xoff_received, tx_resume_pending, carrier_watch, tx_blocked,
    dsr_state, dcd_state, dtr_state;
uint8_t uart_vector, uart_irq_mask, ier_shadow;
uint16_t rx_count, rx_flow_stopped, tx_count, tx_full_count, tx_burst = 1;
uint16_t timer_suspended;
uint8_t idle_warn_minutes = 2, idle_limit_minutes = 5;
pc::handler saved_int08, saved_int10, saved_int21, saved_int23;

namespace {
// The start text is 43 characters, so with its NUL it fills the 44 bytes exactly.
char normal_exit_text[EXIT_NORMAL_ROOM] = "Returning to system, Please wait...      \r\n";
// DOS function 35h returns the current handler of vector n; 25h in set_vector installs one.
pc::handler get_vector(uint8_t n) {
  pc::regs r{};
  r.ah = 0x35;
  r.al = n;
  pc::int86(0x21, r);
  return r.vec;
}
void set_vector(uint8_t n, pc::handler h) {
  pc::regs r{};
  r.ah = 0x25;
  r.al = n;
  r.vec = h;
  pc::int86(0x21, r);
}
}  // namespace

// Indexed by exit_reason, so the order must follow the EXIT_ values: 3, EXIT_SYSOP_RETURN, picks
// the sysop line. Entry 0 points at the writable array, so a new normal text shows without
// touching the table.
const char* exit_message_table[5] = {
    normal_exit_text,
    "\r\n\aCARRIER LOST!!",
    "\r\n\aAutomatic disconnect, Keyboard Timeout!",
    "\r\n\aSysop has requested your return to the board...",
    "\r\n\a Returning to system, time Expired!",
};

void set_normal_exit_message(const char* text) {
  std::strncpy(normal_exit_text, text, EXIT_NORMAL_ROOM - 1);
  // strncpy writes no NUL when text has 43 or more characters; this ends the string.
  normal_exit_text[EXIT_NORMAL_ROOM - 1] = '\0';
}

void break_handler(pc::regs&) { exit_requested = 1; }

void serial_open(int) {
  rx_flow_stopped = xoff_received = tx_full_count = ctrl_k_received = 0;
  carrier_watch = 1;
  // Saved before any vector is replaced: the screen guard passes requests on to the saved 10h and
  // 21h handlers.
  saved_int10 = get_vector(0x10);
  saved_int21 = get_vector(0x21);
  saved_int23 = get_vector(0x23);
  set_vector(0x10, screen_guard_video);
  set_vector(0x21, screen_guard_dos);
  set_vector(0x23, break_handler);
  vectors_hooked = 1;
}

void serial_close() {
  port_active = 0;
  // Restores only what serial_open hooked, so a second close changes no vector.
  if (vectors_hooked) {
    set_vector(0x10, saved_int10);
    set_vector(0x21, saved_int21);
    set_vector(0x23, saved_int23);
    vectors_hooked = 0;
  }
}

void select_com_port(int) {}
void uart_init() {}
int fossil_probe(int) { return 1; }
void dtr_raise() {}
void dtr_lower() {}
int carrier_detect() { return 0; }
int modem_status() { return 0; }
void uart_isr(pc::regs&) {}
void tx_enqueue(uint8_t) {}
// The room of an empty ring, so a wait for space ends at once.
uint16_t tx_space() { return 2047; }
uint16_t tx_pending() { return 0; }
void tx_purge() {}
void tx_reset() {}
int serial_get_key() { return 0; }
bool rx_ready() { return false; }
uint8_t rx_get() { return 0; }
void serial_put_byte(uint8_t) {}
void serial_put_string(const char*) {}
void raw_put_byte(uint8_t) {}
void wait_thr_empty() {}
int tx_drain() { return 0; }
void modem_command(const char*) {}
void abort_enable() { abort_enabled = 1; }
// Clearing the key too keeps an old Ctrl-K from aborting the next abortable output.
void abort_disable() { abort_enabled = 0; ctrl_k_received = 0; }
bool abort_check() { return ctrl_k_received != 0; }
bool output_aborted() { return abort_enabled && ctrl_k_received; }
void timer_resume() { carrier_watch = 1; timer_suspended = 0; }
void idle_reset() {}
void request_exit() { exit_requested = 1; }
void speaker_off() {}
void timer_tick_isr(pc::regs&) {}
void door_close() { serial_close(); }
void door_hangup() {}
