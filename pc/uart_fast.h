// The UART model's register file and the register paths a driver takes for every
// byte it sends (IER, THR and MCR written, MSR read) and for every entry of its
// handler (IIR and LSR read), for the port bus to run inline at an access of a
// known register (ports.h). The model's own handlers
// (uart.cpp) run the same functions, so both ways make the same changes; what
// is not the per-byte case leaves here for the model's out-of-line code.
// Only pc/uart.cpp and pc/ports.h include this.
#pragma once
#include <cstdint>

#include "pc/pic.h"
#include "pc/uart.h"
#include "pc/wire.h"

namespace pc::uart_detail {

constexpr int FIFO_SIZE = 16;
constexpr int FIFO_MASK = FIFO_SIZE - 1;

struct uart_state {
  bool attached = false;
  uint16_t base = 0;
  int irq = 0;
  uart_chip chip = uart_chip::ns16550a;
  bool fifo = false;  // a working FIFO is on (16550A with FCR bit 0)
  int depth = 1;      // of each FIFO as it works now: 16 with the FIFO on, else 1
  uint8_t iir_fifo = 0;  // the FIFO bits IIR shows (bits 7-6)
  wire w;
  int idle_id = -1;

  uint8_t ier = 0, lcr = 0, mcr = 0, scr = 0, dll = 0, dlm = 0, fcr = 0;
  uint8_t lsr_errors = 0;
  uint8_t msr_inputs = 0;  // CTS, DSR, RI, DCD as last sampled
  uint8_t msr_delta = 0;   // DCTS, DDSR, TERI, DDCD since the last MSR read

  uint8_t rx[FIFO_SIZE] = {};
  int rx_head = 0, rx_n = 0;
  bool rx_timeout = false;  // character timeout: bytes waiting, none more coming

  uint8_t tx[FIFO_SIZE] = {};
  int tx_head = 0, tx_n = 0;

  // The sources pending now, as their IER bits, enabled or not: THRE waiting
  // (the only one with no state of its own), received data at the trigger or
  // timed out, a line error, a modem line change. Kept where its inputs change,
  // so IIR and the IRQ line read one byte instead of the FIFOs.
  uint8_t pending = 0;
  uint8_t irq_bit = 0;  // this UART's level on the 8259 (0 when off the chip)
  // The enable bits that can reach the 8259: all while OUT2 is up outside
  // loopback, none otherwise. Set where MCR changes.
  uint8_t irq_gate = 0;

  uint8_t last_lsr = 0xFF, last_msr = 0xFF, last_iir = 0xFF;
  // Input may be waiting on the wire. A wire with descriptors clears it when a
  // read finds nothing and the idle wait sets it on POLLIN, so register reads
  // do not cost a system call each; a wire without descriptors is always read
  // (it stays set), and an absent wire never is.
  bool rx_maybe = true;
  // The receiver has something to do at an access: bytes in the FIFO, or maybe
  // on the wire. Kept where rx_n and rx_maybe change, as one test for the access.
  bool rx_work = true;
  // A write cannot take the fast path: DLAB is set (the divisor shares the
  // addresses), the receiver has work, or there is no line (a write may give the
  // UART's step something to do, see `stepped`). An MSR read can: a socket's lines (so
  // no sampling), no delta bit set, the receiver idle. Kept where LCR, rx_work
  // and the MSI source change (quick_refresh), so the per-byte accesses ask one byte.
  bool write_slow = true;
  bool msr_quick = false;
  bool wire_has_fds = false;
  uint64_t rx_tried_ns = 0;  // last read that found nothing
  // The device step is on. A UART with no line takes it off while it has
  // nothing to do (no byte to send, none to receive, nothing to look for): only a
  // register write on the full path can give it work again, and turns it on.
  bool stepped = true;
  bool dtr_out = false, rts_out = false;  // as last told to the wire
  bool irq_out = false;                   // the level last driven on the IRQ line
};

// What the model's register devices carry on the bus (port_device::inline_reg):
// the register, so an access that names it can run its path inline. 0 is no
// such device.
constexpr uint8_t register_tag(uint16_t reg) { return static_cast<uint8_t>(0x10 + reg); }

// Out of line in uart.cpp: what the per-byte paths leave to the model.
void drive_irq(uart_state& u, bool level);
void settle_write(uart_state& u);
void write_reg_full(uart_state& u, uint16_t reg, uint8_t v);
uint8_t missed_poll(uint8_t v);
uint8_t read_msr_slow(uart_state& u);
uint8_t read_iir_slow(uart_state& u);
uint8_t read_lsr_slow(uart_state& u);

inline void set_pending(uart_state& u, uint8_t source, bool on) {
  u.pending = on ? static_cast<uint8_t>(u.pending | source) : static_cast<uint8_t>(u.pending & ~source);
}

// Settles the IRQ line at the end of an access, hook or attach, so it always
// shows the state as the access left it: an access that changes no source, no
// enable and no MCR bit may leave it alone.
[[gnu::always_inline]] inline void update_irq(uart_state& u) {
  const bool level = (u.ier & u.pending & u.irq_gate) != 0;
  if (level != u.irq_out) drive_irq(u, level);  // the line only moves on a change
}

// Whether the receiver has anything to do: bytes in the FIFO, or maybe on the wire.
[[gnu::always_inline]] inline bool rx_busy(const uart_state& u) { return u.rx_work; }

// Inside the port's own handler the wire is "busy": the handler's writes fill
// the FIFO instead of leaving one by one.
[[gnu::always_inline]] inline bool in_own_handler(const uart_state& u) { return (pic_isr() & u.irq_bit) != 0; }

// What a register read sees first: the transmitter's progress (outside the
// handler) and the bytes the wire has for the receiver. Most reads find neither.
[[gnu::always_inline]] inline bool read_needs_service(const uart_state& u) {
  return (u.tx_n != 0 && !in_own_handler(u)) || rx_busy(u);
}

// Enabling ETBEI while the holding register is empty raises THRE at once.
[[gnu::always_inline]] inline void write_ier(uart_state& u, uint8_t v) {
  if ((v & UART_IER_THRI) && !(u.ier & UART_IER_THRI) && u.tx_n == 0) set_pending(u, UART_IER_THRI, true);
  u.ier = static_cast<uint8_t>(v & 0x0F);
}

// The transmit path writes IER, MCR and THR for every byte (the driver rewrites
// an unchanged MCR each time). Those writes are settled here, in a small frame:
// the receiver is served and the IRQ line settled only when something changed;
// every other write, and any with DLAB set, takes the full register switch.
template <uint16_t REG>
[[gnu::always_inline]] inline void write_reg(uart_state& u, uint8_t v) {
  // The driver rewrites MCR unchanged, and with no bit above the five the register holds.
  if (REG == UART_MCR && (v == u.mcr || static_cast<uint8_t>(v & 0x1F) == u.mcr)) {
    if (rx_busy(u)) [[unlikely]]
      settle_write(u);
    return;  // nothing changes but what the receiver sees
  }
  if (u.write_slow) [[unlikely]] {
    // DLAB set or the receiver busy: the IER and THR writes settle as below.
    if (REG == UART_IER && !(u.lcr & UART_LCR_DLAB)) {
      write_ier(u, v);
      return settle_write(u);
    }
    return write_reg_full(u, REG, v);
  }
  if (REG == UART_IER) {
    if (v == 0) {
      // The first write of a driver's IER pair masks every source: the line
      // falls if it was up, and nothing else moves.
      u.ier = 0;
      if (u.irq_out) [[unlikely]]
        drive_irq(u, false);
      return;
    }
    write_ier(u, v);
    update_irq(u);
    return;
  }
  if (REG == UART_THR && u.tx_n + 1 < u.depth) {
    u.tx[(u.tx_head + u.tx_n) & FIFO_MASK] = v;
    ++u.tx_n;
    if (u.pending & UART_IER_THRI) [[unlikely]] {
      set_pending(u, UART_IER_THRI, false);  // writing THR acknowledges THRE
      settle_write(u);
    }
    return;
  }
  write_reg_full(u, REG, v);
}

// The common MSR read, a socket's lines with no delta bit set: nothing to
// sample or clear. Outside the port's handler a transmitter with bytes to send
// runs first, so that read is not the quick one.
[[gnu::always_inline]] inline uint8_t read_msr(uart_state& u) {
  if (!u.msr_quick) [[unlikely]]
    return read_msr_slow(u);
  if (in_own_handler(u)) [[likely]] {
    // The handler's modem-status step for each byte it sends: never a poll.
    u.last_msr = u.msr_inputs;
    return u.msr_inputs;
  }
  if (u.tx_n != 0) return read_msr_slow(u);
  const uint8_t v = u.msr_inputs;
  const bool same = v == u.last_msr;
  u.last_msr = v;
  if (same && pic_isr() == 0) return missed_poll(v);
  return v;
}

// The handler's IIR read, at its entry and after each cause: with nothing to
// serve first and no line-status or receive source on, the answer is THRE,
// modem status or none, by priority. Reading THRE acknowledges it.
[[gnu::always_inline]] inline uint8_t read_iir(uart_state& u) {
  const uint8_t on = u.ier & u.pending;
  if (read_needs_service(u) || (on & (UART_IER_RLSI | UART_IER_RDI))) [[unlikely]]
    return read_iir_slow(u);
  const uint8_t src = (on & UART_IER_THRI) ? UART_IIR_THRI : (on & UART_IER_MSI) ? UART_IIR_MSI : UART_IIR_NO_INT;
  const auto v = static_cast<uint8_t>(src | u.iir_fifo);
  if (src == UART_IIR_THRI) {
    set_pending(u, UART_IER_THRI, false);
    update_irq(u);
  }
  const bool same = v == u.last_iir;
  u.last_iir = v;
  if (src == UART_IIR_NO_INT && same && pic_isr() == 0) return missed_poll(v);
  return v;
}

// The handler's LSR read, with nothing to serve first (so the receive FIFO is
// empty) and no error to report: THRE and TEMT, or nothing while the
// transmitter holds bytes.
[[gnu::always_inline]] inline uint8_t read_lsr(uart_state& u) {
  if (read_needs_service(u) || u.lsr_errors) [[unlikely]]
    return read_lsr_slow(u);
  uint8_t v = 0;
  if (u.tx_n == 0) {
    v = UART_LSR_THRE;
    if (!u.w.present() || (u.mcr & UART_MCR_LOOP) || u.w.ops->pending(u.w.ctx) == 0) v |= UART_LSR_TEMT;
  }
  const bool same = v == u.last_lsr;
  u.last_lsr = v;
  if (same && pic_isr() == 0) return missed_poll(v);
  return v;
}

// A run of accesses with nothing else happening between them (ports.h,
// port_run): what the paths above test changes only through the model's
// out-of-line paths, its step and the wire, and none of them runs in a run. So an
// access found quiet at the run's start (it takes its quick path and leaves what
// that rests on as it was) stays quiet for the whole run, and each access of the
// run does only its own part. The run keeps the FIFO's place and the lines in
// hand, in step with the record.
struct quick_run {
  uart_state* u = nullptr;  // none: no run
  int tx_head = 0, tx_n = 0;
  uint8_t msr = 0;
};

inline quick_run quick_run_of(uart_state* u) { return {u, u->tx_head, u->tx_n, u->msr_inputs}; }

// IER written v changes IER alone: the line is low and stays low (v enables
// nothing pending, and raises no THRE: the transmitter holds bytes or v has no THRI).
inline bool ier_write_quiet(const uart_state& u, uint8_t v) {
  return !u.write_slow && !u.irq_out && !(v & u.pending & u.irq_gate) && !((v & UART_IER_THRI) && u.tx_n == 0);
}
// MCR rewritten as it is, with nothing for the receiver: no change at all.
inline bool mcr_write_quiet(const uart_state& u, uint8_t v) {
  return (v == u.mcr || static_cast<uint8_t>(v & 0x1F) == u.mcr) && !rx_busy(u);
}
// The handler's MSR read of a socket's lines with no delta: the lines as they are.
inline bool msr_read_quiet(const uart_state& u) { return u.msr_quick && in_own_handler(u); }
// The handler's LSR read while the transmitter holds bytes, with nothing to
// serve or report: 0.
inline bool lsr_read_quiet(const uart_state& u) {
  return in_own_handler(u) && !rx_busy(u) && !u.lsr_errors && u.tx_n != 0;
}
// The handler's IIR read with no source on that it serves or acknowledges: modem
// status or none.
inline bool iir_read_quiet(const uart_state& u) {
  return in_own_handler(u) && !rx_busy(u) && !(u.ier & u.pending & (UART_IER_RLSI | UART_IER_RDI | UART_IER_THRI));
}
// THR writes that go into the FIFO with nothing else to do (THRE acknowledged already).
inline int thr_quick_room(const uart_state& u) {
  return u.write_slow || (u.pending & UART_IER_THRI) ? 0 : u.depth - 1 - u.tx_n;
}

// The run's accesses, each what its quick path above does.
[[gnu::always_inline]] inline void run_write_ier(quick_run& r, uint8_t v) { r.u->ier = static_cast<uint8_t>(v & 0x0F); }
[[gnu::always_inline]] inline void run_write_thr(quick_run& r, uint8_t v) {
  r.u->tx[(r.tx_head + r.tx_n) & FIFO_MASK] = v;
  r.u->tx_n = ++r.tx_n;
}
[[gnu::always_inline]] inline uint8_t run_read_lsr(quick_run& r) {
  r.u->last_lsr = 0;
  return 0;
}
[[gnu::always_inline]] inline uint8_t run_read_iir(quick_run& r) {
  const uart_state& u = *r.u;
  const auto v = static_cast<uint8_t>(((u.ier & u.pending & UART_IER_MSI) ? UART_IIR_MSI : UART_IIR_NO_INT) | u.iir_fifo);
  r.u->last_iir = v;
  return v;
}
[[gnu::always_inline]] inline uint8_t run_read_msr(quick_run& r) {
  r.u->last_msr = r.msr;
  return r.msr;
}

}  // namespace pc::uart_detail
