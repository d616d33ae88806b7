// State shared by the files of the serial layer only (port driver, UART handler
// and rings, byte I/O and tick, door exit). Nothing outside door/serial includes it.
#pragma once
#include <cstdint>

#include "door/serial/serial.h"
#include "pc/ports.h"
#include "pc/regs.h"
#include "pc/uart.h"

// Rings of the direct-UART path: receive 1024 (holds 1023), transmit 2048 (holds 2047).
constexpr uint16_t RX_SIZE = 1024;
constexpr uint16_t RX_MASK = 0x3FF;
constexpr uint16_t RX_MAX = 1023;
constexpr uint16_t RX_FLOW_STOP = 768;  // RTS falls at this many waiting bytes
constexpr uint16_t RX_FLOW_GO = 512;    // and rises again at this many
constexpr uint16_t TX_SIZE = 2048;
constexpr uint16_t TX_MASK = 0x7FF;
constexpr uint16_t TX_MAX = 2047;
constexpr uint16_t TX_BURST_FIFO = 15;

// Register values the driver writes.
constexpr uint8_t IER_RX_MODEM = 0x0D;  // received data, line status, modem status
constexpr uint8_t IER_RX_TX_MODEM = 0x0B;  // received data, THR empty, modem status
constexpr uint8_t MCR_RUN = 0x0B;       // DTR, RTS, OUT2
constexpr uint8_t MCR_HOLD = 0x09;      // DTR, OUT2: RTS off while the ring fills
constexpr uint8_t FCR_DETECT = 0xC1;    // FIFO on, receive trigger 14

extern uint8_t rx_buffer[RX_SIZE];
extern uint16_t rx_head, rx_tail;
extern uint8_t tx_buffer[TX_SIZE];
extern uint16_t tx_head, tx_tail;

// Tick-handler counters that the receive step and idle_reset clear.
extern uint8_t idle_seconds, idle_minutes;

inline uint8_t uart_in(uint16_t reg) { return pc::inportb(static_cast<uint16_t>(uart_base + reg)); }
inline void uart_out(uint16_t reg, uint8_t v) { pc::outportb(static_cast<uint16_t>(uart_base + reg), v); }

// MCR for a running port: RTS stays down while the receive ring is held back.
inline uint8_t mcr_running() { return rx_flow_stopped ? MCR_HOLD : MCR_RUN; }

// IER 0 then v, so the UART raises anything still pending as a new edge.
void ier_rewrite(uint8_t v);
// Re-enables the transmit interrupt when IER shows it off.
void tx_kick_if_off();
// Waits for room in the transmit ring as a string send does. closing: the wait of
// the exit message, which ignores the stop request that caused the exit but gives
// up on a line that has stopped moving. Returns false when the text must stop.
bool tx_wait_room(bool closing);
// Set by serial_close around its drain: stop requests do not cut that drain short.
extern uint16_t drain_for_close;

// The two steps of uart_isr (lsr: the line status in hand).
void receive_byte_isr(uint8_t lsr);
void transmit_burst_isr();

// FOSSIL call on the door's port (DX = com_port).
void fossil_call(uint8_t ah, uint8_t al, pc::regs& out);

// Module state of the tick handler back to its start values.
void tick_state_reset();
void rings_reset();
