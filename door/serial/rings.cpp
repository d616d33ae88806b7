// The receive and transmit rings of the direct-UART path and the transmit-side
// entry points (tx_enqueue, tx_space, tx_pending, tx_purge, tx_reset).
//
// Who calls: the byte I/O (enqueue, space), the UART handler (takes from the
// transmit ring, fills the receive ring), door_close and modem_command (purge).
// The main flow changes the counts only with interrupts disabled; the handler
// owns rx_head and tx_tail. Fixed static arrays; nothing is allocated.
#include "door/serial/serial.h"
#include "door/serial/serial_internal.h"
#include "pc/cpu.h"

uint8_t rx_buffer[RX_SIZE];
uint16_t rx_head, rx_tail, rx_count, rx_flow_stopped;
uint8_t tx_buffer[TX_SIZE];
uint16_t tx_head, tx_tail, tx_count, tx_full_count, tx_burst = 1;

void tx_enqueue(uint8_t byte) {
  if (tx_count >= TX_MAX) {
    ++tx_full_count;
    if (!xoff_received && !tx_blocked) ier_rewrite(IER_RX_TX_MODEM);
    return;
  }
  tx_buffer[tx_head] = byte;
  tx_head = (tx_head + 1) & TX_MASK;
  {
    pc::irq_guard cli;
    ++tx_count;
  }
  // A UART whose holding register is empty raises THRE at once: an idle
  // transmitter starts again.
  ier_rewrite(IER_RX_TX_MODEM);
}

uint16_t tx_space() {
  pc::irq_guard cli;
  return static_cast<uint16_t>(TX_MAX - tx_count);
}

uint16_t tx_pending() { return tx_count; }

void tx_purge() {
  if (fossil_active) return;
  pc::irq_guard cli;
  tx_head = tx_tail = tx_count = 0;
}

void tx_reset() {
  tx_head = tx_tail = tx_count = 0;
  tx_running = 0;
}

void tx_kick_if_off() {
  if (!(uart_in(pc::UART_IER) & pc::UART_IER_THRI)) ier_rewrite(IER_RX_TX_MODEM);
}

void rings_reset() {
  rx_head = rx_tail = rx_count = rx_flow_stopped = 0;
  tx_head = tx_tail = tx_count = tx_full_count = 0;
  tx_burst = 1;
}
