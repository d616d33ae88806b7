// The idle wait and its rule: the one place where the program blocks.
//
// Polls (keyboard status, DOS 0Bh, UART status registers, FOSSIL status and peek,
// the BIOS tick count) that find nothing call machine_poll_miss(). It blocks in
// poll(2) on the host descriptors only when no work has been done since the
// previous poll; work is data movement (machine_work()): bytes to or from a line
// or the keyboard, screen cells, file bytes, a child started. Register writes are
// not work. So work interleaved with key checks runs at full speed, and a loop that
// only polls sleeps until the next tick, input, room on a line, or a deadline.
#pragma once
#include <poll.h>

#include <cstdint>

namespace pc {

// A source of wake-ups: host descriptors, a deadline, and hooks. Any member may be null.
struct idle_source {
  // Fill up to max pollfds for the next wait; return how many.
  int (*fds)(void* ctx, pollfd* out, int max);
  // Earliest machine time (ns) at which it wants to run (NO_DEADLINE for none).
  uint64_t (*deadline)(void* ctx);
  // After a wait: the revents of the pollfds it gave, in the same order (n may be 0
  // when only its deadline passed). Also run by idle_service().
  void (*ready)(void* ctx, const pollfd* fds, int n);
  // The program is about to block: flush what is batched (screen, line output).
  void (*on_idle)(void* ctx);
  // Once per PIT tick, from the boundary that latches it.
  void (*on_tick)(void* ctx);
  void* ctx;
  // Every 128 boundaries while the program runs, on either clock: devices that
  // move data with time, such as a transmitter, catch up. May be null.
  void (*on_step)(void* ctx);
};

int idle_add(const idle_source& s);  // returns an id, or -1 when the table is full
void idle_remove(int id);
// A source's step hook set, or taken off (null) while it has nothing to do. Set
// from a step hook, the change counts from the next round of steps.
void idle_set_step(int id, void (*on_step)(void* ctx));

namespace idle_detail {
extern bool work;  // data moved since the last poll (set for every cell drawn)
}  // namespace idle_detail
inline void machine_work() { idle_detail::work = true; }  // data moved since the last poll
inline bool machine_work_pending() { return idle_detail::work; }
void machine_poll_miss();   // a poll found nothing: block unless work was done

// A loop paced by delays (the page alarm, the bell tester) polls the keyboard
// between its timed waits; its delays do the waiting, so while one of these
// scopes is open a poll that finds nothing never blocks (it would stretch every
// wait to the next tick).
class paced_polls {
 public:
  paced_polls();
  ~paced_polls();
  paced_polls(const paced_polls&) = delete;
  paced_polls& operator=(const paced_polls&) = delete;
};

// Blocks until the machine time reaches deadline_ns or a source is ready, whatever
// the work flag says (delays and waiting services use it). Returns at once when an
// interrupt could be delivered.
void idle_wait(uint64_t deadline_ns);

// Polls every source without blocking and runs its ready hook for what is ready.
void idle_service();

// Tests on the manual clock: called when the machine would block; returning true
// means the hook supplied something (a key, a line byte), so no time passes.
using idle_hook = bool (*)(void* ctx);
void idle_set_test_hook(idle_hook hook, void* ctx);

// Forgets every source and the work flag (machine boot).
void idle_sources_reset();

// Runs the on_tick hooks (called by the clock when it latches a tick).
void idle_run_tick_hooks();
// Runs the on_step hooks (called by the clock every 128 boundaries).
void idle_run_step_hooks();

}  // namespace pc
