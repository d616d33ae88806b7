// The machine clock, the PIT tick on IRQ 0, the BIOS tick count (int 08h, int 1Ah)
// and delays. Machine time is kept in nanoseconds; PIT tick k falls due at
// k * 65536 / 1193182 s. Who calls: every boundary (clock_latch_tick), the idle
// wait (deadlines), DOS date and time (wall time at boot + machine time).
#include "pc/clock.h"

#include <time.h>

#include "pc/cpu.h"
#include "pc/idle.h"
#include "pc/machine.h"
#include "pc/pic.h"
#include "pc/ports.h"
#include "pc/regs.h"

namespace pc {
namespace {

constexpr uint32_t MAX_CATCH_UP = 18;

struct clock_state {
  bool manual = true;
  double rate = 1.0;
  bool scaled = false;  // rate is not 1
  uint64_t host_boot_ns = 0;
  uint64_t manual_ns = 0;
  int64_t boot_epoch_ns = 0;     // local wall time at boot, counted as if it were UTC
  uint64_t ticks_accounted = 0;  // ticks counted as due so far
  uint32_t ticks_pending = 0;    // due, not yet latched on IRQ 0
  uint32_t bios_ticks = 0;
  uint32_t last_read = UINT32_MAX;
  bool midnight = false;
  uint64_t cached_ns = 0;       // the latest host reading, in machine time (the manual time on that clock)
  uint64_t step_at = 0;         // boundary count of the next fresh reading and device step
  uint64_t next_due_ns = 0;     // when the next unaccounted tick falls due
  // What clock_next_look answers: step_at, or 0 while anything of the clock's
  // may be due (the manual clock, a tick waiting or due).
  // Kept where its inputs change, as the boundary asks it twice per interrupt.
  uint64_t look_at = 0;
  // The broken-down time of the second last asked for: a program reads the time
  // for every piece it shows, and the conversion cost more than the piece's check.
  std::time_t local_second = -1;
  std::tm local_tm{};
};

// Busy code crosses a boundary at every port access; reading the host clock each
// time cost more than the work itself. The latch takes a fresh reading every
// STEP_EVERY boundaries (microseconds apart under load), and the idle wait one
// after every wait. Devices that move data with time (a transmitter draining its
// FIFO) catch up at the same boundaries while the program runs, on either clock:
// often enough that a byte never waits long, seldom enough that a program
// queuing output faster than that finds a full burst's worth at each step. One
// full boundary in STEP_EVERY serves both, whatever else reads the clock.
constexpr uint32_t STEP_EVERY = 128;
clock_state clk;

uint64_t host_mono_ns() {
  timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<uint64_t>(ts.tv_sec) * 1000000000ull + static_cast<uint64_t>(ts.tv_nsec);
}

uint64_t ticks_at(uint64_t ns) {
  return static_cast<uint64_t>((static_cast<unsigned __int128>(ns) * PIT_HZ) / (65536ull * 1000000000ull));
}

void count_bios_ticks(uint32_t n) {
  clk.bios_ticks += n;
  while (clk.bios_ticks >= TICKS_PER_DAY) {
    clk.bios_ticks -= TICKS_PER_DAY;
    clk.midnight = true;
  }
}

// int 1Ah, 00h: read the tick count (CX:DX, AL = midnight flag). A poll.
void bios_time_isr(regs& r) {
  if (r.ah == 0x00) {
    const uint32_t v = bios_tick_count();
    r.cx = static_cast<uint16_t>(v >> 16);
    r.dx = static_cast<uint16_t>(v);
    r.al = bios_midnight_flag_take() ? 1 : 0;
  }
}

}  // namespace

void clock_reset(bool manual, double rate, const wall_time& start) {
  clk = clock_state{};
  clk.step_at = machine_boundaries() + STEP_EVERY;
  machine_wake();
  clk.manual = manual;
  clk.rate = rate > 0 ? rate : 1.0;
  clk.scaled = clk.rate != 1.0;
  clk.host_boot_ns = host_mono_ns();
  if (start.year != 0) {
    std::tm tm{};
    tm.tm_year = start.year - 1900;
    tm.tm_mon = start.month - 1;
    tm.tm_mday = start.day;
    tm.tm_hour = start.hour;
    tm.tm_min = start.minute;
    tm.tm_sec = start.second;
    clk.boot_epoch_ns = static_cast<int64_t>(timegm(&tm)) * 1000000000ll;
  } else {
    // The host's local wall time now, as seconds of a zone-free count.
    timespec ts;
    clock_gettime(CLOCK_REALTIME, &ts);
    std::tm tm{};
    localtime_r(&ts.tv_sec, &tm);
    clk.boot_epoch_ns = (static_cast<int64_t>(ts.tv_sec) + tm.tm_gmtoff) * 1000000000ll + ts.tv_nsec;
  }
  clk.next_due_ns = tick_due_ns(1);
  setvect(0x1A, bios_time_isr);
}

bool clock_is_manual() { return clk.manual; }

namespace {

// The manual clock's time, which is also its latest reading.
void set_manual(uint64_t ns) {
  clk.manual_ns = ns;
  clk.cached_ns = ns;
}

// The host clock now, in machine time.
uint64_t host_now_ns() {
  const uint64_t host = host_mono_ns() - clk.host_boot_ns;
  return clk.scaled ? static_cast<uint64_t>(static_cast<double>(host) * clk.rate) : host;
}

}  // namespace

uint64_t clock_now_ns() {
  if (clk.manual) return clk.manual_ns;
  clk.cached_ns = host_now_ns();
  if (clk.cached_ns >= clk.next_due_ns) {
    clk.look_at = 0;
    machine_wake();
  }
  return clk.cached_ns;
}

uint64_t clock_next_look() { return clk.look_at; }

uint64_t clock_cached_ns() { return clk.cached_ns; }

uint64_t clock_host_span_ns(uint64_t machine_span_ns) {
  if (clk.manual || clk.rate == 1.0) return machine_span_ns;
  return static_cast<uint64_t>(static_cast<double>(machine_span_ns) / clk.rate) + 1;
}

uint64_t machine_ns() {
  machine_boundary();
  return clock_now_ns();
}

uint64_t machine_ms() { return machine_ns() / 1000000ull; }

uint64_t tick_due_ns(uint64_t k) {
  const unsigned __int128 num = static_cast<unsigned __int128>(k) * 65536ull * 1000000000ull;
  return static_cast<uint64_t>((num + PIT_HZ - 1) / PIT_HZ);
}

uint64_t next_tick_due_ns() {
  if (clk.ticks_pending) return clock_now_ns();
  return tick_due_ns(clk.ticks_accounted + 1);
}

namespace {

// The latch's work when a tick may be due or waits, and on the manual clock.
// now: the reading to go by.
[[gnu::noinline]] void latch_ticks(uint64_t now, bool step) {
  clk.look_at = 0;
  bool new_ticks = false;
  if (now >= clk.next_due_ns) {
    const uint64_t due = ticks_at(now);
    new_ticks = due > clk.ticks_accounted;
    if (new_ticks) {
      clk.ticks_pending += static_cast<uint32_t>(due - clk.ticks_accounted);
      clk.ticks_accounted = due;
      // A tick already latched on IRQ 0 counts toward the catch-up limit.
      const uint32_t limit = MAX_CATCH_UP - ((pic_irr() & 1) ? 1 : 0);
      if (clk.ticks_pending > limit) {
        count_bios_ticks(clk.ticks_pending - limit);
        clk.ticks_pending = limit;
      }
    }
    clk.next_due_ns = tick_due_ns(clk.ticks_accounted + 1);
  }
  if (clk.ticks_pending && !(pic_irr() & 1) && !(pic_isr() & 1)) {
    pic_pulse(0);
    --clk.ticks_pending;
  }
  if (!clk.manual && !clk.ticks_pending && clk.cached_ns < clk.next_due_ns) clk.look_at = clk.step_at;
  if (step) idle_run_step_hooks();
  if (new_ticks) {
    idle_service();
    idle_run_tick_hooks();
  }
}

}  // namespace

// Nothing between a latch's start and its hooks crosses a boundary, so a latch
// never runs inside another.
void clock_latch_tick() {
  const uint64_t at = machine_boundaries();
  // look_at is set: on the host clock, with no tick waiting or due at the last reading.
  if (at < clk.step_at) {
    if (clk.look_at != 0) return;  // woken for an interrupt between two steps
    return latch_ticks(clk.manual ? clock_now_ns() : clk.cached_ns, false);
  }
  clk.step_at = at + STEP_EVERY;
  if (clk.look_at != 0) {
    // The common step: a fresh reading that finds no tick due, then the devices' steps.
    clk.cached_ns = host_now_ns();
    if (clk.cached_ns < clk.next_due_ns) {
      clk.look_at = clk.step_at;
      idle_run_step_hooks();
      return;
    }
    return latch_ticks(clk.cached_ns, true);
  }
  latch_ticks(clock_now_ns(), true);
}

void clock_jump_to(uint64_t ns) {
  if (clk.manual && ns > clk.manual_ns) set_manual(ns);
}

void clock_advance_ms(uint64_t ms) {
  if (!clk.manual) return;
  const uint64_t target = clk.manual_ns + ms * 1000000ull;
  for (;;) {
    const uint64_t next = tick_due_ns(clk.ticks_accounted + 1);
    if (next > target) break;
    set_manual(next);
    machine_boundary();
  }
  set_manual(target);
  machine_boundary();
}

void clock_advance_ticks(uint32_t n) {
  if (!clk.manual) return;
  const uint64_t target = tick_due_ns(clk.ticks_accounted + n);
  if (target > clk.manual_ns) clock_advance_ms((target - clk.manual_ns + 999999) / 1000000ull);
}

uint32_t bios_tick_count() {
  machine_boundary();
  if (clk.bios_ticks == clk.last_read) machine_poll_miss();
  clk.last_read = clk.bios_ticks;
  return clk.bios_ticks;
}

uint32_t bios_tick_count_peek() { return clk.bios_ticks; }

bool bios_midnight_flag_take() {
  const bool m = clk.midnight;
  clk.midnight = false;
  return m;
}

void bios_timer_isr(regs&) {
  // Count with interrupts off so the EOI cannot let the next tick nest in here.
  disable();
  count_bios_ticks(1);
  outportb(PIC_CMD, PIC_EOI);
}

void delay(unsigned ms) {
  const uint64_t end = machine_ns() + static_cast<uint64_t>(ms) * 1000000ull;
  while (clock_now_ns() < end) idle_wait(end);
  // The delay was the wait: the poll right after it must not sleep again, or a
  // "poll, wait 10 ms" loop would run at the tick's pace instead of its own.
  machine_work();
  machine_boundary();
}

std::tm clock_local_now(int& hundredths) {
  const int64_t ns = clk.boot_epoch_ns + static_cast<int64_t>(clock_now_ns());
  const std::time_t t = static_cast<std::time_t>(ns / 1000000000);
  hundredths = static_cast<int>((ns / 10000000) % 100);
  if (t != clk.local_second) {
    gmtime_r(&t, &clk.local_tm);  // the count is local time already
    clk.local_second = t;
  }
  return clk.local_tm;
}

uint32_t clock_pending_ticks() { return clk.ticks_pending; }

}  // namespace pc
