// What start-up calls in the serial layer. door_open probes for a FOSSIL and opens
// the port; the port override places the configuration's own port; the time check
// raises the stop request with its cause (request_exit) and stops waiting on a
// stop from the system. It sees none of the layer's records. The serial layer
// defines all of it (serial.h declares it too; seams.cpp compiles the two together).
#pragma once

#include "door/serial/run_end.h"
#include "door/serial/serial_types.h"
#include "pc/regs.h"

bool door_stop_check();
fossil_probe_result fossil_probe(int port);
void serial_open(int port);
// The run's own vectors, hooked by run_open: the tick and Ctrl-Break handlers,
// the tick's previous 08h handler, and what the close asks of start-up
// (serial_run_hooks: the drop file's write-back, the release of the vectors).
void timer_tick_isr(pc::regs& r);
void break_handler(pc::regs& r);
void timer_chain(pc::handler previous);
void serial_hooks_taken(const serial_run_hooks& hooks);
// The configuration's own port: serial_open uses it in place of the COM port's.
void serial_port_override(uint16_t base, int irq);
