// What the console calls in the serial layer. Output to the caller, the caller's
// keys, the Ctrl-K abort, the stop check, the modem lines and the inactivity
// reset. The console reads the stop request and its cause (serial_io), raises the
// sysop's return, shows the port's flags and rings in the status area
// (serial_port, serial_rings), suspends the tick around a program
// (serial_tick.timer_suspended), sets the UART up again after one, and passes
// screen requests on to the vectors serial_open saved. The serial layer defines
// all of it (serial.h includes this header).
#pragma once
#include <cstdint>

#include "door/serial/serial_state.h"

// modem_line (what modem_status finds) is in serial_state.h.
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
void uart_init();
