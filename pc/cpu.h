// The CPU side of the virtual PC: the interrupt flag, the 256 vectors and int86.
//
// Interrupts are cooperative: pending IRQs are delivered only at machine
// boundaries (port I/O, int86, enable(), clock reads, delays, the idle wait) and
// only while the interrupt flag is set. A delivered IRQ runs with the flag clear
// and gets the flag back on return, as IRET does; int86 does the same as INT.
// Chaining to a saved vector is a plain call of it (prev(r)), never int86,
// which would call the current vector, i.e. the hook itself.
//
// A handler whose whole work is a dispatch by AH through a service table (the
// BIOS video, DOS, the door's screen guard) registers the table with it. Every
// vector and every saved vector dispatches through a table: a registered
// dispatcher's own, or for any other handler a table whose every entry is that
// handler (nothing for none). So a call is one indexed call, whatever is set.
// The vector's table is read at every call, so a hook set at any moment is the
// one called.
#pragma once
#include "pc/machine.h"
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

// The dispatcher's table, for the vectors that hold it now and later. A handler
// registered is one that does nothing but table[r.ah](r).
void services_register(handler dispatcher, const service_table* table);
const service_table* services_of(handler h);  // null: not a registered dispatcher

namespace cpu_detail {
struct cpu_state {
  uint64_t if_flag;  // 0 or 1: as wide as the boundary count that IRET takes it off
  handler vectors[256];
  const service_table* services[256];  // the table of vectors[n], never null
};
extern cpu_state cpu;

// Every entry does nothing: an unset vector, a chain to nothing.
extern const service_table no_services;
// The table of a handler that is not a registered dispatcher: every entry is h.
// kept: for a saved vector, which holds it for good (vectors' tables are reused
// once no vector holds them).
const service_table* plain_services(handler h, bool kept);

// The vector's table's entry for AH.
inline void call_vector(uint8_t n, uint8_t ah, regs& r) { (*cpu.services[n])[ah](r); }
}  // namespace cpu_detail

// IRET's boundary: one when the flag it puts back is set, without a branch on the
// flag (the count is at least 1 between boundaries, so going down by 0 never ends it).
inline void iret_boundary(uint64_t flag) {
  machine_detail::left -= flag;
  if (machine_detail::left == 0) machine_boundary_full();
}

// INT n on r: the vector runs with the flag clear, and IRET's boundary follows.
inline void int86(uint8_t n, regs& r) {
  cpu_detail::cpu_state& c = cpu_detail::cpu;
  // INT clears IF and IRET puts it back; a service that waits sets it itself.
  const uint64_t saved = c.if_flag;
  c.if_flag = 0;
  cpu_detail::call_vector(n, r.ah, r);
  c.if_flag = saved;
  iret_boundary(saved);
}

// INTs made back to back by one driver, as a glyph's 09h then 02h: each reads its
// vector, runs it with the flag clear and is followed by IRET's boundary, as int86
// does. Between two of them only that boundary runs, so the flag is put back for
// it only when it has work to do. Nothing between the calls of a run may read the
// flag or make another INT; end() puts the flag back before anything else does.
class int86_run {
 public:
  int86_run() : saved_(cpu_detail::cpu.if_flag) {}
  int86_run(const int86_run&) = delete;
  int86_run& operator=(const int86_run&) = delete;

  void call(uint8_t n, regs& r) {
    cpu_detail::cpu_state& c = cpu_detail::cpu;
    c.if_flag = 0;
    cpu_detail::call_vector(n, r.ah, r);
    machine_detail::left -= saved_;
    if (machine_detail::left == 0) [[unlikely]] {
      c.if_flag = saved_;
      machine_boundary_full();
      saved_ = c.if_flag;
    }
  }
  void end() { cpu_detail::cpu.if_flag = saved_; }

 private:
  uint64_t saved_;
};

// INT n: in is copied to out, the vector runs on out.
inline void int86(uint8_t n, const regs& in, regs& out) {
  if (&in != &out) out = in;
  int86(n, out);
}

// A vector saved to chain to (a hook's "previous handler"): the handler, and the
// table it is reached through.
struct saved_vector {
  handler fn = nullptr;
  const service_table* services = &cpu_detail::no_services;
};
inline saved_vector save_vector(handler h) {
  if (!h) return {};
  const service_table* t = services_of(h);
  return {h, t ? t : cpu_detail::plain_services(h, true)};
}

// Passes the request on to the saved handler (nothing when there was none). A
// hook's entry for one AH names it, so that the table is indexed without a load.
inline void chain(const saved_vector& v, uint8_t ah, regs& r) { (*v.services)[ah](r); }
inline void chain(const saved_vector& v, regs& r) { chain(v, r.ah, r); }

// Called by the IRQ delivery path only.
void cpu_set_flag(bool on);

}  // namespace pc
