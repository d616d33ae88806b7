// The receive and transmit rings of the direct-UART path and the transmit-side
// entry points (tx_enqueue, tx_space, tx_pending, tx_purge, tx_reset, tx_drop_held).
//
// Who calls: the byte I/O (enqueue, space), the UART handler (takes from the
// transmit ring, fills the receive ring), door_close and modem_command (purge),
// door_close and the stop from the system (what is held is dropped).
// The main flow changes the counts only with interrupts disabled; the handler
// moves rx_head and tx_tail (through rx_store and tx_taken). Fixed static arrays;
// nothing is allocated. This file is the only writer of serial_rings.
#include "door/serial/serial.h"
#include "door/serial/serial_internal.h"
#include "pc/cpu.h"
#include "pc/idle.h"

serial_rings_state serial_rings;

void tx_enqueue(uint8_t byte) { (void)tx_enqueue_byte(uart_window(), byte); }

void tx_taken(uint16_t tail, uint16_t written) {
  serial_rings.tx_tail = tail;
  serial_rings.tx_count = static_cast<uint16_t>(serial_rings.tx_count - written);
}

void rx_store(uint8_t b) {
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

uint8_t rx_take() {
  pc::irq_guard cli;
  if (serial_rings.rx_count == 0) return 0;
  const uint8_t b = serial_rings.rx_buffer[serial_rings.rx_tail];
  serial_rings.rx_tail = (serial_rings.rx_tail + 1) & RX_MASK;
  --serial_rings.rx_count;
  // Taking a byte from the ring is data movement the machine cannot see: without
  // it the next key poll would sleep to the tick, one queued byte per tick.
  pc::machine_work();
  if (serial_rings.rx_flow_stopped && serial_rings.rx_count <= RX_FLOW_GO) {
    serial_rings.rx_flow_stopped = 0;
    uart_out(pc::UART_MCR, MCR_RUN);  // RTS on again: the peer may send
  }
  return b;
}

void rx_flow_clear() { serial_rings.rx_flow_stopped = false; }

void tx_full_clear() { serial_rings.tx_full_count = 0; }

void tx_burst_set(bool fifo) { serial_rings.tx_burst = fifo ? TX_BURST_FIFO : 1; }

void tx_refuse() {
  ++serial_rings.tx_full_count;
  if (!serial_handler.xoff_received && !serial_port.tx_blocked) ier_rewrite(IER_RX_TX_MODEM);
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
  sysop_first_clear();  // nothing is held any more
}

void tx_reset() {
  tx_ring_clear();
  tx_stopped();
  sysop_first_clear();
}

void tx_drop_held() {
  pc::irq_guard cli;
  tx_ring_clear();
  tx_pause_drop();
}

void tx_kick_if_off() {
  if (!(uart_in(pc::UART_IER) & pc::UART_IER_THRI)) ier_rewrite(IER_RX_TX_MODEM);
}
