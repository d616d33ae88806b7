// The machine clock: one time base for the PIT tick (IRQ 0), the BIOS tick count,
// DOS date and time, and delays. Its source is the host monotonic clock (optionally
// running faster, for end-to-end tests) or a manual clock that tests advance.
//
// Ticks due while IRQ 0 cannot be delivered are caught up one per boundary, at
// most 18 at once; beyond that the BIOS count is set forward, so a host stall is
// not a burst of ticks.
#pragma once
#include <cstdint>
#include <ctime>

namespace pc {

constexpr uint8_t TIMER_INT = 0x08;  // IRQ 0: the PIT tick
constexpr uint32_t PIT_HZ = 1193182;
constexpr uint32_t TICKS_PER_DAY = 0x1800B0;  // BIOS midnight rollover
constexpr uint64_t NO_DEADLINE = UINT64_MAX;

// A local wall time, for the DOS date and time at boot. A year of 0 is none.
struct wall_time {
  int year = 0, month = 1, day = 1, hour = 0, minute = 0, second = 0;
};

// Sources. clock_reset starts machine time at 0 with the given source, and the
// DOS clock at start (or, with none, at the host's local time).
void clock_reset(bool manual, double rate = 1.0, const wall_time& start = {});
bool clock_is_manual();

uint64_t machine_ns();  // machine time since boot; a boundary
uint64_t machine_ms();  // the same in milliseconds; a boundary

// Manual clock only: move machine time forward and deliver what fell due.
void clock_advance_ms(uint64_t ms);
void clock_advance_ticks(uint32_t n);
// Manual clock only, for the idle wait: jump to t without running boundaries.
void clock_jump_to(uint64_t ns);

// Raw machine time, no boundary (for the idle wait and devices).
uint64_t clock_now_ns();
// The latest reading without asking the host again (at most a few microseconds
// old while the program is busy): for retry checks on hot paths.
uint64_t clock_cached_ns();
// Host time that a span of machine time takes (shorter on a faster clock): the
// idle wait sleeps this long for a machine deadline.
uint64_t clock_host_span_ns(uint64_t machine_span_ns);
// Machine time at which PIT tick number k (counted from boot) falls due.
uint64_t tick_due_ns(uint64_t k);
// Next tick not yet accounted for.
uint64_t next_tick_due_ns();
// Ticks due but not yet latched on IRQ 0.
uint32_t clock_pending_ticks();
// Brings the tick accounting up to date and latches at most one tick on IRQ 0.
void clock_latch_tick();
// The boundary count up to which nothing of the clock's is due (0 on the manual
// clock, while a tick waits to be latched, or when one is due).
uint64_t clock_next_look();

// BIOS data area tick count (0040:006C). Reading it is a poll of the idle rule.
uint32_t bios_tick_count();
uint32_t bios_tick_count_peek();  // no poll, no boundary
bool bios_midnight_flag_take();

// The built-in int 08h handler: counts the tick and sends the EOI.
void bios_timer_isr(struct regs& r);

// Sleeps until ms have passed, delivering every IRQ that falls due meanwhile.
// The poll that follows a delay returns at once (the delay already waited).
void delay(unsigned ms);

// The DOS date and time: the local wall time at boot (the given start, or the
// host's) + machine time. Like a PC's clock it keeps no zone: when the host's
// clock changes for summer time during a run, the DOS clock runs on unchanged,
// so minutes counted between two of its readings are the minutes that passed.
std::tm clock_local_now(int& hundredths);

}  // namespace pc
