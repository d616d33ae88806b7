// The I/O port bus. Devices map a range of ports; unmapped reads give FFh.
// Every access is a machine boundary (pending IRQs are delivered after it).
#pragma once
#include <cassert>
#include <cstdint>

#include "pc/machine.h"
#include "pc/uart_fast.h"

namespace pc {

struct port_device {
  uint8_t (*read)(void* ctx, uint16_t port);
  void (*write)(void* ctx, uint16_t port, uint8_t value);
  void* ctx;
  // The UART model's register devices carry their register's tag
  // (uart_detail::register_tag), 0 on every other device.
  uint8_t inline_reg = 0;
};

// A device's eight ports from base, looked up once for a run of accesses (a
// driver's loop over a UART's registers): while the bus's map is as it was and
// the eight are one UART model's registers, an access through the window runs
// the model's path without a lookup. Any change of the map (a device attached
// or put in front, mid-run too) sends the next access the usual way.
struct port_window {
  uint16_t base = 0;
  uint64_t version = 0;  // the map's version the window holds for; 0 when it is no model's UART
  uart_detail::uart_state* uart = nullptr;
};

void port_map(uint16_t first, uint16_t count, const port_device& dev);
void port_unmap(uint16_t first, uint16_t count);

namespace port_detail {
constexpr int MAX_RANGES = 64;  // each UART register is a range of its own
// The device of every port, entry 0 of devices unmapped; every entry has both
// handlers (the bus's own where a device has none). Busy code makes millions of
// accesses, so the table holds each port's byte offset into devices: the lookup
// is one load, and the call takes the handler at that offset. Both live in one
// record, so a loop of accesses keeps one address in a register for the two.
struct bus_table {
  port_device devices[MAX_RANGES + 1];
  uint16_t owner[0x10000];
  uint64_t version;         // counts the map's changes, from 1
  port_window last_window;  // the last one looked up (port_window_at)
};
extern bus_table bus;
inline const port_device& device_at(uint16_t port) {
  return *reinterpret_cast<const port_device*>(reinterpret_cast<const char*>(bus.devices) + bus.owner[port]);
}
}  // namespace port_detail

// Always inline: the whole-program inliner, working to a size budget, would
// otherwise call these out of line at hot sites once the budget runs out.
[[gnu::always_inline]] inline uint8_t inportb(uint16_t port) {
  const port_device& d = port_detail::device_at(port);
  const uint8_t v = d.read(d.ctx, port);
  machine_boundary();
  return v;
}

[[gnu::always_inline]] inline void outportb(uint16_t port, uint8_t value) {
  const port_device& d = port_detail::device_at(port);
  d.write(d.ctx, port, value);
  machine_boundary();
}

// The same accesses, with the port given as a device's base and a register's
// offset from it (a constant at a driver's call site). Where the device at the
// port is the UART model's register of that offset, the model's path for the
// per-byte registers runs inline instead of through the handler; the access,
// its effects and the boundary after it are the same either way. Any other
// device (a test's scripted one, say) is called as at any port.
namespace port_detail {
constexpr bool runs_inline_read(uint16_t offset) {
  return offset == UART_MSR || offset == UART_IIR || offset == UART_LSR;
}
constexpr bool runs_inline_write(uint16_t offset) {
  return offset == UART_IER || offset == UART_THR || offset == UART_MCR;
}
[[gnu::always_inline]] inline uint8_t inline_read(uart_detail::uart_state& u, uint16_t offset) {
  if (offset == UART_IIR) return uart_detail::read_iir(u);
  if (offset == UART_LSR) return uart_detail::read_lsr(u);
  return uart_detail::read_msr(u);
}
[[gnu::always_inline]] inline void inline_write(uart_detail::uart_state& u, uint16_t offset, uint8_t value) {
  if (offset == UART_IER) {
    uart_detail::write_reg<UART_IER>(u, value);
  } else if (offset == UART_THR) {
    uart_detail::write_reg<UART_THR>(u, value);
  } else {
    uart_detail::write_reg<UART_MCR>(u, value);
  }
}
}  // namespace port_detail

[[gnu::always_inline]] inline uint8_t inportb(uint16_t base, uint16_t offset) {
  const auto port = static_cast<uint16_t>(base + offset);
  const port_device& d = port_detail::device_at(port);
  uint8_t v;
  if (port_detail::runs_inline_read(offset) && d.inline_reg == uart_detail::register_tag(offset)) {
    v = port_detail::inline_read(*static_cast<uart_detail::uart_state*>(d.ctx), offset);
  } else {
    v = d.read(d.ctx, port);
  }
  machine_boundary();
  return v;
}

[[gnu::always_inline]] inline void outportb(uint16_t base, uint16_t offset, uint8_t value) {
  const auto port = static_cast<uint16_t>(base + offset);
  const port_device& d = port_detail::device_at(port);
  if (port_detail::runs_inline_write(offset) && d.inline_reg == uart_detail::register_tag(offset)) {
    port_detail::inline_write(*static_cast<uart_detail::uart_state*>(d.ctx), offset, value);
  } else {
    d.write(d.ctx, port, value);
  }
  machine_boundary();
}

namespace port_detail {
port_window resolve_window(uint16_t base);
}  // namespace port_detail

// The window at base: the last one looked up, while it still holds.
[[gnu::always_inline]] inline port_window port_window_at(uint16_t base) {
  const port_window& last = port_detail::bus.last_window;
  if (last.base == base && last.version == port_detail::bus.version) [[likely]]
    return last;
  return port_detail::resolve_window(base);
}

[[gnu::always_inline]] inline uint8_t inportb(const port_window& w, uint16_t offset) {
  if (port_detail::runs_inline_read(offset) && w.version == port_detail::bus.version) [[likely]] {
    const uint8_t v = port_detail::inline_read(*w.uart, offset);
    machine_boundary();
    return v;
  }
  return inportb(w.base, offset);
}

[[gnu::always_inline]] inline void outportb(const port_window& w, uint16_t offset, uint8_t value) {
  if (port_detail::runs_inline_write(offset) && w.version == port_detail::bus.version) [[likely]] {
    port_detail::inline_write(*w.uart, offset, value);
    machine_boundary();
    return;
  }
  outportb(w.base, offset, value);
}

// A run of accesses through a window with nothing else happening between them:
// every boundary the run crosses only counts down (nothing is due at any of
// them), so the map stays as the window holds it and no device moves but by the
// run's own accesses. A driver loop that knows what it will access (which
// registers, the values it writes) asks once, at the run's start, whether each
// access takes the model's quick path and leaves what that path rests on as it
// was; the run's accesses then do only their own part, each with its boundary.
// A loop makes its run no longer than quick_rounds allows and takes the usual
// accesses after it, so a map change (behind a boundary that has work) is
// honoured from the next access on.
struct port_run {
  uart_detail::quick_run q;  // q.u null: the window holds no model UART now
};

[[gnu::always_inline]] inline port_run port_run_at(const port_window& w) {
  if (w.version != port_detail::bus.version || !w.uart) return {};
  return {uart_detail::quick_run_of(w.uart)};
}

// Rounds of `boundaries` boundaries each that can be crossed from here with
// nothing due at any of them.
[[gnu::always_inline]] inline uint64_t quick_rounds(unsigned boundaries) {
  return (machine_detail::left - 1) / boundaries;
}

// Whether writes of v to the register at offset (IER, MCR), or reads of it
// (LSR, IIR, MSR in the port's handler), take the quick path all through the
// run; THR writes that do from here.
[[gnu::always_inline]] inline bool run_writes_quiet(const port_run& r, uint16_t offset, uint8_t v) {
  if (!r.q.u) return false;
  if (offset == UART_IER) return uart_detail::ier_write_quiet(*r.q.u, v);
  return offset == UART_MCR && uart_detail::mcr_write_quiet(*r.q.u, v);
}
[[gnu::always_inline]] inline bool run_reads_quiet(const port_run& r, uint16_t offset) {
  if (!r.q.u) return false;
  if (offset == UART_LSR) return uart_detail::lsr_read_quiet(*r.q.u);
  if (offset == UART_IIR) return uart_detail::iir_read_quiet(*r.q.u);
  return offset == UART_MSR && uart_detail::msr_read_quiet(*r.q.u);
}
[[gnu::always_inline]] inline int run_thr_room(const port_run& r) {
  return r.q.u ? uart_detail::thr_quick_room(*r.q.u) : 0;
}

// What a run rests on (found at its start, and kept by its accesses), told to
// the compiler where the loop's code no longer shows it, so that it leaves out
// the paths that cannot be taken. Checked where assertions are on, and by the
// sanitizer build (unreachable code reached) where they are off.
[[gnu::always_inline]] inline void run_assume(bool holds) {
#ifdef NDEBUG
  if (!holds) __builtin_unreachable();
#else
  assert(holds);
#endif
}

// Before each boundary of a run: quick_rounds found nothing due at it, so it is
// the count's step alone and its full path is never taken.
[[gnu::always_inline]] inline void assume_quick_boundary() { run_assume(machine_detail::left > 1); }

// An access of the run (its register asked for above), and its boundary.
[[gnu::always_inline]] inline void outportb(port_run& r, uint16_t offset, uint8_t value) {
  if (offset == UART_IER) uart_detail::run_write_ier(r.q, value);
  if (offset == UART_THR) uart_detail::run_write_thr(r.q, value);
  // MCR as it is: nothing changes.
  assume_quick_boundary();
  machine_boundary();
}
[[gnu::always_inline]] inline uint8_t inportb(port_run& r, uint16_t offset) {
  const uint8_t v = offset == UART_LSR   ? uart_detail::run_read_lsr(r.q)
                    : offset == UART_IIR ? uart_detail::run_read_iir(r.q)
                                         : uart_detail::run_read_msr(r.q);
  assume_quick_boundary();
  machine_boundary();
  return v;
}

}  // namespace pc
