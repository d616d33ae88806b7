// What the console calls in the serial layer. Output to the caller, the caller's
// keys, the Ctrl-K abort, the stop check, the modem lines and the inactivity
// reset. The console reads the end of the run (run_end()), raises the sysop's
// return, shows the line's flags in the status area (serial_flags), suspends the
// tick around a program (timer_suspend, timer_resume) and sets the UART up again
// after one, and registers the hooks the layer runs for it (serial_set_console).
// It sees none of the layer's records. The serial layer defines all of it
// (serial.h declares it too; start-up's seams.cpp compiles the two together).
#pragma once
#include <cstdint>

#include "door/serial/run_end.h"
#include "door/serial/serial_types.h"

// The hooks it registers (serial_console_hooks) are in serial_types.h.
void serial_set_console(const serial_console_hooks& hooks);

// modem_line (what modem_status finds) is in serial_types.h.
modem_line modem_status();
// The UART's FIFO works and the handler sends in bursts.
bool tx_fifo_on();
bool abort_check();
void abort_disable();
void abort_enable();
bool door_stop_check();
void idle_reset();
int serial_get_key();
void serial_put_byte(uint8_t byte);
void serial_put_string(const char* text);
void timer_suspend();
void timer_resume();
void uart_init();
// The Ctrl-K abort seen on the line (or by a file display's own check, which
// marks it so the loops above it stop too).
bool ctrl_k_seen();
void ctrl_k_mark();
// The line's flags for the status screen (serial_types.h), and whether the port
// is driven directly (UART, not FOSSIL or local).
serial_line_flags serial_flags();
bool uart_direct();
