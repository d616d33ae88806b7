// The I/O port bus. Devices map a range of ports; unmapped reads give FFh.
// Every access is a machine boundary (pending IRQs are delivered after it).
#pragma once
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
[[gnu::always_inline]] inline uint8_t inportb(uint16_t base, uint16_t offset) {
  const auto port = static_cast<uint16_t>(base + offset);
  const port_device& d = port_detail::device_at(port);
  uint8_t v;
  if (offset == UART_MSR && d.inline_reg == uart_detail::register_tag(UART_MSR)) {
    v = uart_detail::read_msr(*static_cast<uart_detail::uart_state*>(d.ctx));
  } else {
    v = d.read(d.ctx, port);
  }
  machine_boundary();
  return v;
}

[[gnu::always_inline]] inline void outportb(uint16_t base, uint16_t offset, uint8_t value) {
  const auto port = static_cast<uint16_t>(base + offset);
  const port_device& d = port_detail::device_at(port);
  auto* u = static_cast<uart_detail::uart_state*>(d.ctx);
  if (offset == UART_IER && d.inline_reg == uart_detail::register_tag(UART_IER)) {
    uart_detail::write_reg<UART_IER>(*u, value);
  } else if (offset == UART_THR && d.inline_reg == uart_detail::register_tag(UART_THR)) {
    uart_detail::write_reg<UART_THR>(*u, value);
  } else if (offset == UART_MCR && d.inline_reg == uart_detail::register_tag(UART_MCR)) {
    uart_detail::write_reg<UART_MCR>(*u, value);
  } else {
    d.write(d.ctx, port, value);
  }
  machine_boundary();
}

}  // namespace pc
