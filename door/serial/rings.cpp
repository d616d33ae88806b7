// The receive and transmit rings of the direct-UART path and the transmit-side
// entry points (tx_enqueue, tx_space, tx_pending, tx_purge, tx_reset, tx_drop_held).
//
// Who calls: the byte I/O (enqueue, space), the UART handler (takes from the
// transmit ring, fills the receive ring), door_close and modem_command (purge),
// door_close and the stop from the system (what is held is dropped).
// The main flow changes the counts only with interrupts disabled; the handler
// owns rx_head and tx_tail. Fixed static arrays; nothing is allocated.
#include "door/serial/serial.h"
#include "door/serial/serial_internal.h"
#include "pc/cpu.h"

serial_rings_state serial_rings;

void tx_enqueue(uint8_t byte) { (void)tx_enqueue_byte(uart_window(), byte); }

void tx_refuse() {
  ++serial_rings.tx_full_count;
  if (!serial_port.xoff_received && !serial_port.tx_blocked) ier_rewrite(IER_RX_TX_MODEM);
}

uint16_t tx_space() {
  pc::irq_guard cli;
  return static_cast<uint16_t>(TX_MAX - serial_rings.tx_count);
}

uint16_t tx_pending() { return serial_rings.tx_count; }

bool tx_fifo_on() { return serial_rings.tx_burst == TX_BURST_FIFO; }

namespace {
void tx_ring_clear() { serial_rings.tx_head = serial_rings.tx_tail = serial_rings.tx_count = 0; }
}  // namespace

void tx_purge() {
  if (serial_port.fossil_active) return;
  pc::irq_guard cli;
  tx_ring_clear();
  serial_io.sysop_first = 0;  // nothing is held any more
}

void tx_reset() {
  tx_ring_clear();
  serial_port.tx_running = 0;
  serial_io.sysop_first = 0;
}

void tx_drop_held() {
  pc::irq_guard cli;
  tx_ring_clear();
  serial_port.xoff_received = 0;
}

void tx_kick_if_off() {
  if (!(uart_in(pc::UART_IER) & pc::UART_IER_THRI)) ier_rewrite(IER_RX_TX_MODEM);
}
