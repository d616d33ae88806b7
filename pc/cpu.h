// The CPU side of the virtual PC: the interrupt flag, the 256 vectors and int86.
//
// Interrupts are cooperative: pending IRQs are delivered only at machine
// boundaries (port I/O, int86, enable(), clock reads, delays, the idle wait) and
// only while the interrupt flag is set. A delivered IRQ runs with the flag clear
// and gets the flag back on return, as IRET does; int86 does the same as INT.
// Chaining to a saved vector is a plain call of it (prev(r)), never int86,
// which would call the current vector, i.e. the hook itself.
#pragma once
#include "pc/regs.h"

namespace pc {

void disable();                  // CLI
void enable();                   // STI, then a boundary
bool interrupts_enabled();

// Scoped CLI: clears the flag, and puts back what it was (a boundary if that was set).
class irq_guard {
 public:
  irq_guard();
  ~irq_guard();
  irq_guard(const irq_guard&) = delete;
  irq_guard& operator=(const irq_guard&) = delete;

 private:
  bool was_enabled_;
};

handler getvect(uint8_t n);
void setvect(uint8_t n, handler h);

// INT n: in is copied to out, the vector runs on out with the flag clear.
void int86(uint8_t n, const regs& in, regs& out);
inline void int86(uint8_t n, regs& r) { int86(n, r, r); }

// Called by the IRQ delivery path only.
void cpu_set_flag(bool on);

}  // namespace pc
