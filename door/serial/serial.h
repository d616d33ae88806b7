// The door's serial layer: port driver (FOSSIL or direct UART), the UART
// interrupt handler and its rings, byte input and output with the carrier,
// inactivity and timer watch, and the end of the run. The application and the
// tests use all of it; the console and start-up only what their seams list.
#pragma once
#include <cstdint>

#include "pc/regs.h"

// The state records (one per file) are in serial_state.h, which only the layer's
// own files include; the hooks the layers above register and the values the calls
// return are in serial_types.h. What the console and start-up use of this layer is
// listed in their seam headers (door/console/from_serial.h,
// door/startup/from_serial.h), which start-up's seams.cpp compiles beside this
// header so that the two cannot drift.
#include "door/serial/run_end.h"
#include "door/serial/serial_types.h"

// The hooks of the layers above: the console's (once, as it attaches), and what
// the close of a run asks of start-up (by the run's opening).
void serial_set_console(const serial_console_hooks& hooks);
void serial_hooks_taken(const serial_run_hooks& hooks);

void break_handler(pc::regs& r);

// Port driver
void serial_open(int port);
void serial_close();
// The caller's port is open (from serial_open until serial_close or its loss).
bool port_active();
void select_com_port(int port);
void serial_port_override(uint16_t base, int irq);
void uart_init();
fossil_probe_result fossil_probe(int port);
void dtr_raise();
void dtr_lower();
int carrier_detect();
// modem_line (what modem_status finds) is in serial_types.h.
modem_line modem_status();
void uart_isr(pc::regs& r);
// The UART's FIFO works and the handler sends in bursts.
bool tx_fifo_on();
// The port is driven directly (UART, not FOSSIL or local).
bool uart_direct();
// The line's flags for the status screen.
serial_line_flags serial_flags();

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
// tx_drain: DRAIN_DONE once the output has left (or a stop or a gone line cut
// the drain short), DRAIN_STALLED when the line stopped taking it.
enum drain_result : int { DRAIN_DONE = 0, DRAIN_STALLED = 1 };
drain_result tx_drain();
void modem_command(const char* text);
void abort_enable();
void abort_disable();
bool abort_check();
bool output_aborted();
// The Ctrl-K abort seen on the line (or marked by a file display's own check).
bool ctrl_k_seen();
void ctrl_k_mark();
void timer_suspend();
void timer_resume();
void idle_reset();
void timer_tick_isr(pc::regs& r);
// The tick's previous 08h handler, which it chains to.
void timer_chain(pc::handler previous);

// A stop from the system (SIGTERM and its kind; in a local run also the sysop's
// terminal going away). door_stop_check sees it, drops the caller's queued output,
// sets the stop request with the sysop's return as its reason, and runs the
// application's handler once from the main flow; from then on every key poll finds
// nothing and every pause and wait for room ends at once. True while stopping.
bool door_stop_check();
void door_set_stop_handler(void (*handler)());
// A stop from the system has been seen (whether or not its handler has run).
bool system_stop_seen();
// A pause of n seconds (0..65) in steps of a tick, ended at once by a stop from
// the system.
void door_sleep_seconds(int n);

// Door exit and hang-up
void door_close();
void door_hangup();
// The caller-facing texts by exit_reason; entry EXIT_NORMAL can be replaced
// (EXIT_NORMAL_ROOM, in serial_types.h).
extern const char* const exit_message_table[EXIT_REASON_COUNT];
// Replaces the EXIT_NORMAL text, cut to 43 characters.
void set_normal_exit_message(const char* text);

// Every record of the serial layer back to its start value, the normal exit text
// among them (a fresh run; tests call it between cases). The stop handler set at
// start-up and the console's hooks stay.
void serial_state_reset();
