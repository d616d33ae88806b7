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

// Door-wide stop request and its cause. Raised by the handlers, read by the loops.
extern uint16_t exit_requested;
extern uint8_t exit_reason;
extern uint16_t carrier_lost;
extern uint16_t idle_timed_out;
extern uint16_t ctrl_k_received;
extern uint16_t abort_enabled;
extern uint16_t remote_nul_pending;
extern uint16_t drain_ticks;
extern uint16_t drain_periods;

// Port selection and driver flags.
extern uint16_t uart_base;
extern uint16_t uart_irq;
extern uint8_t uart_vector;
extern uint8_t uart_irq_mask;
extern uint16_t port_override_given;
extern uint16_t fossil_active;
extern uint16_t fossil_init_call;
extern uint16_t port_active;
extern uint16_t vectors_hooked;
extern uint16_t tx_running;
extern uint16_t xoff_received;
extern uint16_t tx_resume_pending;
extern uint16_t carrier_watch;
extern uint16_t tx_blocked;
extern uint16_t dsr_state;
extern uint16_t dcd_state;
extern uint16_t dtr_state;
extern uint8_t ier_shadow;

// Rings of the direct-UART path.
extern uint16_t rx_count;
extern uint16_t rx_flow_stopped;
extern uint16_t tx_count;
extern uint16_t tx_full_count;
extern uint16_t tx_burst;

// Tick-handler state the rest of the runtime touches.
extern uint16_t timer_suspended;
extern uint8_t idle_warn_minutes;
extern uint8_t idle_limit_minutes;

// Vectors saved by serial_open, put back by serial_close. The screen guard passes
// requests on to the saved 10h and 21h handlers.
extern pc::handler saved_int08;
extern pc::handler saved_int10;
extern pc::handler saved_int21;
extern pc::handler saved_int23;

// The console's screen guard, hooked on 10h and 21h by serial_open.
void screen_guard_video(pc::regs& r);
void screen_guard_dos(pc::regs& r);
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
int modem_status();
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
extern uint16_t system_stop;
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

// Every flag, ring and counter of the serial layer back to its start value (a
// fresh run; tests call it between cases).
void serial_state_reset();
