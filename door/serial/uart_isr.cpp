// uart_isr: the handler on the port's IRQ. Serves every pending cause in one
// entry (received data, THR empty, line status, modem status), with the receive
// step (Ctrl-K, Ctrl-S pause, RTS flow control) and the transmit step (bursts of
// serial_rings.tx_burst bytes, paced by CTS through modem_status).
//
// Installed by serial_open, removed by serial_close. Runs with interrupts
// disabled and never enables them; the end-of-interrupt goes out before the
// final IER rewrite, so a condition still pending makes a fresh edge.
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

void transmit_burst_isr() {
  if (!serial_port.xoff_received && serial_rings.tx_count) {
    uint16_t written = 0;
    while (written < serial_rings.tx_burst && serial_rings.tx_count) {
      if (modem_status() != MODEM_SEND) break;  // CTS low or carrier gone: hold
      uart_out(pc::UART_THR, serial_rings.tx_buffer[serial_rings.tx_tail]);
      serial_rings.tx_tail = (serial_rings.tx_tail + 1) & TX_MASK;
      --serial_rings.tx_count;
      ++written;
    }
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
    enum class step { dispatch, receive, transmit, cts_low, next, done };
    step s = step::dispatch;
    while (s != step::done) {
      switch (s) {
        case step::dispatch:
          // The FIFO time-out (0Ch) counts as received data under the id mask.
          switch (iir & pc::UART_IIR_ID) {
            case pc::UART_IIR_RDI:
              s = step::receive;
              break;
            case pc::UART_IIR_THRI:
              s = step::transmit;
              break;
            case pc::UART_IIR_RLSI:
              lsr = uart_in(pc::UART_LSR);
              if (lsr & pc::UART_LSR_ERRORS) (void)uart_in(pc::UART_MSR);  // errors are acknowledged, not acted on
              s = step::next;
              break;
            default: {
              const uint8_t msr = uart_in(pc::UART_MSR);
              if (msr & pc::UART_MSR_CTS) {
                ier_rewrite(IER_RX_TX_MODEM);
                if (serial_port.xoff_received) {
                  serial_port.xoff_received = 0;
                  serial_port.tx_resume_pending = 1;
                }
                s = step::transmit;
              } else {
                s = step::cts_low;
              }
              break;
            }
          }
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
