// The I/O port bus. Devices map a range of ports; unmapped reads give FFh.
// Every access is a machine boundary (pending IRQs are delivered after it).
#pragma once
#include <cstdint>

namespace pc {

struct port_device {
  uint8_t (*read)(void* ctx, uint16_t port);
  void (*write)(void* ctx, uint16_t port, uint8_t value);
  void* ctx;
};

void port_map(uint16_t first, uint16_t count, const port_device& dev);
void port_unmap(uint16_t first, uint16_t count);

uint8_t inportb(uint16_t port);
void outportb(uint16_t port, uint8_t value);

}  // namespace pc
