// Bringing the virtual PC up and down, and the boundary every device calls.
#pragma once
#include <cstdint>

namespace pc {

struct machine_options {
  bool manual_clock = false;  // unit tests
  double clock_rate = 1.0;    // host clock speed-up (end-to-end tests)
};

// Installs the BIOS and DOS vectors, resets the PIC (mask B8h), the clock, video,
// keyboard and devices. Safe to call again (tests boot a fresh machine per case).
void machine_boot(const machine_options& opt);
void machine_shutdown();

namespace machine_detail {
// Boundaries crossed so far, and the count below which a boundary has nothing to
// do: no IRQ latched, no tick near, no fresh clock reading or device step due.
// Busy code crosses a boundary at every port access, so that case is one compare.
extern uint64_t count;
extern uint64_t look_at;
}  // namespace machine_detail

// Brings time up to date and delivers what may be delivered.
void machine_boundary_full();
inline void machine_boundary() {
  if (++machine_detail::count < machine_detail::look_at) return;
  machine_boundary_full();
}

// An IRQ was latched or unmasked, or time was read and a tick may be due: the
// next boundary does the full work.
inline void machine_wake() { machine_detail::look_at = 0; }

// True while an IRQ is latched and could be delivered now.
bool machine_interrupt_deliverable();

// Devices attached after boot register how to detach; run (last first) by
// machine_shutdown and by the next machine_boot.
using machine_hook = void (*)();
void machine_on_shutdown(machine_hook h);

}  // namespace pc
