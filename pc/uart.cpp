// The UART model: 8250, 16450, 16550 (FIFO that does not work) and 16550A on the
// port bus, one per COM slot, each with its wire to a host line.
//
// Owns the register file, the receive and transmit FIFOs, the interrupt
// identification with its priorities (line status > received data / character
// timeout > THR empty > modem status), the MSR delta bits, loopback, and the IRQ
// line to the 8259, gated by OUT2. Who calls: the port bus (register reads and
// writes from the door or the BIOS), the idle wait (its idle source), bindings
// and tests (uart_attach). Never runs machine code from its idle hooks: they only
// move bytes between the wire and the FIFOs and set the IRQ line.
//
// Flow control reaches the peer: bytes are taken from the wire only while the
// receive FIFO has room and RTS is up, so nothing is ever dropped here. The
// transmit side keeps its holding register full until the wire takes the byte,
// so a slow reader makes a slow transmitter.
//
// The transmitter runs when the program reads the port outside the port's own
// interrupt handler, when the FIFO is full, at the machine's device steps (every
// 128 boundaries), when the machine waits, at every tick, before DTR falls and
// at close; any other register write leaves it where it is. On a real line the
// CPU outruns the wire, so a handler fills the FIFO with a whole burst and the
// next bytes queue up behind it; a transmitter that emptied at every access
// would instead raise a transmit interrupt for every byte queued.
#include "pc/uart.h"

#include <algorithm>
#include <array>
#include <utility>

#include "pc/clock.h"
#include "pc/cpu.h"
#include "pc/idle.h"
#include "pc/machine.h"
#include "pc/pic.h"
#include "pc/ports.h"
#include "pc/signals.h"
#include "pc/uart_fast.h"

namespace pc {
namespace {

using uart_detail::FIFO_MASK;
using uart_detail::FIFO_SIZE;
using uart_detail::in_own_handler;
using uart_detail::read_needs_service;
using uart_detail::rx_busy;
using uart_detail::set_pending;
using uart_detail::uart_state;
using uart_detail::update_irq;
using uart_detail::write_ier;

constexpr int MAX_UARTS = 4;

void idle_step(void* ctx);

// A write may give a UART with no line something to do at its steps.
[[gnu::noinline]] void step_again(uart_state& u) {
  u.stepped = true;
  idle_set_step(u.idle_id, idle_step);
}

constexpr uint8_t MSR_INPUTS = 0xF0;
constexpr uint64_t RX_RETRY_NS = 1000000;

uart_state uarts[MAX_UARTS];
bool shutdown_hooked = false;
// SIGHUP, as last looked at by an idle hook: the self-pipe wakes the idle wait,
// so this is current without a system call on every MSR read.
bool hung_up = false;

// Asked at every THR write and receive step: kept in the record, set where FCR changes.
bool fifo_on(const uart_state& u) { return u.fifo; }
int fifo_depth(const uart_state& u) { return u.depth; }
void fifo_refresh(uart_state& u) {
  u.fifo = u.chip == uart_chip::ns16550a && (u.fcr & UART_FCR_ENABLE);
  u.depth = u.fifo ? FIFO_SIZE : 1;
  // IIR's top bits: both with a working FIFO on, bit 6 alone on the broken one's.
  u.iir_fifo = u.fifo ? 0xC0 : (u.chip == uart_chip::ns16550_broken_fifo && (u.fcr & UART_FCR_ENABLE)) ? 0x40 : 0;
}
bool loopback(const uart_state& u) { return (u.mcr & UART_MCR_LOOP) != 0; }
bool rts_up(const uart_state& u) { return (u.mcr & UART_MCR_RTS) != 0; }

int rx_trigger(const uart_state& u) {
  static constexpr int levels[4] = {1, 4, 8, 14};
  return fifo_on(u) ? levels[u.fcr >> 6] : 1;
}

void quick_refresh(uart_state& u) {
  u.write_slow = (u.lcr & UART_LCR_DLAB) || u.rx_work || !u.w.present();
  u.msr_quick = u.w.modem_on_events && !(u.pending & UART_IER_MSI) && !u.rx_work;
}

// After the receive FIFO changed: received data is pending at the trigger
// level, or below it once it has timed out.
void rx_refresh(uart_state& u) {
  set_pending(u, UART_IER_RDI, u.rx_n >= rx_trigger(u) || (fifo_on(u) && u.rx_n > 0 && u.rx_timeout));
  u.rx_work = u.rx_n != 0 || u.rx_maybe;
  quick_refresh(u);
}

void set_rx_maybe(uart_state& u, bool maybe) {
  u.rx_maybe = maybe;
  u.rx_work = u.rx_n != 0 || maybe;
  quick_refresh(u);
}

// The source IIR reports now (bits 3-0), UART_IIR_NO_INT when none.
uint8_t pending_source(const uart_state& u) {
  const uint8_t on = u.ier & u.pending;
  if (on & UART_IER_RLSI) return UART_IIR_RLSI;
  if (on & UART_IER_RDI) return u.rx_n >= rx_trigger(u) ? UART_IIR_RDI : UART_IIR_TIMEOUT;
  if (on & UART_IER_THRI) return UART_IIR_THRI;
  if (on & UART_IER_MSI) return UART_IIR_MSI;
  return UART_IIR_NO_INT;
}

void rx_push(uart_state& u, uint8_t b) {
  if (u.rx_n >= fifo_depth(u)) {
    u.lsr_errors |= UART_LSR_OE;  // only loopback can overrun: the wire waits for room
    set_pending(u, UART_IER_RLSI, true);
    return;
  }
  u.rx[(u.rx_head + u.rx_n) & FIFO_MASK] = b;
  ++u.rx_n;
  u.rx_timeout = false;
  rx_refresh(u);
}

uint8_t modem_inputs(const uart_state& u) {
  if (loopback(u)) {
    // Loopback wires the outputs to the inputs: RTS->CTS, DTR->DSR, OUT1->RI, OUT2->DCD.
    uint8_t v = 0;
    if (u.mcr & UART_MCR_RTS) v |= UART_MSR_CTS;
    if (u.mcr & UART_MCR_DTR) v |= UART_MSR_DSR;
    if (u.mcr & UART_MCR_OUT1) v |= UART_MSR_RI;
    if (u.mcr & UART_MCR_OUT2) v |= UART_MSR_DCD;
    return v;
  }
  uint8_t v = u.w.present() ? static_cast<uint8_t>(u.w.ops->modem(u.w.ctx) & MSR_INPUTS) : 0;
  if (hung_up) v &= static_cast<uint8_t>(~UART_MSR_DCD);
  return v;
}

void sample_modem(uart_state& u) {
  const uint8_t now = modem_inputs(u);
  const uint8_t changed = now ^ u.msr_inputs;
  if (changed & UART_MSR_CTS) u.msr_delta |= UART_MSR_DCTS;
  if (changed & UART_MSR_DSR) u.msr_delta |= UART_MSR_DDSR;
  if ((changed & UART_MSR_RI) && !(now & UART_MSR_RI)) u.msr_delta |= UART_MSR_TERI;
  if (changed & UART_MSR_DCD) u.msr_delta |= UART_MSR_DDCD;
  u.msr_inputs = now;
  set_pending(u, UART_IER_MSI, u.msr_delta != 0);
  quick_refresh(u);
}

// Offers the FIFO's bytes to the wire until it takes fewer than offered; then
// (a full batch) the batch goes to the host, and once more while attempts are left.
void offer_tx(uart_state& u, int attempts) {
  for (int attempt = 0; attempt < attempts && u.tx_n > 0; ++attempt) {
    while (u.tx_n > 0) {
      const int run = std::min(u.tx_n, FIFO_SIZE - u.tx_head);
      const int took = u.w.ops->write(u.w.ctx, u.tx + u.tx_head, run);
      if (took <= 0) break;
      machine_work();
      u.tx_head = (u.tx_head + took) & FIFO_MASK;
      u.tx_n -= took;
      if (took < run) break;
    }
    // A full batch: hand it to the host and offer the rest once more.
    if (u.tx_n > 0) u.w.ops->flush(u.w.ctx);
  }
}

// Empty, the FIFO starts again at its first slot: where it starts is not
// visible, and a burst then goes to the wire in one write, not two.
void tx_emptied(uart_state& u) {
  u.tx_head = 0;
  set_pending(u, UART_IER_THRI, true);
}

// Moves the transmit holding bytes to the wire (or, in loopback, to the receiver).
// took: what a first write of the whole FIFO from its first slot took (-1: none made).
[[gnu::noinline]] void serve_tx_rest(uart_state& u, int took) {
  if (took >= 0) {
    if (took > 0) {
      machine_work();
      u.tx_head = took & FIFO_MASK;
      u.tx_n -= took;
    }
    if (u.tx_n > 0) {  // as the first offer of offer_tx that fell short
      u.w.ops->flush(u.w.ctx);
      offer_tx(u, 1);
    }
  } else if (loopback(u)) {
    while (u.tx_n > 0) {
      rx_push(u, u.tx[u.tx_head]);
      u.tx_head = (u.tx_head + 1) & FIFO_MASK;
      --u.tx_n;
    }
  } else if (!u.w.present()) {
    u.tx_n = 0;  // no line: the bits go nowhere
  } else {
    offer_tx(u, 2);
  }
  if (u.tx_n == 0) tx_emptied(u);
}

// The common case first, inline: the wire takes the whole FIFO in one write.
[[gnu::always_inline]] inline void serve_tx(uart_state& u) {
  if (u.tx_n == 0) return;
  int took = -1;
  if (u.tx_head == 0 && !loopback(u) && u.w.present()) [[likely]] {
    const int n = u.tx_n;
    took = u.w.ops->write(u.w.ctx, u.tx, n);
    if (took == n) [[likely]] {
      machine_work();
      u.tx_n = 0;
      set_pending(u, UART_IER_THRI, true);  // the FIFO already starts at its first slot
      return;
    }
  }
  serve_tx_rest(u, took);
}

bool rx_can_take(const uart_state& u) { return rts_up(u) && u.rx_n < fifo_depth(u) && u.rx_maybe; }

// Kept out of line: most register accesses find nothing to take.
[[gnu::noinline]] void rx_take(uart_state& u) {
  while (rx_can_take(u)) {
    uint8_t buf[FIFO_SIZE];
    const int room = fifo_depth(u) - u.rx_n;
    const int n = u.w.ops->read(u.w.ctx, buf, room);
    if (n <= 0) {
      if (u.wire_has_fds) set_rx_maybe(u, false);
      u.rx_tried_ns = clock_cached_ns();
      if (u.w.modem_on_events) sample_modem(u);  // an EOF just seen drops DCD now
      break;
    }
    for (int i = 0; i < std::min(n, room); ++i) rx_push(u, buf[i]);
  }
}

[[gnu::noinline]] void serve_rx_slow(uart_state& u) {
  if (!u.w.present()) set_rx_maybe(u, false);  // nothing ever comes
  if (!loopback(u) && u.w.present() && rx_can_take(u)) rx_take(u);
  // The wire has no further byte ready (or RTS holds the peer back): what waits
  // below the trigger times out at once, so a single key reaches the program.
  if (u.rx_n > 0) {
    u.rx_timeout = true;
    rx_refresh(u);
  }
}

// After nearly every access the FIFO is empty and the wire is known to have
// nothing: that case is one test here, not a call.
[[gnu::always_inline]] inline void serve_rx(uart_state& u) {
  if (rx_busy(u)) serve_rx_slow(u);
}

[[gnu::always_inline]] inline void serve_for_read(uart_state& u) {
  if (u.tx_n != 0 && !in_own_handler(u)) serve_tx(u);
  serve_rx(u);
}

void tell_wire_controls(uart_state& u) {
  if (loopback(u) || !u.w.present()) return;
  const bool dtr = (u.mcr & UART_MCR_DTR) != 0;
  const bool rts = (u.mcr & UART_MCR_RTS) != 0;
  if (dtr == u.dtr_out && rts == u.rts_out) return;
  u.dtr_out = dtr;
  u.rts_out = rts;
  u.w.ops->control(u.w.ctx, dtr, rts);
}

// Status reads are the polls of the idle rule, but only where a program can wait:
// inside an interrupt handler (a level in service) a read never blocks, or the
// tick handler's carrier check would stall every IRQ behind it for a tick.
void poll_miss() {
  if (pic_isr() == 0) machine_poll_miss();
}

uint8_t lsr_value(uart_state& u) {
  uint8_t v = u.lsr_errors;
  if (u.rx_n > 0) v |= UART_LSR_DR;
  if (u.tx_n == 0) {
    v |= UART_LSR_THRE;
    if (!u.w.present() || loopback(u) || u.w.ops->pending(u.w.ctx) == 0) v |= UART_LSR_TEMT;
  }
  return v;
}

[[gnu::noinline]] uint8_t read_msr_full(uart_state& u, bool served) {
  // A socket's lines are sampled when the line wakes the machine and at every
  // tick (so a hang-up shows within one); a tty's at every read.
  if (!u.w.modem_on_events) sample_modem(u);
  const auto v = static_cast<uint8_t>(u.msr_inputs | u.msr_delta);
  const bool deltas = u.msr_delta != 0;
  if (deltas) {
    u.msr_delta = 0;
    set_pending(u, UART_IER_MSI, false);
    quick_refresh(u);
  }
  if (served || deltas) update_irq(u);
  const bool same = v == u.last_msr;
  u.last_msr = v;
  if (same) poll_miss();
  return v;
}

// A register read. SERVED: the FIFOs were served first, so the IRQ line is
// settled here whatever the register; otherwise only a read that changes a
// source settles it. A status read settles it before it may wait as a poll.
template <uint16_t REG, bool SERVED>
[[gnu::always_inline]] inline uint8_t read_register(uart_state& u) {
  uint8_t v = 0xFF;
  switch (REG) {
    case UART_RBR:
      if (u.lcr & UART_LCR_DLAB) {
        v = u.dll;
        break;
      }
      v = 0;
      if (u.rx_n > 0) {
        v = u.rx[u.rx_head];
        u.rx_head = (u.rx_head + 1) & FIFO_MASK;
        --u.rx_n;
        u.rx_timeout = false;
        machine_work();
        serve_rx(u);
        rx_refresh(u);
        update_irq(u);
      }
      break;
    case UART_IER:
      v = (u.lcr & UART_LCR_DLAB) ? u.dlm : u.ier;
      break;
    case UART_IIR: {
      const uint8_t src = pending_source(u);
      v = static_cast<uint8_t>(src | u.iir_fifo);
      if (src == UART_IIR_THRI) set_pending(u, UART_IER_THRI, false);  // reading IIR acknowledges THRE
      if (SERVED || src == UART_IIR_THRI) update_irq(u);
      const bool same = v == u.last_iir;
      u.last_iir = v;
      if (src == UART_IIR_NO_INT && same) poll_miss();
      return v;
    }
    case UART_LCR:
      v = u.lcr;
      break;
    case UART_MCR:
      v = u.mcr;
      break;
    case UART_LSR: {
      v = lsr_value(u);
      const bool errors = u.lsr_errors != 0;
      if (errors) {
        u.lsr_errors = 0;
        set_pending(u, UART_IER_RLSI, false);
      }
      if (SERVED || errors) update_irq(u);
      if (v == u.last_lsr) poll_miss();
      u.last_lsr = v;
      return v;
    }
    case UART_MSR:
      return read_msr_full(u, SERVED);  // the quick read is taken before, in read_at
    case UART_SCR:
      v = u.chip == uart_chip::ns8250 ? 0xFF : u.scr;
      break;
  }
  if (SERVED) update_irq(u);
  return v;
}

// A read that finds the transmitter or the receiver with work to do.
template <uint16_t REG>
[[gnu::noinline]] uint8_t read_served(uart_state& u) {
  serve_for_read(u);
  return read_register<REG, true>(u);
}

void write_fcr(uart_state& u, uint8_t v) {
  if (u.chip != uart_chip::ns16550a && u.chip != uart_chip::ns16550_broken_fifo) return;
  const bool was_on = (u.fcr & UART_FCR_ENABLE) != 0;
  const bool on = (v & UART_FCR_ENABLE) != 0;
  // Switching the FIFO on or off empties both FIFOs, as do the clear bits.
  if (was_on != on || (v & UART_FCR_CLEAR_RCVR)) {
    u.rx_n = 0;
    u.rx_timeout = false;
  }
  if (was_on != on || (v & UART_FCR_CLEAR_XMIT)) {
    if (u.tx_n) set_pending(u, UART_IER_THRI, true);
    u.tx_n = 0;
  }
  u.fcr = static_cast<uint8_t>(v & 0xC1);
  fifo_refresh(u);
  rx_refresh(u);
}

}  // namespace

namespace uart_detail {

// INTR reaches the 8259 only through OUT2 (the PC's tri-state buffer); loopback
// forces the OUT2 pin inactive, so a looped-back UART never interrupts the PC.
void drive_irq(uart_state& u, bool level) {
  u.irq_out = level;
  if (level) pic_line_up(u.irq_bit);
  else pic_line_down(u.irq_bit);
}

// After a fast write that may have changed something: the receiver's turn and
// the IRQ line, as after any write.
[[gnu::noinline]] void settle_write(uart_state& u) {
  serve_rx(u);
  update_irq(u);
}

// A poll that found nothing, out of the read's own frame; returns what was read.
[[gnu::noinline]] uint8_t missed_poll(uint8_t v) {
  machine_poll_miss();
  return v;
}

// MSR when it is not the quick read.
[[gnu::noinline]] uint8_t read_msr_slow(uart_state& u) {
  if (read_needs_service(u)) return read_served<UART_MSR>(u);
  return read_register<UART_MSR, false>(u);
}

// IIR and LSR when they are not the handler's quick reads.
[[gnu::noinline]] uint8_t read_iir_slow(uart_state& u) {
  if (read_needs_service(u)) return read_served<UART_IIR>(u);
  return read_register<UART_IIR, false>(u);
}
[[gnu::noinline]] uint8_t read_lsr_slow(uart_state& u) {
  if (read_needs_service(u)) return read_served<UART_LSR>(u);
  return read_register<UART_LSR, false>(u);
}

[[gnu::noinline]] void write_reg_full(uart_state& u, uint16_t reg, uint8_t v) {
  if (!u.stepped) step_again(u);
  switch (reg) {
    case UART_THR:
      if (u.lcr & UART_LCR_DLAB) {
        u.dll = v;
        break;
      }
      set_pending(u, UART_IER_THRI, false);  // writing THR acknowledges THRE
      if (u.tx_n < fifo_depth(u)) {
        u.tx[(u.tx_head + u.tx_n) & FIFO_MASK] = v;
        ++u.tx_n;
      }
      if (u.tx_n == fifo_depth(u)) serve_tx(u);  // a full FIFO (or holding register) starts the wire
      break;
    case UART_IER:
      if (u.lcr & UART_LCR_DLAB) {
        u.dlm = v;
        break;
      }
      write_ier(u, v);
      break;
    case UART_FCR:
      write_fcr(u, v);
      break;
    case UART_LCR:
      u.lcr = v;
      quick_refresh(u);
      break;
    case UART_MCR: {
      const bool was_loop = loopback(u);
      if ((v & UART_MCR_RTS) && !rts_up(u)) set_rx_maybe(u, true);  // the peer may have sent meanwhile
      // What the program handed to the UART is on the wire before DTR falls.
      if ((u.mcr & UART_MCR_DTR) && !(v & UART_MCR_DTR) && !was_loop) serve_tx(u);
      u.mcr = static_cast<uint8_t>(v & 0x1F);
      u.irq_gate = (u.mcr & (UART_MCR_OUT2 | UART_MCR_LOOP)) == UART_MCR_OUT2 ? 0x0F : 0;
      if (was_loop != loopback(u)) u.dtr_out = !(u.mcr & UART_MCR_DTR);  // resync the line
      tell_wire_controls(u);
      // In loopback the outputs are the inputs; the line itself is sampled at
      // MSR reads and ticks, not at every MCR write.
      if (was_loop || loopback(u)) sample_modem(u);
      break;
    }
    case UART_LSR:
    case UART_MSR:
      break;  // read-only (factory test only)
    case UART_SCR:
      u.scr = v;
      break;
  }
  serve_rx(u);
  update_irq(u);
}

}  // namespace uart_detail

namespace {

// Each register is a port of its own on the bus, with a handler made for it: a
// driver's access at a given place in its code always reaches the same handler,
// so the per-byte accesses of a transmit path cost no register decoding. The
// device carries its register's tag, so the bus may run the per-byte paths of
// uart_fast.h inline instead of calling these.
template <uint16_t REG>
uint8_t read_at(void* ctx, uint16_t) {
  uart_state& u = *static_cast<uart_state*>(ctx);
  // The transmit path reads MSR for every byte: with msr_quick the receiver is
  // known idle, so only the transmitter is asked.
  if (REG == UART_MSR) return uart_detail::read_msr(u);
  // The handler reads IIR and LSR at every entry: the same quick reads.
  if (REG == UART_IIR) return uart_detail::read_iir(u);
  if (REG == UART_LSR) return uart_detail::read_lsr(u);
  if (read_needs_service(u)) [[unlikely]]
    return read_served<REG>(u);
  return read_register<REG, false>(u);
}
template <uint16_t REG>
void write_at(void* ctx, uint16_t, uint8_t v) {
  uart_detail::write_reg<REG>(*static_cast<uart_state*>(ctx), v);
}
template <uint16_t... R>
constexpr std::array<port_device, sizeof...(R)> register_devices(std::integer_sequence<uint16_t, R...>) {
  return {port_device{read_at<R>, write_at<R>, nullptr, uart_detail::register_tag(R)}...};
}
constexpr auto REGISTER_DEVICES = register_devices(std::make_integer_sequence<uint16_t, 8>{});

// ---- idle source ----

int idle_fds(void* ctx, pollfd* out, int max) {
  uart_state& u = *static_cast<uart_state*>(ctx);
  if (!u.w.present() || !u.w.ops->fds) return 0;
  const bool want_read = !loopback(u) && rts_up(u) && u.rx_n < fifo_depth(u);
  const int n = u.w.ops->fds(u.w.ctx, out, max, want_read);
  if (n > 0) u.wire_has_fds = true;
  return n;
}

uint64_t idle_deadline(void* ctx) {
  const uart_state& u = *static_cast<uart_state*>(ctx);
  // Bytes waiting below the trigger: the character timeout is due now.
  if (fifo_on(u) && u.rx_n > 0 && !u.rx_timeout) return clock_now_ns();
  return NO_DEADLINE;
}

void idle_ready(void* ctx, const pollfd* fds, int n) {
  uart_state& u = *static_cast<uart_state*>(ctx);
  if (u.w.present() && u.w.ops->ready) u.w.ops->ready(u.w.ctx, fds, n);
  for (int i = 0; i < n; ++i) {
    if (fds[i].revents & (POLLIN | POLLHUP | POLLERR)) set_rx_maybe(u, true);
  }
  hung_up = signal_hangup();
  serve_tx(u);
  serve_rx(u);
  sample_modem(u);  // a hang-up seen by the wire shows at once, RTS or not
  update_irq(u);
}

void idle_flush(void* ctx) {
  uart_state& u = *static_cast<uart_state*>(ctx);
  serve_tx(u);
  if (u.w.present()) u.w.ops->flush(u.w.ctx);
  serve_tx(u);
  update_irq(u);
}

// Time has passed while the program runs: the transmitter catches up.
void idle_step(void* ctx) {
  uart_state& u = *static_cast<uart_state*>(ctx);
  // A busy program (one that never idles) still sees a key within a millisecond.
  if (!u.rx_maybe && u.w.present() && clock_cached_ns() - u.rx_tried_ns >= RX_RETRY_NS) set_rx_maybe(u, true);
  if (read_needs_service(u)) {
    serve_for_read(u);
    update_irq(u);
  }
  // No line, and nothing queued or to take: the steps would find nothing until
  // a write (which turns them on again), so they stop here.
  if (!u.w.present() && u.tx_n == 0 && !u.rx_work) {
    u.stepped = false;
    idle_set_step(u.idle_id, nullptr);
  }
}

void idle_tick(void* ctx) {
  uart_state& u = *static_cast<uart_state*>(ctx);
  idle_flush(ctx);
  hung_up = signal_hangup();
  sample_modem(u);
  update_irq(u);
}

void detach(uart_state& u) {
  if (!u.attached) return;
  port_unmap(u.base, 8);
  idle_remove(u.idle_id);
  pic_set_line(u.irq, false);
  if (u.w.present()) {
    if (!loopback(u)) serve_tx(u);  // the FIFO's last bytes go out with the batch
    u.w.ops->flush(u.w.ctx);
    if (u.w.ops->close) u.w.ops->close(u.w.ctx);
  }
  u = uart_state{};
}

}  // namespace

void uart_attach(int com, uint16_t base, int irq, uart_chip chip, const wire& w) {
  if (com < 1 || com > MAX_UARTS) return;
  uart_state& u = uarts[com - 1];
  detach(u);
  u.attached = true;
  u.base = base;
  u.irq = irq;
  u.irq_bit = irq >= 0 && irq <= 7 ? static_cast<uint8_t>(1u << irq) : 0;
  u.chip = chip;
  fifo_refresh(u);
  u.w = w;
  hung_up = signal_hangup();
  u.msr_inputs = modem_inputs(u);
  quick_refresh(u);
  for (uint16_t reg = 0; reg < REGISTER_DEVICES.size(); ++reg) {
    port_device d = REGISTER_DEVICES[reg];
    d.ctx = &u;
    port_map(static_cast<uint16_t>(base + reg), 1, d);
  }
  u.idle_id = idle_add(idle_source{idle_fds, idle_deadline, idle_ready, idle_flush, idle_tick, &u, idle_step});
  if (!shutdown_hooked) {
    machine_on_shutdown(uart_detach_all);
    shutdown_hooked = true;
  }
}

void uart_detach_all() {
  for (uart_state& u : uarts) detach(u);
  shutdown_hooked = false;
}

}  // namespace pc
