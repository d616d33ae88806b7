// The idle wait: gathers the host descriptors and deadlines of every source,
// blocks in ppoll(2) (or, on the manual clock, jumps time to the next deadline),
// then lets each source take what is ready. Who calls: polls that find nothing
// (machine_poll_miss), delays and waiting services (idle_wait), the clock at every
// tick (idle_service). Sources' ready hooks only move host data into devices; they
// never run machine code, so they are safe from any boundary.
#include "pc/idle.h"

#include <errno.h>
#include <time.h>

#include <algorithm>

#include "pc/clock.h"
#include "pc/cpu.h"
#include "pc/machine.h"

namespace pc {
namespace idle_detail {
bool work = false;
}  // namespace idle_detail
namespace {

constexpr int MAX_SOURCES = 16;
constexpr int MAX_FDS = 64;
constexpr int FDS_PER_SOURCE = 4;

struct idle_state {
  idle_source sources[MAX_SOURCES];
  bool used[MAX_SOURCES];
  idle_hook test_hook;
  void* test_ctx;
  bool servicing;
  int paced;  // open paced_polls scopes
  // The step hooks of the sources that have one, in table order: the steps run
  // every 128 boundaries, so they do not walk the whole table.
  struct step_hook {
    void (*on_step)(void* ctx);
    void* ctx;
  } steps[MAX_SOURCES];
  int step_count;
  bool steps_stale;  // a hook set or taken off: index again before the next round
};
idle_state idl;

void index_steps() {
  idl.step_count = 0;
  for (int i = 0; i < MAX_SOURCES; ++i) {
    if (idl.used[i] && idl.sources[i].on_step) idl.steps[idl.step_count++] = {idl.sources[i].on_step, idl.sources[i].ctx};
  }
}

struct gathered {
  pollfd fds[MAX_FDS];
  int first[MAX_SOURCES];
  int count[MAX_SOURCES];
  int n;
};

void gather(gathered& g) {
  g.n = 0;
  for (int i = 0; i < MAX_SOURCES; ++i) {
    g.first[i] = g.n;
    g.count[i] = 0;
    if (!idl.used[i] || !idl.sources[i].fds) continue;
    const int room = std::min(FDS_PER_SOURCE, MAX_FDS - g.n);
    if (room <= 0) continue;
    const int got = idl.sources[i].fds(idl.sources[i].ctx, g.fds + g.n, room);
    g.count[i] = std::clamp(got, 0, room);
    g.n += g.count[i];
  }
}

void dispatch(const gathered& g) {
  for (int i = 0; i < MAX_SOURCES; ++i) {
    if (!idl.used[i] || !idl.sources[i].ready) continue;
    idl.sources[i].ready(idl.sources[i].ctx, g.fds + g.first[i], g.count[i]);
  }
}

uint64_t earliest_deadline(uint64_t deadline) {
  uint64_t wake = std::min(deadline, next_tick_due_ns());
  for (int i = 0; i < MAX_SOURCES; ++i) {
    if (idl.used[i] && idl.sources[i].deadline) wake = std::min(wake, idl.sources[i].deadline(idl.sources[i].ctx));
  }
  return wake;
}

}  // namespace

int idle_add(const idle_source& s) {
  for (int i = 0; i < MAX_SOURCES; ++i) {
    if (!idl.used[i]) {
      idl.sources[i] = s;
      idl.used[i] = true;
      index_steps();
      return i;
    }
  }
  return -1;
}

void idle_remove(int id) {
  if (id >= 0 && id < MAX_SOURCES) idl.used[id] = false;
  index_steps();
}

void idle_set_step(int id, void (*on_step)(void* ctx)) {
  if (id < 0 || id >= MAX_SOURCES || !idl.used[id]) return;
  idl.sources[id].on_step = on_step;
  idl.steps_stale = true;  // so a change made by a step hook counts from the next round
}

paced_polls::paced_polls() { ++idl.paced; }
paced_polls::~paced_polls() { --idl.paced; }

void machine_poll_miss() {
  if (idle_detail::work || idl.paced > 0) {
    idle_detail::work = false;
    machine_boundary();
    return;
  }
  idle_wait(NO_DEADLINE);
}

void idle_wait(uint64_t deadline_ns) {
  machine_boundary();
  if (machine_interrupt_deliverable()) return;
  if (clock_pending_ticks() && interrupts_enabled()) return;
  // The flushes may move data (a transmitter's FIFO to the wire) and so raise an
  // interrupt whose handler queues more: then this was no idle moment after all.
  const bool had_work = idle_detail::work;
  idle_detail::work = false;
  for (int i = 0; i < MAX_SOURCES; ++i) {
    if (idl.used[i] && idl.sources[i].on_idle) idl.sources[i].on_idle(idl.sources[i].ctx);
  }
  machine_boundary();
  const bool moved = idle_detail::work;
  idle_detail::work = had_work || moved;
  if (moved || machine_interrupt_deliverable()) return;
  gathered g;
  gather(g);
  const uint64_t now = clock_now_ns();
  const uint64_t wake = earliest_deadline(deadline_ns);
  if (wake > now) {
    if (clock_is_manual()) {
      int rc = g.n ? poll(g.fds, static_cast<nfds_t>(g.n), 0) : 0;
      if (rc <= 0) {
        for (int i = 0; i < g.n; ++i) g.fds[i].revents = 0;
        if (!(idl.test_hook && idl.test_hook(idl.test_ctx))) clock_jump_to(wake);
      }
    } else {
      const uint64_t wait_ns = clock_host_span_ns(wake - now);
      timespec ts;
      ts.tv_sec = static_cast<time_t>(wait_ns / 1000000000ull);
      ts.tv_nsec = static_cast<long>(wait_ns % 1000000000ull);
      int rc = ppoll(g.fds, static_cast<nfds_t>(g.n), &ts, nullptr);
      (void)clock_now_ns();  // a fresh reading for the boundary after the wait
      if (rc < 0) {
        for (int i = 0; i < g.n; ++i) g.fds[i].revents = 0;
      }
    }
  } else {
    for (int i = 0; i < g.n; ++i) g.fds[i].revents = 0;
  }
  dispatch(g);
  machine_boundary();
}

void idle_service() {
  if (idl.servicing) return;
  idl.servicing = true;
  gathered g;
  gather(g);
  if (g.n) {
    if (poll(g.fds, static_cast<nfds_t>(g.n), 0) <= 0) {
      for (int i = 0; i < g.n; ++i) g.fds[i].revents = 0;
    }
  }
  dispatch(g);
  idl.servicing = false;
}

void idle_set_test_hook(idle_hook hook, void* ctx) {
  idl.test_hook = hook;
  idl.test_ctx = ctx;
}

void idle_run_tick_hooks() {
  for (int i = 0; i < MAX_SOURCES; ++i) {
    if (idl.used[i] && idl.sources[i].on_tick) idl.sources[i].on_tick(idl.sources[i].ctx);
  }
}

void idle_run_step_hooks() {
  if (idl.steps_stale) [[unlikely]] {
    idl.steps_stale = false;
    index_steps();
  }
  // A run with one line steps one UART.
  if (idl.step_count == 1) return idl.steps[0].on_step(idl.steps[0].ctx);
  // Read afresh at each turn, so a source removed by a hook is not stepped.
  for (int k = 0; k < idl.step_count; ++k) idl.steps[k].on_step(idl.steps[k].ctx);
}

void idle_sources_reset() {
  for (bool& u : idl.used) u = false;
  idl.step_count = 0;
  idl.steps_stale = false;
  idle_detail::work = false;
  idl.test_hook = nullptr;
  idl.test_ctx = nullptr;
  idl.servicing = false;
  idl.paced = 0;
}

}  // namespace pc
