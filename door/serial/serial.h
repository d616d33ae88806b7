// The door's serial layer: port driver (FOSSIL or direct UART), the UART
// interrupt handler and its rings, byte input and output with the carrier,
// inactivity and timer watch, and the end of the run. Every name here is shared
// with the console and start-up parts of the runtime.
#pragma once
#include <cstdint>

#include "pc/regs.h"

// Why the run ends (exit_reason).
enum : uint8_t {
  EXIT_NORMAL = 0,
  EXIT_CARRIER_LOST = 1,
  EXIT_KEYBOARD_TIMEOUT = 2,
  EXIT_SYSOP_RETURN = 3,
  EXIT_TIME_EXPIRED = 4,
};

// The records below hold the whole state of the serial layer, one per file: the
// file named above a record owns it and is the only one to define it. Others read
// the fields; serial_state_reset puts every record back to its start value.

// Byte I/O (byte_io.cpp): the door-wide stop request and its cause, raised by the
// handlers and read by the loops, the Ctrl-K abort, the NUL pair and the drain.
struct serial_io_state {
  uint16_t exit_requested = 0;
  uint8_t exit_reason = EXIT_NORMAL;
  uint16_t carrier_lost = 0;
  uint16_t idle_timed_out = 0;
  uint16_t ctrl_k_received = 0;
  uint16_t abort_enabled = 0;
  uint16_t remote_nul_pending = 0;
  uint16_t drain_ticks = 0;
  uint16_t drain_periods = 0;
  uint16_t drain_for_close = 0;  // serial_close's drain: stop requests do not cut it short
};
extern serial_io_state serial_io;

// Port driver (port.cpp): the port chosen, the driver in use, the transmit and
// modem flags the UART handler keeps, and what serial_open saved to give back.
struct serial_port_state {
  uint16_t uart_base = 0;
  uint16_t uart_irq = 0;
  uint8_t uart_vector = 0;
  uint8_t uart_irq_mask = 0;
  uint16_t port_override_given = 0;
  uint16_t fossil_active = 0;
  uint16_t fossil_init_call = 0;
  uint16_t port_active = 0;
  uint16_t vectors_hooked = 0;
  uint16_t tx_running = 0;
  uint16_t xoff_received = 0;
  uint16_t tx_resume_pending = 0;
  uint16_t carrier_watch = 0;
  uint16_t tx_blocked = 0;
  uint16_t dsr_state = 0;
  uint16_t dcd_state = 0;
  uint16_t dtr_state = 0;
  uint8_t ier_shadow = 0;
  // Vectors saved by serial_open, put back by serial_close. The screen guard
  // passes requests on to the saved 10h and 21h handlers.
  pc::handler saved_int08 = nullptr;
  pc::handler saved_int10 = nullptr;
  pc::handler saved_int21 = nullptr;
  pc::handler saved_int23 = nullptr;
  // The port as the BBS left it, put back at close.
  pc::handler saved_irq_vector = nullptr;
  uint8_t saved_lcr = 0;
  uint8_t saved_mcr = 0;
  uint8_t saved_pic_mask = 0;
};
extern serial_port_state serial_port;

// Rings of the direct-UART path (rings.cpp): receive 1024 (holds 1023), transmit
// 2048 (holds 2047). The main flow changes the counts only with interrupts
// disabled; the handler owns rx_head and tx_tail.
constexpr uint16_t RX_SIZE = 1024;
constexpr uint16_t TX_SIZE = 2048;
struct serial_rings_state {
  uint8_t rx_buffer[RX_SIZE] = {};
  uint16_t rx_head = 0, rx_tail = 0;
  uint16_t rx_count = 0;
  uint16_t rx_flow_stopped = 0;
  uint8_t tx_buffer[TX_SIZE] = {};
  uint16_t tx_head = 0, tx_tail = 0;
  uint16_t tx_count = 0;
  uint16_t tx_full_count = 0;
  uint16_t tx_burst = 1;
};
extern serial_rings_state serial_rings;

// Tick handler (tick.cpp): its re-entry guard, the inactivity limits and counts,
// and its own counters.
constexpr uint8_t BEEP_TICKS = 4;  // length of one inactivity tone
struct serial_tick_state {
  uint16_t timer_suspended = 0;
  uint8_t idle_warn_minutes = 2;
  uint8_t idle_limit_minutes = 5;
  uint8_t idle_seconds = 0, idle_minutes = 0;  // cleared by the receive step and idle_reset
  uint8_t tick_count = 0;
  uint8_t carrier_check_countdown = 10;
  uint16_t carrier_miss_count = 0;  // for the whole run: never reset
  uint8_t status_seconds = 0;
  uint16_t beep_on = 0;
  uint8_t beep_ticks_left = BEEP_TICKS;
};
extern serial_tick_state serial_tick;

// The stop from the system (system_stop.cpp): 0 none, 1 seen, 2 the
// application's handler has run; and that handler, set once at start-up.
struct serial_stop_state {
  uint16_t system_stop = 0;
  void (*stop_handler)() = nullptr;
};
extern serial_stop_state serial_stop;

void break_handler(pc::regs& r);

// Port driver
void serial_open(int port);
void serial_close();
void select_com_port(int port);
void uart_init();
int fossil_probe(int port);
void dtr_raise();
void dtr_lower();
int carrier_detect();
// What modem_status finds on the line: output may go, must hold (CTS low), or the
// carrier is gone (DCD low while watched, or CTS and DCD both low).
enum modem_line : int { MODEM_SEND = 0, MODEM_HOLD = 1, MODEM_CARRIER_GONE = 3 };
modem_line modem_status();
void uart_isr(pc::regs& r);

// Rings
void tx_enqueue(uint8_t byte);
uint16_t tx_space();
uint16_t tx_pending();
void tx_purge();
void tx_reset();

// Byte I/O and timers
int serial_get_key();
bool rx_ready();
uint8_t rx_get();
void serial_put_byte(uint8_t byte);
void serial_put_string(const char* text);
void raw_put_byte(uint8_t byte);
void wait_thr_empty();
int tx_drain();
void modem_command(const char* text);
void abort_enable();
void abort_disable();
bool abort_check();
bool output_aborted();
void timer_resume();
void idle_reset();
void request_exit();
void speaker_off();
void timer_tick_isr(pc::regs& r);

// A stop from the system (SIGTERM and its kind; in a local run also the sysop's
// terminal going away). door_stop_check sees it, drops the caller's queued output,
// sets the stop request with the sysop's return as its reason, and runs the
// application's handler once from the main flow; from then on every key poll finds
// nothing and every pause and wait for room ends at once. True while stopping.
bool door_stop_check();
void door_set_stop_handler(void (*handler)());

// Door exit and hang-up
void door_close();
void door_hangup();
// The caller-facing texts by exit_reason; entry EXIT_NORMAL is writable (44 bytes).
extern const char* exit_message_table[5];
constexpr int EXIT_NORMAL_ROOM = 44;
// Replaces the EXIT_NORMAL text, cut to 43 characters.
void set_normal_exit_message(const char* text);

// Every record of the serial layer back to its start value, and the normal exit
// text back to its own (a fresh run; tests call it between cases). The stop
// handler set at start-up stays.
void serial_state_reset();
