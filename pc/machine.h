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

// Brings time up to date and delivers what may be delivered.
void machine_boundary();

// True while an IRQ is latched and could be delivered now.
bool machine_interrupt_deliverable();

// Devices attached after boot register how to detach; run (last first) by
// machine_shutdown and by the next machine_boot.
using machine_hook = void (*)();
void machine_on_shutdown(machine_hook h);

}  // namespace pc
