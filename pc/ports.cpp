// The port bus: a short list of mapped ranges, found through a table by port.
// Unmapped reads float high (FFh).
#include "pc/ports.h"

#include <cstring>

#include "pc/machine.h"

namespace pc {
namespace {

struct port_range {
  uint16_t first;
  uint16_t count;
  port_device dev;
};

constexpr int MAX_RANGES = 32;
port_range ranges[MAX_RANGES];
int range_count = 0;
// Range index + 1 of every port (0: unmapped); rebuilt when the map changes, so
// an access costs one load instead of a search (busy code makes millions).
uint8_t owner[0x10000];

void rebuild_owners() {
  std::memset(owner, 0, sizeof owner);
  for (int i = 0; i < range_count; ++i) {
    for (uint32_t p = ranges[i].first; p < ranges[i].first + ranges[i].count && p <= 0xFFFF; ++p) {
      owner[p] = static_cast<uint8_t>(i + 1);
    }
  }
}

port_range* find(uint16_t port) { return owner[port] ? &ranges[owner[port] - 1] : nullptr; }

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

void port_map(uint16_t first, uint16_t count, const port_device& dev) {
  unmap_overlapping(first, count);
  if (range_count < MAX_RANGES) ranges[range_count++] = port_range{first, count, dev};
  rebuild_owners();
}

void port_unmap(uint16_t first, uint16_t count) {
  unmap_overlapping(first, count);
  rebuild_owners();
}

uint8_t inportb(uint16_t port) {
  uint8_t v = 0xFF;
  if (port_range* r = find(port); r && r->dev.read) v = r->dev.read(r->dev.ctx, port);
  machine_boundary();
  return v;
}

void outportb(uint16_t port, uint8_t value) {
  if (port_range* r = find(port); r && r->dev.write) r->dev.write(r->dev.ctx, port, value);
  machine_boundary();
}

}  // namespace pc
