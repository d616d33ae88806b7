// The serial layer's state records. Only the layer's own files include it (and
// the tests' one access header): the console, start-up and the application reach
// the layer through the functions of serial.h and the seams.
#pragma once
#include <cstdint>

#include "door/serial/run_end.h"
#include "door/serial/serial_types.h"
#include "pc/regs.h"

// The records below hold the whole state of the serial layer, one per file: the
// file named above a record defines it and is the only one to write its fields;
// the others read them and change them through that file's functions
// (serial_internal.h lists them). serial_state_reset (port.cpp) puts every record
// back to its start value. The layers check holds it.

// The end of the run (run_end.cpp, its record in run_end.h): changed only by
// request_exit and the close's hold; the loops read it.
extern run_end_state serial_end;

// Byte I/O (byte_io.cpp): the Ctrl-K abort, the NUL pair and the drain.
struct serial_io_state {
  bool ctrl_k_received = false;
  bool abort_enabled = false;
  bool remote_nul_pending = false;
  uint16_t drain_ticks = 0;
  uint16_t drain_periods = 0;
  bool drain_for_close = false;  // serial_close's drain: stop requests do not cut it short
  // The sysop's key ended a wait the caller held: until a byte leaves the ring
  // (its tail moves from held_at_tail), strings do not wait for room.
  bool sysop_first = false;
  uint16_t held_at_tail = 0;
  // The caller's key reading: where it stands in an escape sequence (byte_io.cpp's
  // values), the bytes of it taken, when its ESC came, and a byte that followed a
  // lone ESC, given at the next read (-1: none).
  uint8_t key_sequence = 0;
  uint8_t key_sequence_length = 0;
  uint64_t key_escape_ms = 0;
  int16_t key_held = -1;
};
extern serial_io_state serial_io;

// Port driver (port.cpp): the port chosen, the driver in use, the modem flags,
// IER's shadow, and what serial_open saved to give back.
struct serial_port_state {
  uint16_t uart_base = 0;
  uint16_t uart_irq = 0;
  uint8_t uart_vector = 0;
  uint8_t uart_irq_mask = 0;
  bool port_override_given = false;
  bool fossil_active = false;
  uint16_t fossil_init_call = 0;
  bool port_active = false;
  bool vectors_hooked = false;
  bool carrier_watch = false;
  bool tx_blocked = false;
  bool dsr_state = false;
  bool dcd_state = false;
  bool dtr_state = false;
  uint8_t ier_shadow = 0;
  // The timer tick's previous 08h handler, which it chains to; and what the
  // close asks of start-up (the drop file's write-back, the release of the run's
  // vectors the opening hooked), registered by the opening.
  pc::handler saved_int08 = nullptr;
  serial_run_hooks run_hooks = {};
  // The port as the BBS left it, put back at close.
  pc::handler saved_irq_vector = nullptr;
  uint8_t saved_lcr = 0;
  uint8_t saved_mcr = 0;
  uint8_t saved_pic_mask = 0;
};
extern serial_port_state serial_port;

// UART handler (uart_isr.cpp): whether the transmitter runs, the caller's pause
// (Ctrl-S) and that its end lets output go again at the next receive step.
struct serial_handler_state {
  bool tx_running = false;
  bool xoff_received = false;
  bool tx_resume_pending = false;
};
extern serial_handler_state serial_handler;

// Rings of the direct-UART path (rings.cpp): receive 1024 (holds 1023), transmit
// 2048 (holds 2047). The main flow changes the counts only with interrupts
// disabled; the handler owns rx_head and tx_tail.
constexpr uint16_t RX_SIZE = 1024;
constexpr uint16_t TX_SIZE = 2048;
struct serial_rings_state {
  uint8_t rx_buffer[RX_SIZE] = {};
  uint16_t rx_head = 0, rx_tail = 0;
  uint16_t rx_count = 0;
  bool rx_flow_stopped = false;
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
  bool timer_suspended = false;
  uint8_t idle_warn_minutes = 2;
  uint8_t idle_limit_minutes = 5;
  uint8_t idle_seconds = 0, idle_minutes = 0;  // cleared by the receive step and idle_reset
  uint8_t tick_count = 0;
  uint8_t carrier_check_countdown = 10;
  uint16_t carrier_miss_count = 0;  // for the whole run: never reset
  uint8_t status_seconds = 0;
  bool beep_on = false;
  uint8_t beep_ticks_left = BEEP_TICKS;
};
extern serial_tick_state serial_tick;

// The stop from the system (system_stop.cpp): none, seen, or the application's
// handler has run; and that handler, set once at start-up.
enum system_stop_stage : uint16_t { SYSTEM_STOP_NONE = 0, SYSTEM_STOP_SEEN = 1, SYSTEM_STOP_HANDLED = 2 };
struct serial_stop_state {
  uint16_t system_stop = SYSTEM_STOP_NONE;
  void (*stop_handler)() = nullptr;
};
extern serial_stop_state serial_stop;

// Door exit (door_exit.cpp): the caller's normal exit text, which the
// configuration may replace (set_normal_exit_message).
struct serial_exit_state {
  char normal_text[EXIT_NORMAL_ROOM] = "Returning to system, Please wait...      \r\n";
};
extern serial_exit_state serial_exit;

// The console's hooks (port.cpp, serial_set_console), registered once as the
// console attaches: serial_state_reset keeps them.
extern serial_console_hooks serial_console;
