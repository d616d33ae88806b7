// Bringing the virtual PC up and down, and the boundary every device calls.
#pragma once
#include <cstdint>

#include "pc/clock.h"

namespace pc {

struct machine_options {
  bool manual_clock = false;  // unit tests
  double clock_rate = 1.0;    // host clock speed-up (end-to-end tests)
  wall_time start{};          // the DOS clock at boot (tests); none: the host's local time
  // The host signal handlers (Ctrl-Break, stop, hang-up, crash): off for a host
  // program that keeps its own, such as a fuzzing engine's alarm and crash handlers.
  bool host_signals = true;
};

// Installs the BIOS and DOS vectors, resets the PIC (mask B8h), the clock, video,
// keyboard and devices. Safe to call again (tests boot a fresh machine per case).
void machine_boot(const machine_options& opt);
void machine_shutdown();

namespace machine_detail {
// Boundaries to go until the next one that has something to do (an IRQ latched,
// a tick near, a fresh clock reading or a device step due), at least 1, and the
// boundary count it reaches 0 at. Busy code crosses a boundary at every port
// access, so that case is one decrement and a branch.
extern uint64_t left;
extern uint64_t mark;
// Counts machine_wake: a handler that ran without one left the next look where
// it was set before it.
extern uint32_t wakes;
}  // namespace machine_detail

// Boundaries crossed so far.
inline uint64_t machine_boundaries() { return machine_detail::mark - machine_detail::left; }

// Brings time up to date and delivers what may be delivered.
void machine_boundary_full();
inline void machine_boundary() {
  if (--machine_detail::left != 0) return;
  machine_boundary_full();
}

// An IRQ was latched or unmasked, or time was read and a tick may be due: the
// next boundary does the full work (the count of boundaries runs on).
inline void machine_wake() {
  machine_detail::mark = machine_boundaries() + 1;
  machine_detail::left = 1;
  ++machine_detail::wakes;
}

// True while an IRQ is latched and could be delivered now.
bool machine_interrupt_deliverable();

// Devices attached after boot register how to detach; run (last first) by
// machine_shutdown and by the next machine_boot.
using machine_hook = void (*)();
void machine_on_shutdown(machine_hook h);

}  // namespace pc
