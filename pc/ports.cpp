// The port bus: a short list of mapped ranges. Unmapped reads float high (FFh).
#include "pc/ports.h"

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

port_range* find(uint16_t port) {
  for (int i = 0; i < range_count; ++i) {
    if (port >= ranges[i].first && port - ranges[i].first < ranges[i].count) return &ranges[i];
  }
  return nullptr;
}

}  // namespace

void port_map(uint16_t first, uint16_t count, const port_device& dev) {
  port_unmap(first, count);
  if (range_count < MAX_RANGES) ranges[range_count++] = port_range{first, count, dev};
}

void port_unmap(uint16_t first, uint16_t count) {
  for (int i = 0; i < range_count;) {
    if (ranges[i].first < first + count && first < ranges[i].first + ranges[i].count) {
      ranges[i] = ranges[--range_count];
    } else {
      ++i;
    }
  }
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
