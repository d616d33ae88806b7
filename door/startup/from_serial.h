// What start-up calls in the serial layer. door_open probes for a FOSSIL and opens
// the port; the port override sets serial_port's base, IRQ, vector and mask; the
// time check raises the stop request with its cause (serial_io) and stops waiting
// on a stop from the system. The serial layer defines all of it (serial.h includes
// this header).
#pragma once

#include "door/serial/serial_state.h"

bool door_stop_check();
fossil_probe_result fossil_probe(int port);
void serial_open(int port);
