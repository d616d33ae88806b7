// uart_isr: the handler on the port's IRQ. Serves every pending cause in one
// entry (received data, THR empty, line status, modem status), with the receive
// step (Ctrl-K, Ctrl-S pause, RTS flow control) and the transmit step (bursts of
// serial_rings.tx_burst bytes, each after the modem-status step: paced by CTS).
//
// Installed by serial_open, removed by serial_close. Runs with interrupts
// disabled and never enables them; the end-of-interrupt goes out before the
// final IER rewrite, so a condition still pending makes a fresh edge.
#include <cstddef>
#include <iterator>

#include "door/serial/serial.h"
#include "door/serial/serial_internal.h"
#include "pc/cpu.h"
#include "pc/pic.h"

namespace {

void store_byte(uint8_t b) {
  // RTS is down from 768 waiting bytes; what the peer still sends is kept while
  // the ring has room, and only a full ring loses its oldest byte.
  if (serial_rings.rx_flow_stopped && serial_rings.rx_count < RX_FLOW_STOP) serial_rings.rx_flow_stopped = 0;
  if (serial_rings.rx_count >= RX_MAX) {
    serial_rings.rx_tail = (serial_rings.rx_tail + 1) & RX_MASK;
    --serial_rings.rx_count;
  }
  serial_rings.rx_buffer[serial_rings.rx_head] = b;
  serial_rings.rx_head = (serial_rings.rx_head + 1) & RX_MASK;
  ++serial_rings.rx_count;
  if (serial_rings.rx_count >= RX_FLOW_STOP) serial_rings.rx_flow_stopped = 1;
}

// The handler's steps: a cause's first step leads into these.
enum class step { dispatch, receive, transmit, cts_low, next, done };

step on_modem_status(uint8_t&) {
  const uint8_t msr = uart_in(pc::UART_MSR);
  if (!(msr & pc::UART_MSR_CTS)) return step::cts_low;
  ier_rewrite(IER_RX_TX_MODEM);
  if (serial_port.xoff_received) {
    serial_port.xoff_received = 0;
    serial_port.tx_resume_pending = 1;
  }
  return step::transmit;
}

step on_thre(uint8_t&) { return step::transmit; }

step on_received_data(uint8_t&) { return step::receive; }

step on_line_status(uint8_t& lsr) {
  lsr = uart_in(pc::UART_LSR);
  if (lsr & pc::UART_LSR_ERRORS) (void)uart_in(pc::UART_MSR);  // errors are acknowledged, not acted on
  return step::next;
}

// One row per interrupt id (IIR under the id mask), in id order: the FIFO
// time-out (0Ch) reads as received data under the mask.
struct cause {
  uint8_t id;
  step (*first)(uint8_t& lsr);
};
constexpr cause CAUSES[] = {
    {pc::UART_IIR_MSI, on_modem_status},
    {pc::UART_IIR_THRI, on_thre},
    {pc::UART_IIR_RDI, on_received_data},
    {pc::UART_IIR_RLSI, on_line_status},
};
static_assert(pc::UART_IIR_ID >> 1 == std::size(CAUSES) - 1);
static_assert([] {
  for (size_t i = 0; i < std::size(CAUSES); ++i)
    if (CAUSES[i].id != i << 1) return false;
  return true;
}());

const cause& cause_for(uint8_t iir) { return CAUSES[(iir & pc::UART_IIR_ID) >> 1]; }

}  // namespace

void receive_byte_isr(uint8_t lsr) {
  if (!(lsr & pc::UART_LSR_DR)) return;
  const uint8_t b = uart_in(pc::UART_RBR);
  serial_tick.idle_seconds = serial_tick.idle_minutes = 0;  // any byte from the caller is activity
  if (b == 0x0B) {  // Ctrl-K: never stored
    serial_io.ctrl_k_received = 1;
    if (output_aborted()) {
      uart_out(pc::UART_IER, IER_RX_MODEM);
      serial_port.ier_shadow = IER_RX_MODEM;
      tx_reset();
    }
  } else {
    serial_io.ctrl_k_received = 0;
    if (b == 0x13) {  // Ctrl-S: pause output
      serial_port.xoff_received = 1;
    } else if (serial_port.xoff_received) {  // whatever ends the pause is swallowed
      serial_port.xoff_received = 0;
      serial_port.tx_resume_pending = 1;
    } else {
      store_byte(b);
    }
  }
  uart_out(pc::UART_MCR, mcr_running());
}

// A function of its own (called once a burst): the whole-program inliner, which
// works to a size budget, then puts the loop's port accesses inline.
[[gnu::noinline]] void transmit_burst_isr() {
  if (!serial_port.xoff_received && serial_rings.tx_count) {
    // The handler runs with interrupts off and never turns them on: while it sends,
    // nothing else reads or changes the ring, the RTS hold or the modem flags, so
    // they stay in locals across the port accesses. Each byte still gets the
    // modem-status step of a UART port (this handler is hooked on no other): MCR
    // re-asserted, MSR read; the flags are noted once, from the last MSR.
    // Few values live across the accesses, so they all stay in registers: the
    // ports come from the base, and the count sent from what is left.
    const uint16_t base = serial_port.uart_base;
    const uint8_t mcr = mcr_running();
    uint16_t tail = serial_rings.tx_tail;
    const uint16_t n = serial_rings.tx_count < serial_rings.tx_burst ? serial_rings.tx_count : serial_rings.tx_burst;
    uint16_t left = n;
    uint8_t msr = 0;
    for (; left != 0; --left) {
      pc::outportb(static_cast<uint16_t>(base + pc::UART_MCR), mcr);
      msr = pc::inportb(static_cast<uint16_t>(base + pc::UART_MSR));
      if (modem_line_of(msr) != MODEM_SEND) break;  // CTS low or carrier gone: hold
      pc::outportb(static_cast<uint16_t>(base + pc::UART_THR), serial_rings.tx_buffer[tail]);
      tail = (tail + 1) & TX_MASK;
    }
    const uint16_t written = static_cast<uint16_t>(n - left);
    serial_port.dtr_state = 1;
    (void)note_modem_lines(msr);
    serial_rings.tx_tail = tail;
    serial_rings.tx_count = static_cast<uint16_t>(serial_rings.tx_count - written);
    serial_port.tx_running = 1;
    if (written == serial_rings.tx_burst) return;  // more to come on the next THRE
  }
  uart_out(pc::UART_IER, IER_RX_MODEM);
  serial_port.ier_shadow = IER_RX_MODEM;
  serial_port.tx_running = 0;
}

void uart_isr(pc::regs&) {
  uint8_t iir = uart_in(pc::UART_IIR);
  if (!(iir & pc::UART_IIR_NO_INT)) {
    uint8_t lsr = uart_in(pc::UART_LSR);
    step s = step::dispatch;
    while (s != step::done) {
      switch (s) {
        case step::dispatch:
          s = cause_for(iir).first(lsr);
          break;
        case step::cts_low:
          uart_out(pc::UART_IER, IER_RX_MODEM);
          serial_port.ier_shadow = IER_RX_MODEM;
          s = step::receive;
          break;
        case step::receive:
          receive_byte_isr(lsr);
          if (serial_port.tx_resume_pending) {
            serial_port.tx_resume_pending = 0;
            ier_rewrite(IER_RX_TX_MODEM);
          }
          s = step::next;
          break;
        case step::transmit: {
          if (!(lsr & pc::UART_LSR_THRE) || serial_port.ier_shadow != IER_RX_TX_MODEM) {
            s = step::receive;
            break;
          }
          if (!(uart_in(pc::UART_MSR) & pc::UART_MSR_CTS)) {
            s = step::cts_low;
            break;
          }
          transmit_burst_isr();
          s = serial_port.xoff_received ? step::cts_low : step::receive;
          break;
        }
        case step::next:
          lsr = uart_in(pc::UART_LSR);
          iir = uart_in(pc::UART_IIR);
          s = (iir & pc::UART_IIR_NO_INT) ? step::done : step::dispatch;
          break;
        case step::done:
          break;
      }
    }
  }
  pc::disable();
  pc::outportb(pc::PIC_CMD, pc::PIC_EOI);
  uart_out(pc::UART_IER, 0);
  uart_out(pc::UART_IER, serial_port.ier_shadow);
}
