// The interrupt flag, the vector table and int86. Delivery itself lives in
// machine.cpp (machine_boundary); this file only keeps the CPU state.
#include "pc/cpu.h"

#include "pc/machine.h"

namespace pc {
namespace {

// What an unset vector runs (nothing, as a bare IRET): int86 then calls every
// vector without a test. getvect reports it as null, as it was set.
void unset_vector(regs&) {}

struct cpu_state {
  bool if_flag = true;
  handler vectors[256];
};
constexpr cpu_state boot_cpu() {
  cpu_state c{};
  for (handler& v : c.vectors) v = unset_vector;
  return c;
}
constinit cpu_state cpu = boot_cpu();

}  // namespace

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
void setvect(uint8_t n, handler h) { cpu.vectors[n] = h ? h : unset_vector; }

void int86(uint8_t n, const regs& in, regs& out) {
  if (&in != &out) out = in;
  // INT clears IF and IRET puts it back; a service that waits sets it itself.
  const bool saved = cpu.if_flag;
  cpu.if_flag = false;
  cpu.vectors[n](out);
  cpu.if_flag = saved;
  if (saved) machine_boundary();
}

}  // namespace pc
