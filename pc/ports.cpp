// The port bus: a short list of mapped ranges, and the table by port that the
// inline accesses use. Unmapped reads float high (FFh).
#include "pc/ports.h"

#include <cstring>

namespace pc {
namespace {

// What a port with no device, or a device's missing side, does: reads float
// high and writes go nowhere.
uint8_t floating_read(void*, uint16_t) { return 0xFF; }
void ignored_write(void*, uint16_t, uint8_t) {}

}  // namespace

namespace port_detail {
bus_table bus = {.devices = {{floating_read, ignored_write, nullptr}}, .owner = {}, .version = 1, .last_window = {}};
}  // namespace port_detail

namespace {

struct port_range {
  uint16_t first;
  uint16_t count;
  port_device dev;
};

port_range ranges[port_detail::MAX_RANGES];
static_assert((port_detail::MAX_RANGES + 1) * sizeof(port_device) <= 0xFFFF, "offsets fit the table");
int range_count = 0;

// Rebuilt when the map changes (at boot and when a device is attached).
void rebuild_table() {
  ++port_detail::bus.version;
  std::memset(port_detail::bus.owner, 0, sizeof port_detail::bus.owner);
  port_detail::bus.devices[0] = port_device{floating_read, ignored_write, nullptr};
  for (int i = 0; i < range_count; ++i) {
    port_device d = ranges[i].dev;
    if (!d.read) d.read = floating_read;
    if (!d.write) d.write = ignored_write;
    port_detail::bus.devices[i + 1] = d;
    const auto offset = static_cast<uint16_t>((i + 1) * sizeof(port_device));
    for (uint32_t p = ranges[i].first; p < ranges[i].first + ranges[i].count && p <= 0xFFFF; ++p) {
      port_detail::bus.owner[p] = offset;
    }
  }
}

void unmap_overlapping(uint16_t first, uint16_t count) {
  for (int i = 0; i < range_count;) {
    if (ranges[i].first < first + count && first < ranges[i].first + ranges[i].count) {
      ranges[i] = ranges[--range_count];
    } else {
      ++i;
    }
  }
}

}  // namespace

namespace port_detail {

port_window resolve_window(uint16_t base) {
  port_window w{base, 0, nullptr};
  const port_device& first = device_at(base);
  bool one_uart = first.inline_reg == uart_detail::register_tag(0) && base <= 0xFFFF - 7;
  for (uint16_t reg = 1; one_uart && reg < 8; ++reg) {
    const port_device& d = device_at(static_cast<uint16_t>(base + reg));
    one_uart = d.inline_reg == uart_detail::register_tag(reg) && d.ctx == first.ctx;
  }
  if (one_uart) {
    w.version = bus.version;
    w.uart = static_cast<uart_detail::uart_state*>(first.ctx);
  }
  bus.last_window = w;
  return w;
}

}  // namespace port_detail

void port_map(uint16_t first, uint16_t count, const port_device& dev) {
  unmap_overlapping(first, count);
  if (range_count < port_detail::MAX_RANGES) ranges[range_count++] = port_range{first, count, dev};
  rebuild_table();
}

void port_unmap(uint16_t first, uint16_t count) {
  unmap_overlapping(first, count);
  rebuild_table();
}

}  // namespace pc
