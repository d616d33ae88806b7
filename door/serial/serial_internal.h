// State shared by the files of the serial layer only (port driver, UART handler
// and rings, byte I/O and tick, door exit). Nothing outside door/serial includes it.
#pragma once
#include <algorithm>
#include <cstdint>

#include "door/serial/serial.h"
#include "door/serial/serial_state.h"
#include "pc/cpu.h"
#include "pc/ports.h"
#include "pc/regs.h"
#include "pc/uart.h"

// The console's hooks (serial_console), each safe to call before one is set.
inline bool console_wait_poll() { return serial_console.wait_poll && serial_console.wait_poll(); }
inline uint16_t console_inkey() { return serial_console.inkey ? serial_console.inkey() : 0; }
inline void console_caller_key() {
  if (serial_console.caller_key) serial_console.caller_key();
}
inline void console_status_redraw() {
  if (serial_console.status_redraw) serial_console.status_redraw();
}
inline bool console_alarm_muted() { return serial_console.alarm_muted && serial_console.alarm_muted(); }
inline void console_newline() {
  if (serial_console.newline) serial_console.newline();
}
inline void console_putc(uint8_t c) {
  if (serial_console.putc) serial_console.putc(c);
}
inline void console_exit_colour() {
  if (serial_console.exit_colour) serial_console.exit_colour();
}
inline void console_local_puts(const char* text) {
  if (serial_console.local_puts) serial_console.local_puts(text);
}

// Ring indexes and limits (the rings' sizes are in serial_state.h).
constexpr uint16_t RX_MASK = 0x3FF;
constexpr uint16_t RX_MAX = 1023;
constexpr uint16_t RX_FLOW_STOP = 768;  // RTS falls at this many waiting bytes
constexpr uint16_t RX_FLOW_GO = 512;    // and rises again at this many
constexpr uint16_t TX_MASK = 0x7FF;
constexpr uint16_t TX_MAX = 2047;
constexpr uint16_t TX_BURST_FIFO = 15;

// Register values the driver writes.
constexpr uint8_t IER_RX_MODEM = pc::UART_IER_RDI | pc::UART_IER_RLSI | pc::UART_IER_MSI;
constexpr uint8_t IER_RX_TX_MODEM = pc::UART_IER_RDI | pc::UART_IER_THRI | pc::UART_IER_MSI;
constexpr uint8_t MCR_RUN = pc::UART_MCR_DTR | pc::UART_MCR_RTS | pc::UART_MCR_OUT2;
constexpr uint8_t MCR_HOLD = pc::UART_MCR_DTR | pc::UART_MCR_OUT2;  // RTS off while the ring fills
constexpr uint8_t FCR_DETECT = pc::UART_FCR_ENABLE | pc::UART_FCR_R_TRIG_14;
static_assert(IER_RX_MODEM == 0x0D && IER_RX_TX_MODEM == 0x0B && MCR_RUN == 0x0B && MCR_HOLD == 0x09 &&
              FCR_DETECT == 0xC1);

// A register of the port's UART, named by its offset from the base. Inline at
// every call, where the register is a constant: out of line, each access would
// ask for every register the bus can run inline.
[[gnu::always_inline]] inline uint8_t uart_in(uint16_t reg) { return pc::inportb(serial_port.uart_base, reg); }
[[gnu::always_inline]] inline void uart_out(uint16_t reg, uint8_t v) { pc::outportb(serial_port.uart_base, reg, v); }

// MCR for a running port: RTS stays down while the receive ring is held back.
inline uint8_t mcr_running() { return serial_rings.rx_flow_stopped ? MCR_HOLD : MCR_RUN; }

// The per-byte writers, inline here so the string loop and the handler pay no
// call: they are their owners' (port.cpp's IER shadow, rings.cpp's transmit ring),
// the one exception the layers check allows to the one writer of a record.
// IER set to v, the shadow the handler reads after it.
inline void ier_set(uint8_t v) {
  uart_out(pc::UART_IER, v);
  serial_port.ier_shadow = v;
}
// IER 0 then v, so the UART raises anything still pending as a new edge.
void ier_rewrite(uint8_t v);
// ier_rewrite through the port's window: IER 0, then v (the shadow keeps v).
// Every queued byte makes this pair, so a loop looks the port up once for all.
[[gnu::always_inline]] inline void ier_rewrite_at(const pc::port_window& uart, uint8_t v) {
  serial_port.ier_shadow = v;
  pc::outportb(uart, pc::UART_IER, 0);
  pc::outportb(uart, pc::UART_IER, v);
}
// The port's registers, looked up once for a loop of accesses (uart_base is set
// once at start-up and by no handler).
[[gnu::always_inline]] inline pc::port_window uart_window() { return pc::port_window_at(serial_port.uart_base); }
// Output that cannot leave is thrown away, and the caller's XOFF with it: the end
// of a run must not wait on it.
void tx_drop_held();
// The port's base and IRQ, with the vector and PIC mask bit that follow from it.
void port_place(uint16_t base, int irq);
// Re-enables the transmit interrupt when IER shows it off.
void tx_kick_if_off();

// A byte refused by the full transmit ring: counted, and the transmitter kicked
// unless output is held.
void tx_refuse();

// tx_enqueue, inline in the string loop: true when the byte went into the ring.
// uart: uart_window(), taken once by the loop.
[[gnu::always_inline]] inline bool tx_enqueue_byte(const pc::port_window& uart, uint8_t byte) {
  if (serial_rings.tx_count >= TX_MAX) [[unlikely]] {
    tx_refuse();
    return false;
  }
  serial_rings.tx_buffer[serial_rings.tx_head] = byte;
  serial_rings.tx_head = (serial_rings.tx_head + 1) & TX_MASK;
  {
    pc::irq_guard cli;
    ++serial_rings.tx_count;
  }
  // A UART whose holding register is empty raises THRE at once: an idle
  // transmitter starts again.
  ier_rewrite_at(uart, IER_RX_TX_MODEM);
  return true;
}

// tx_enqueue_byte for the text's bytes from p on, as many in a row as go with
// nothing else happening meanwhile (pc::port_run): the ring has room, the IER
// pair changes IER alone, and none of their boundaries has work. Where the run
// stopped (p itself when it could not start).
[[gnu::always_inline]] inline const char* tx_enqueue_run(const pc::port_window& uart, const char* p) {
  pc::port_run run = pc::port_run_at(uart);
  if (!pc::run_writes_quiet(run, pc::UART_IER, 0) || !pc::run_writes_quiet(run, pc::UART_IER, IER_RX_TX_MODEM) ||
      !pc::interrupts_enabled())
    return p;
  uint16_t head = serial_rings.tx_head;
  uint16_t count = serial_rings.tx_count;
  // As many bytes as the ring takes and as have their three boundaries (the
  // guard's and the IER pair's) with nothing due.
  const char* const end = p + std::min<uint64_t>(pc::quick_rounds(3), TX_MAX - count);
  for (; p != end && *p; ++p) {
    serial_rings.tx_buffer[head] = static_cast<uint8_t>(*p);
    head = (head + 1) & TX_MASK;
    serial_rings.tx_head = head;
    {
      pc::run_assume(pc::interrupts_enabled());  // as at the run's start: nothing in it turns them off
      pc::irq_guard cli;
      serial_rings.tx_count = ++count;
      pc::assume_quick_boundary();  // the guard's
    }
    serial_port.ier_shadow = IER_RX_TX_MODEM;
    pc::outportb(run, pc::UART_IER, 0);
    pc::outportb(run, pc::UART_IER, IER_RX_TX_MODEM);
  }
  return p;
}

// The rings' other operations (rings.cpp, the writer of serial_rings).
// The receive step's byte into the ring (the handler).
void rx_store(uint8_t b);
// The next byte of the receive ring (0 when empty), RTS up again once it has room.
uint8_t rx_take();
// The handler's burst sent written bytes: the ring's tail is now tail.
void tx_taken(uint16_t tail, uint16_t written);
// The refusals of a full ring forgotten (the line moves again, a new run).
void tx_full_clear();
// A new run's receive ring: RTS not held back.
void rx_flow_clear();
// The transmit burst: the FIFO's 15 bytes or one.
void tx_burst_set(bool fifo);

// What a modem status byte (MSR, or FOSSIL's AL) means for sending: CTS lets
// output go unless DCD is low while watched; without CTS it holds, or the
// carrier is gone when DCD is low too.
inline modem_line modem_line_of(uint8_t msr) {
  const bool dcd = (msr & pc::UART_MSR_DCD) != 0;
  if (msr & pc::UART_MSR_CTS) return (dcd || !serial_port.carrier_watch) ? MODEM_SEND : MODEM_CARRIER_GONE;
  return dcd ? MODEM_HOLD : MODEM_CARRIER_GONE;
}
// modem_line_of, with what the byte shows noted in dsr_state, dcd_state and tx_blocked.
modem_line note_modem_lines(uint8_t msr);
// The same after an MCR write that raised DTR (the handler's burst).
modem_line note_modem_lines_dtr_up(uint8_t msr);
// The port's flags the other files change (port.cpp owns them): the carrier
// watch, and whether output is held (CTS low, a stall, a line that takes nothing).
void carrier_watch_set(bool on);
void tx_blocked_set(bool blocked);

// The handler's transmit state (uart_isr.cpp owns it): the caller's pause (an
// XOFF) dropped, and the transmitter taken for idle (its ring emptied).
void tx_pause_drop();
void tx_stopped();

// Byte I/O's (byte_io.cpp): Ctrl-K seen or not by the receive step, what the
// sysop held forgotten once the ring is emptied, and serial_close's drain (its
// periods and the drain itself, which stop requests do not cut short).
void ctrl_k_clear();
void sysop_first_clear();
void drain_ticks_set(uint16_t ticks);
drain_result tx_drain_for_close();

// The caller's byte is activity: the inactivity counts start again (tick.cpp;
// the handler calls it with interrupts already off).
void caller_active();

// Waits for room in the transmit ring as a string send does. closing: the wait of
// the exit message, which ignores the stop request that caused the exit but gives
// up on a line that has stopped moving.
enum class room_wait : uint8_t {
  room,   // the ring takes bytes again
  stop,   // the text must stop
  sysop,  // the caller holds output and the sysop pressed a key: go on without
          // waiting (what does not fit is dropped), the key is kept for door_inkey
};
room_wait tx_wait_room(bool closing);

// The two steps of uart_isr (lsr: the line status in hand; uart: the handler's
// window on the port).
void receive_byte_isr(uint8_t lsr);
void transmit_burst_isr(const pc::port_window& uart);

// The inactivity tone on the PC speaker (speaker.cpp): on at about 2983 Hz, off.
void speaker_on();
void speaker_off();

// FOSSIL call on the door's port (DX = com_port).
void fossil_call(uint8_t ah, uint8_t al, pc::regs& out);

