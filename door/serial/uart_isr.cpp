// uart_isr: the handler on the port's IRQ. Serves every pending cause in one
// entry (received data, THR empty, line status, modem status), with the receive
// step (Ctrl-K, Ctrl-S pause, RTS flow control) and the transmit step (bursts of
// serial_rings.tx_burst bytes, each after the modem-status step: paced by CTS).
//
// Installed by serial_open, removed by serial_close. Runs with interrupts
// disabled and never enables them; the end-of-interrupt goes out before the
// final IER rewrite, so a condition still pending makes a fresh edge.
#include <algorithm>

#include "door/serial/serial.h"
#include "door/serial/serial_internal.h"
#include "pc/cpu.h"
#include "pc/pic.h"

serial_handler_state serial_handler;

void tx_pause_drop() { serial_handler.xoff_received = false; }

void tx_stopped() { serial_handler.tx_running = false; }

namespace {

// Transmit interrupt off: output holds until a modem-status change (CTS back)
// or the main flow's next byte turns it on again.
void hold_output() {
  ier_set(IER_RX_MODEM);
}

// The receive step, then a pause that ended meanwhile lets output go again.
void receive_step(uint8_t lsr) {
  receive_byte_isr(lsr);
  if (serial_handler.tx_resume_pending) {
    serial_handler.tx_resume_pending = 0;
    ier_rewrite(IER_RX_TX_MODEM);
  }
}

// The transmit step on THRE: a burst when the transmit interrupt is on and CTS is
// up. True when output must hold (CTS low, or the caller paused it meanwhile).
// Inline in the handler: it runs at nearly every entry, and its call (with the
// window passed in memory) cost more than its tests.
[[gnu::always_inline]] inline bool transmit_step(const pc::port_window& uart, uint8_t lsr) {
  if (!(lsr & pc::UART_LSR_THRE) || serial_port.ier_shadow != IER_RX_TX_MODEM) return false;
  if (!(pc::inportb(uart, pc::UART_MSR) & pc::UART_MSR_CTS)) return true;
  transmit_burst_isr(uart);
  return serial_handler.xoff_received != 0;
}

// The handler's two fixed stretches of accesses, each as a run when the UART's
// quick paths take all of it (pc::port_run), else access by access.
// LSR, then IIR, after each cause.
[[gnu::always_inline]] inline void status_after_cause(const pc::port_window& uart, uint8_t& lsr, uint8_t& iir) {
  if (pc::port_run run = pc::port_run_at(uart); pc::quick_rounds(2) != 0 && pc::run_reads_quiet(run, pc::UART_LSR) &&
                                                pc::run_reads_quiet(run, pc::UART_IIR)) {
    lsr = pc::inportb(run, pc::UART_LSR);
    iir = pc::inportb(run, pc::UART_IIR);
    return;
  }
  lsr = pc::inportb(uart, pc::UART_LSR);
  iir = pc::inportb(uart, pc::UART_IIR);
}
// IER 0, then v: after the end of interrupt, so what is still pending makes a new edge.
[[gnu::always_inline]] inline void ier_pair_at_end(const pc::port_window& uart, uint8_t v) {
  if (pc::port_run run = pc::port_run_at(uart); pc::quick_rounds(2) != 0 &&
                                                pc::run_writes_quiet(run, pc::UART_IER, 0) &&
                                                pc::run_writes_quiet(run, pc::UART_IER, v)) {
    pc::outportb(run, pc::UART_IER, 0);
    pc::outportb(run, pc::UART_IER, v);
    return;
  }
  pc::outportb(uart, pc::UART_IER, 0);
  pc::outportb(uart, pc::UART_IER, v);
}

}  // namespace

void receive_byte_isr(uint8_t lsr) {
  if (!(lsr & pc::UART_LSR_DR)) return;
  const uint8_t b = uart_in(pc::UART_RBR);
  caller_active();  // any byte from the caller is activity
  if (b == 0x0B) {  // Ctrl-K: never stored
    ctrl_k_mark();
    if (output_aborted()) {
      ier_set(IER_RX_MODEM);
      tx_reset();
    }
  } else {
    ctrl_k_clear();
    if (b == 0x13) {  // Ctrl-S: pause output
      serial_handler.xoff_received = 1;
    } else if (serial_handler.xoff_received) {  // whatever ends the pause is swallowed
      serial_handler.xoff_received = 0;
      serial_handler.tx_resume_pending = 1;
    } else {
      rx_store(b);
    }
  }
  uart_out(pc::UART_MCR, mcr_running());
}

// A function of its own (called once a burst): the whole-program inliner, which
// works to a size budget, then puts the loop's port accesses inline.
[[gnu::noinline]] void transmit_burst_isr(const pc::port_window& port) {
  if (!serial_handler.xoff_received && serial_rings.tx_count) {
    // The handler runs with interrupts off and never turns them on: while it sends,
    // nothing else reads or changes the ring, the RTS hold or the modem flags, so
    // they stay in locals across the port accesses. Each byte still gets the
    // modem-status step of a UART port (this handler is hooked on no other): MCR
    // re-asserted, MSR read; the flags are noted once, from the last MSR.
    // Few values live across the accesses, so they all stay in registers: the
    // window is a copy of the handler's, and the loop runs the ring's index to
    // where the burst ends.
    const pc::port_window uart = port;
    const uint8_t mcr = mcr_running();
    const uint16_t start = serial_rings.tx_tail;
    const uint16_t n = serial_rings.tx_count < serial_rings.tx_burst ? serial_rings.tx_count : serial_rings.tx_burst;
    const auto end = static_cast<uint16_t>((start + n) & TX_MASK);
    uint16_t tail = start;
    uint8_t msr = 0;
    while (tail != end) {
      // As many bytes in a row as go with nothing else happening (pc::port_run),
      // when each of their accesses takes the UART's quick path.
      if (pc::port_run run = pc::port_run_at(uart);
          pc::run_writes_quiet(run, pc::UART_MCR, mcr) && pc::run_reads_quiet(run, pc::UART_MSR)) {
        const uint64_t fit = std::min<uint64_t>(pc::quick_rounds(3), static_cast<uint64_t>(pc::run_thr_room(run)));
        const auto n = static_cast<uint16_t>(std::min<uint64_t>(fit, (end - tail) & TX_MASK));
        const auto run_end = static_cast<uint16_t>((tail + n) & TX_MASK);
        bool hold = false;
        while (tail != run_end) {
          pc::run_assume(pc::quick_rounds(3) != 0);  // as n was found: the round's boundaries have nothing due
          pc::outportb(run, pc::UART_MCR, mcr);
          msr = pc::inportb(run, pc::UART_MSR);
          if (modem_line_of(msr) != MODEM_SEND) {
            hold = true;
            break;
          }
          pc::outportb(run, pc::UART_THR, serial_rings.tx_buffer[tail]);
          tail = (tail + 1) & TX_MASK;
        }
        if (hold) break;
        if (n != 0) continue;
      }
      pc::outportb(uart, pc::UART_MCR, mcr);
      msr = pc::inportb(uart, pc::UART_MSR);
      if (modem_line_of(msr) != MODEM_SEND) break;  // CTS low or carrier gone: hold
      pc::outportb(uart, pc::UART_THR, serial_rings.tx_buffer[tail]);
      tail = (tail + 1) & TX_MASK;
    }
    const auto written = static_cast<uint16_t>((tail - start) & TX_MASK);
    (void)note_modem_lines_dtr_up(msr);
    tx_taken(tail, written);
    serial_handler.tx_running = 1;
    if (written == serial_rings.tx_burst) return;  // more to come on the next THRE
  }
  ier_set(IER_RX_MODEM);
  serial_handler.tx_running = 0;
}

void uart_isr(pc::regs&) {
  // The port's registers, looked up once for the handler's accesses.
  const pc::port_window uart = uart_window();
  uint8_t iir = pc::inportb(uart, pc::UART_IIR);
  if (!(iir & pc::UART_IIR_NO_INT)) {
    uint8_t lsr = pc::inportb(uart, pc::UART_LSR);
    do {
      // The FIFO time-out (0Ch) reads as received data under the id mask.
      switch (iir & pc::UART_IIR_ID) {
        case pc::UART_IIR_MSI: {
          bool hold = !(pc::inportb(uart, pc::UART_MSR) & pc::UART_MSR_CTS);
          if (!hold) {
            ier_rewrite(IER_RX_TX_MODEM);
            if (serial_handler.xoff_received) {  // CTS back ends a pause too
              serial_handler.xoff_received = 0;
              serial_handler.tx_resume_pending = 1;
            }
            hold = transmit_step(uart, lsr);
          }
          if (hold) hold_output();
          receive_step(lsr);
          break;
        }
        case pc::UART_IIR_THRI:
          if (transmit_step(uart, lsr)) hold_output();
          receive_step(lsr);
          break;
        case pc::UART_IIR_RDI:
          receive_step(lsr);
          break;
        case pc::UART_IIR_RLSI:
          lsr = pc::inportb(uart, pc::UART_LSR);
          if (lsr & pc::UART_LSR_ERRORS) (void)pc::inportb(uart, pc::UART_MSR);  // errors are acknowledged, not acted on
          break;
      }
      status_after_cause(uart, lsr, iir);
    } while (!(iir & pc::UART_IIR_NO_INT));
  }
  pc::disable();
  pc::outportb(pc::PIC_CMD, pc::PIC_EOI);
  ier_pair_at_end(uart, serial_port.ier_shadow);
}
