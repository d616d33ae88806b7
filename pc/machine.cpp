// Machine boot and shutdown, and the boundary: the one place where pending IRQs
// are delivered. Delivery saves IF, clears it, runs the vector of the IRQ and
// restores IF, as the CPU and IRET do.
#include "pc/machine.h"

#include "pc/ansi.h"
#include "pc/clock.h"
#include "pc/cpu.h"
#include "pc/dos.h"
#include "pc/idle.h"
#include "pc/keyboard.h"
#include "pc/pic.h"
#include "pc/ports.h"
#include "pc/signals.h"
#include "pc/speaker.h"
#include "pc/video.h"

namespace pc {
namespace {

constexpr int MAX_HOOKS = 16;
machine_hook shutdown_hooks[MAX_HOOKS];
int shutdown_hook_count = 0;
bool booted = false;

void iret_isr(regs&) {}

// An IRQ nobody hooked still needs its EOI, or it would block every lower level.
void default_irq_isr(regs&) { outportb(PIC_CMD, PIC_EOI); }

// No FOSSIL driver: int 14h never answers 1954h.
void no_fossil_isr(regs& r) { r.ax = 0; }

// The next boundary with work to do: anything still latched (IF clear, or held
// by a level in service) is looked at again at the next boundary; otherwise the
// clock says when.
void schedule_next_look() {
  const uint64_t now = machine_boundaries();
  const uint64_t at = (pic_irr() & static_cast<uint8_t>(~pic_imr())) ? 0 : clock_next_look();
  machine_detail::left = at > now ? at - now : 1;
  machine_detail::mark = now + machine_detail::left;
}

// Delivers what may be delivered; true when the next look stands as it was set
// before the last handler ran.
bool deliver() {
  while (interrupts_enabled()) {
    const int irq = pic_take_next();
    if (irq < 0) return false;
    cpu_set_flag(false);
    // The handler's own boundaries deliver nothing (IF is clear): they need not
    // all be full ones.
    schedule_next_look();
    const uint32_t wakes = machine_detail::wakes;
    regs r{};
    cpu_detail::cpu.vectors[8 + irq](r);  // read at each delivery; an unset one is a bare IRET
    cpu_set_flag(true);
    // The handler woke nothing: no IRQ raised or unmasked, no tick found due,
    // and no full boundary (so no EOI either while a request was latched, which
    // makes the next boundary a full one). Nothing more can be delivered, and the
    // look set before it is still the next one.
    if (machine_detail::wakes == wakes) return true;
  }
  return false;
}

}  // namespace

void machine_boot(const machine_options& opt) {
  if (booted) machine_shutdown();
  idle_sources_reset();
  port_unmap(0, 0xFFFF);
  for (int v = 0; v < 256; ++v) setvect(static_cast<uint8_t>(v), iret_isr);
  for (int v = 0x08; v <= 0x0F; ++v) setvect(static_cast<uint8_t>(v), default_irq_isr);
  cpu_set_flag(false);
  clock_reset(opt.manual_clock, opt.clock_rate, opt.start);
  pic_reset();
  setvect(0x08, bios_timer_isr);
  video_reset();
  setvect(0x10, bios_video_isr);
  ansi_reset();
  kbd_reset();
  setvect(0x16, bios_kbd_isr);
  setvect(0x14, no_fossil_isr);
  dos_reset();
  speaker_reset();
  signals_attach(opt.host_signals);
  booted = true;
  cpu_set_flag(true);
}

void machine_shutdown() {
  if (!booted) return;
  booted = false;
  for (int i = shutdown_hook_count - 1; i >= 0; --i) shutdown_hooks[i]();
  shutdown_hook_count = 0;
  speaker_reset();
  idle_sources_reset();
}

void machine_on_shutdown(machine_hook h) {
  if (shutdown_hook_count < MAX_HOOKS) shutdown_hooks[shutdown_hook_count++] = h;
}

namespace machine_detail {
uint64_t left = 1;
uint64_t mark = 1;
uint32_t wakes = 0;
}  // namespace machine_detail

void machine_boundary_full() {
  // Until the next look is known, every boundary crossed from here is a full one.
  machine_wake();
  clock_latch_tick();
  if (!deliver()) schedule_next_look();
}

bool machine_interrupt_deliverable() { return interrupts_enabled() && pic_next_deliverable() >= 0; }

}  // namespace pc
