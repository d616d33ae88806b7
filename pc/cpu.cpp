// The interrupt flag, the vector table and int86. Delivery itself lives in
// machine.cpp (machine_boundary); this file only keeps the CPU state.
#include "pc/cpu.h"

#include "pc/machine.h"

namespace pc {
namespace {

// What an unset vector holds (its table does nothing, as a bare IRET). getvect
// reports it as null, as it was set.
void unset_vector(regs&) {}

constexpr cpu_detail::cpu_state boot_cpu() {
  cpu_detail::cpu_state c{};
  c.if_flag = true;
  for (handler& v : c.vectors) v = unset_vector;
  for (const service_table*& t : c.services) t = &cpu_detail::no_services;
  return c;
}

// The registered dispatchers: a few, each registered once by its module.
struct registration {
  handler dispatcher;
  const service_table* table;
};
constexpr int MAX_DISPATCHERS = 8;
struct registry_state {
  registration entries[MAX_DISPATCHERS];
  int count;
};
constinit registry_state registry{};

}  // namespace

namespace cpu_detail {
constinit cpu_state cpu = boot_cpu();
}  // namespace cpu_detail
using cpu_detail::cpu;

void disable() { cpu.if_flag = false; }

void enable() {
  cpu.if_flag = true;
  machine_boundary();
}

bool interrupts_enabled() { return cpu.if_flag; }
void cpu_set_flag(bool on) { cpu.if_flag = on; }

irq_guard::irq_guard() : was_enabled_(cpu.if_flag) { cpu.if_flag = false; }
irq_guard::~irq_guard() {
  if (was_enabled_) enable();
}

handler getvect(uint8_t n) { return cpu.vectors[n] == unset_vector ? nullptr : cpu.vectors[n]; }

void setvect(uint8_t n, handler h) {
  cpu.vectors[n] = h ? h : unset_vector;
  const service_table* t = services_of(h);
  cpu.services[n] = t ? t : h ? cpu_detail::plain_services(h, false) : &cpu_detail::no_services;
}

const service_table* services_of(handler h) {
  if (!h) return nullptr;
  for (int i = 0; i < registry.count; ++i) {
    if (registry.entries[i].dispatcher == h) return registry.entries[i].table;
  }
  return nullptr;
}

void services_register(handler dispatcher, const service_table* table) {
  int i = 0;
  while (i < registry.count && registry.entries[i].dispatcher != dispatcher) ++i;
  if (i == MAX_DISPATCHERS) return;  // unregistered, it is only called the long way
  if (i == registry.count) ++registry.count;
  registry.entries[i] = {dispatcher, table};
  for (int n = 0; n < 256; ++n) {
    if (cpu.vectors[n] == dispatcher) cpu.services[n] = table;
  }
}

}  // namespace pc
