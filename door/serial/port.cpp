// The port driver: opening and closing the caller's port (direct UART or FOSSIL),
// DTR, carrier and modem status, and the Ctrl-Break handler. The run's other
// vectors (timer tick, screen guard on 10h/21h, 23h) are hooked by the run's
// opening (door/startup/run_open.cpp); serial_close gives them back through the
// release it registered, right after the port, with interrupts still off.
//
// Who calls: door_open (serial_open, and fossil_probe through the port override),
// door_close (serial_close), the byte I/O and the UART handler (modem_status),
// program runs (uart_init after a child). It never programs the line speed or the
// character format: the port is used as the BBS left it, and LCR is written once,
// at close, with the value found at open. Vectors go through DOS 35h/25h.
#include <cstring>
#include <initializer_list>

#include "door/door.h"
#include "door/serial/serial.h"
#include "door/serial/serial_internal.h"
#include "pc/clock.h"
#include "pc/cpu.h"
#include "pc/dos.h"
#include "pc/fossil.h"
#include "pc/idle.h"
#include "pc/pic.h"
#include "pc/video.h"

serial_port_state serial_port;
serial_console_hooks serial_console;

void serial_set_console(const serial_console_hooks& hooks) { serial_console = hooks; }

namespace {

bool uart_path() { return !door.local_mode && !serial_port.fossil_active; }

}  // namespace

void fossil_call(uint8_t ah, uint8_t al, pc::regs& out) {
  out = pc::regs{};
  out.ah = ah;
  out.al = al;
  out.dx = static_cast<uint16_t>(door.com_port);
  pc::int86(pc::FOSSIL_INT, out);
}

void ier_rewrite(uint8_t v) { ier_rewrite_at(uart_window(), v); }

void break_handler(pc::regs&) { request_exit(exit_cause::stop); }

fossil_probe_result fossil_probe(int port) {
  // The extended initialise first, then the plain one; either answers with the
  // signature when a driver is there.
  for (uint8_t fn : {pc::FOSSIL_INITIALISE_EXT, pc::FOSSIL_INITIALISE}) {
    pc::regs r{};
    r.ah = fn;
    const uint16_t ax = r.ax;
    r.dx = static_cast<uint16_t>(port);
    pc::int86(pc::FOSSIL_INT, r);
    if (r.ax == pc::FOSSIL_SIGNATURE) {
      serial_port.fossil_init_call = ax;
      serial_port.fossil_active = 1;
      serial_port.port_active = 1;
      return FOSSIL_FOUND;
    }
  }
  serial_port.fossil_active = 0;
  return FOSSIL_ABSENT;
}

void uart_init() {
  // Set-up reads are not a program waiting for the line: none of them may sleep.
  pc::paced_polls setup;
  uart_out(pc::UART_IER, 0);
  // What the caller typed ahead (before the door took the port, or while a child
  // program had it) waits in RBR: it goes into the receive ring as the handler's
  // receive step would take it, so clearing the UART never eats a key. The loop
  // ends once the FIFO is empty; RTS falls as the ring fills, so a flood ends too.
  for (uint8_t lsr = uart_in(pc::UART_LSR); lsr & pc::UART_LSR_DR; lsr = uart_in(pc::UART_LSR)) receive_byte_isr(lsr);
  (void)uart_in(pc::UART_MSR);
  // FIFO detection: an 8250 or 16450 ignores FCR; a 16550 whose FIFO does not
  // work shows only bit 6 and is driven one byte at a time.
  uart_out(pc::UART_FCR, FCR_DETECT);
  tx_burst_set((uart_in(pc::UART_IIR) & pc::UART_IIR_FIFO_ON) != 0);
  ier_set(IER_RX_MODEM);
  uart_out(pc::UART_MCR, mcr_running());
}

void dtr_raise() {
  if (serial_port.fossil_active) {
    pc::regs r;
    fossil_call(pc::FOSSIL_DTR, 1, r);
  } else {
    uart_init();
  }
  serial_port.dtr_state = 1;
}

void dtr_lower() {
  if (serial_port.fossil_active) {
    pc::regs r;
    fossil_call(pc::FOSSIL_DTR, 0, r);
  } else {
    uart_out(pc::UART_MCR, static_cast<uint8_t>(uart_in(pc::UART_MCR) & ~MCR_RUN));
  }
  serial_port.dtr_state = 0;
}

namespace {

// FOSSIL 03h: the modem status comes back in AL.
uint8_t fossil_modem_lines() {
  pc::regs r;
  fossil_call(pc::FOSSIL_STATUS, 0, r);
  return r.al;
}

}  // namespace

int carrier_detect() {
  const uint8_t msr = serial_port.fossil_active ? fossil_modem_lines() : uart_in(pc::UART_MSR);
  return (msr & pc::UART_MSR_DCD) ? msr : 0;
}

modem_line modem_status() {
  if (serial_port.fossil_active) return note_modem_lines(fossil_modem_lines());
  // An inactive UART port (none at the base, no carrier at open, local mode) is
  // not touched: the status screen shows the state as last known.
  if (!serial_port.port_active || door.local_mode) return serial_end.carrier_lost ? MODEM_CARRIER_GONE : MODEM_SEND;
  // Every call re-asserts DTR, RTS and OUT2 (RTS only while the receive ring has
  // room). The handler's transmit burst makes the same two accesses per byte.
  uart_out(pc::UART_MCR, mcr_running());
  serial_port.dtr_state = 1;
  return note_modem_lines(uart_in(pc::UART_MSR));
}

modem_line note_modem_lines(uint8_t msr) {
  serial_port.dsr_state = (msr & pc::UART_MSR_DSR) ? 1 : 0;
  serial_port.dcd_state = (msr & pc::UART_MSR_DCD) ? 1 : 0;
  serial_port.tx_blocked = (msr & pc::UART_MSR_CTS) ? 0 : 1;
  return modem_line_of(msr);
}

modem_line note_modem_lines_dtr_up(uint8_t msr) {
  serial_port.dtr_state = 1;
  return note_modem_lines(msr);
}

void carrier_watch_set(bool on) { serial_port.carrier_watch = on; }

void tx_blocked_set(bool blocked) { serial_port.tx_blocked = blocked; }

namespace {

// A UART answers at the base: the high nibble of its IER (the divisor's high
// byte under DLAB, below 10h at any standard speed) and bits 5-4 of its IIR
// always read 0, where an empty bus reads FFh. Reads only, IER first, so a wrong
// base never writes into another device (the PIC's mask at 21h, port 61h).
bool uart_answers() {
  if (uart_in(pc::UART_IER) & pc::UART_IER_ZERO) return false;
  return (uart_in(pc::UART_IIR) & pc::UART_IIR_ZERO) == 0;
}

}  // namespace

void port_place(uint16_t base, int irq) {
  serial_port.uart_base = base;
  serial_port.uart_irq = static_cast<uint16_t>(irq);
  serial_port.uart_vector = static_cast<uint8_t>(irq + 8);
  serial_port.uart_irq_mask = static_cast<uint8_t>(1u << irq);
}

void serial_port_override(uint16_t base, int irq) {
  port_place(base, irq);
  serial_port.port_override_given = true;
}

void select_com_port(int port) {
  if (!serial_port.port_override_given) {
    if (port < 1 || port > pc::COM_PORT_COUNT) {
      serial_port.port_active = 0;
      return;
    }
    const pc::com_port_address& e = pc::COM_PORTS[port - 1];
    port_place(e.base, e.irq);
  }
  // Only the master 8259 is programmed: an IRQ above 7 could never be unmasked,
  // so such a port stays inactive, as an unknown port number does.
  if (serial_port.uart_irq > 7) {
    serial_port.port_active = 0;
    return;
  }
  if (!uart_answers()) {
    // Nothing to drive there (an override into another device's ports, or an
    // empty bus): the run is one without carrier, and nothing is written.
    request_exit(exit_cause::no_carrier);
    serial_port.port_active = 0;
    return;
  }
  dtr_raise();
  if (carrier_detect()) {
    serial_port.port_active = 1;
  } else {
    request_exit(exit_cause::no_carrier);
    serial_port.port_active = 0;
    dtr_lower();
  }
}

void serial_open(int port) {
  // The run's flags start clear before the port is set up: the caller's type-ahead
  // that the set-up keeps may raise them (an XOFF, a ring filling) and stays true.
  rx_flow_clear();
  tx_pause_drop();
  ctrl_k_clear();
  tx_full_clear();
  if (uart_path()) {
    pc::irq_guard cli;
    pc::paced_polls setup;  // the carrier check and chip detection read, they do not wait
    select_com_port(port);
    if (serial_port.port_active) {
      serial_port.saved_irq_vector = pc::dos_get_vector(serial_port.uart_vector);
      pc::dos_set_vector(serial_port.uart_vector, uart_isr);
      serial_port.saved_lcr = uart_in(pc::UART_LCR);
      serial_port.saved_mcr = uart_in(pc::UART_MCR);
      serial_port.saved_pic_mask = pc::inportb(pc::PIC_DATA);
      uart_init();
      pc::outportb(pc::PIC_DATA, static_cast<uint8_t>(pc::inportb(pc::PIC_DATA) & ~serial_port.uart_irq_mask));
      pc::outportb(pc::PIC_CMD, pc::PIC_EOI);
    }
  }
  serial_port.carrier_watch = 1;
}

void serial_hooks_taken(const serial_run_hooks& hooks) {
  serial_port.run_hooks = hooks;
  serial_port.vectors_hooked = 1;
}

void timer_chain(pc::handler previous) { serial_port.saved_int08 = previous; }

void serial_close() {
  if (!door.local_mode && serial_port.port_active) {
    if (serial_port.fossil_active) {
      pc::regs r;
      fossil_call(pc::FOSSIL_FLUSH_OUTPUT, 0, r);
      pc::regs d{};
      d.ah = serial_port.fossil_init_call >> 8 == pc::FOSSIL_INITIALISE_EXT ? pc::FOSSIL_DEINITIALISE_EXT
                                                                           : pc::FOSSIL_DEINITIALISE;
      d.dx = static_cast<uint16_t>(door.com_port);
      pc::int86(pc::FOSSIL_INT, d);
    } else {
      // A stop from the system gives the message a short drain: the end must not wait.
      drain_ticks_set((serial_rings.tx_count && !serial_stop.system_stop) ? serial_rings.tx_count : 1);
      serial_port.carrier_watch = 1;
      timer_resume();
      (void)tx_drain_for_close();
      pc::disable();
      uart_out(pc::UART_IER, 0);
      (void)uart_in(pc::UART_RBR);
      uart_out(pc::UART_LCR, serial_port.saved_lcr);
      // After a carrier loss RTS stays off: only DTR and OUT2 as they were.
      uart_out(pc::UART_MCR, serial_end.carrier_lost ? static_cast<uint8_t>(serial_port.saved_mcr & MCR_HOLD) : serial_port.saved_mcr);
      if (serial_rings.tx_burst != 1) {
        uart_out(pc::UART_FCR, pc::UART_FCR_ENABLE);
        uart_out(pc::UART_FCR, 0);
      }
      const uint8_t mask = pc::inportb(pc::PIC_DATA);
      pc::outportb(pc::PIC_DATA, static_cast<uint8_t>((mask & ~serial_port.uart_irq_mask) | (serial_port.saved_pic_mask & serial_port.uart_irq_mask)));
      pc::dos_set_vector(serial_port.uart_vector, serial_port.saved_irq_vector);
    }
  }
  serial_port.port_active = 0;
  if (serial_port.vectors_hooked) {
    pc::disable();
    if (serial_port.run_hooks.release) serial_port.run_hooks.release();
    serial_port.vectors_hooked = 0;
  }
  pc::enable();
  speaker_off();
}

void serial_state_reset() {
  serial_end = run_end_state{};
  serial_io = serial_io_state{};
  serial_port = serial_port_state{};
  serial_rings = serial_rings_state{};
  serial_handler = serial_handler_state{};
  serial_tick = serial_tick_state{};
  serial_stop = serial_stop_state{.system_stop = SYSTEM_STOP_NONE, .stop_handler = serial_stop.stop_handler};
  serial_exit = serial_exit_state{};
}

serial_line_flags serial_flags() {
  return serial_line_flags{serial_port.tx_blocked, serial_port.dcd_state,   serial_port.dsr_state,
                           serial_port.dtr_state,  serial_handler.xoff_received, serial_rings.tx_full_count != 0};
}

bool port_active() { return serial_port.port_active; }

bool uart_direct() { return serial_port.port_active && !serial_port.fossil_active; }
