// What the console calls in the serial layer. Output to the caller, the caller's
// keys, the Ctrl-K abort, the stop check, the modem lines and the inactivity
// reset. The console reads the end of the run (run_end()), raises the sysop's
// return, shows the line's flags in the status area (serial_flags), suspends the
// tick around a program (timer_suspend, timer_resume) and sets the UART up again
// after one. It sees none of the layer's records. The serial layer defines all of
// it (serial.h includes this header).
#pragma once
#include <cstdint>

#include "door/serial/run_end.h"
#include "door/serial/serial_types.h"

// What the serial layer asks of the console, registered by the console (as the
// machine's devices register their idle hooks): the key polls of its waits for
// the line, abort_check's key, a byte from the caller, the status row's redraw,
// and the inactivity tone's mute. Until one is registered, none of it happens.
struct serial_console_hooks {
  bool (*wait_poll)();     // true when the sysop pressed a key
  uint16_t (*inkey)();
  void (*caller_key)();
  void (*status_redraw)();
  bool (*alarm_muted)();
};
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
// The line's flags for the status screen, and whether the port is driven
// directly (UART, not FOSSIL or local).
struct serial_line_flags {
  bool tx_blocked, dcd, dsr, dtr, xoff, tx_full;
};
serial_line_flags serial_flags();
bool uart_direct();
