// Signal handlers that only set flags, plus a self-pipe that wakes poll(2).
#include "pc/host/signals.h"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>

namespace pc::host {
namespace {

std::atomic<unsigned> raised{0};
// Signals handled, counted after each one's bit and byte, and the count at the
// last take: the machine asks for signals at every DOS call, and a read(2) each
// time would cost more than the work, so nothing new is one load and a compare.
// A bit or a byte whose count the take did not see is taken by the next one.
std::atomic<unsigned> handled{0};
unsigned handled_taken = 0;
int pipe_fds[2] = {-1, -1};
bool installed = false;
constexpr int MAX_FATAL = 4;
fatal_hook fatal_hooks[MAX_FATAL];
std::atomic<int> fatal_count{0};

// Signals whose default ends the process without a core dump, beside INT and HUP.
constexpr int STOP_SIGNALS[] = {SIGTERM, SIGUSR1, SIGUSR2,  SIGALRM, SIGVTALRM, SIGPROF,
                                SIGXCPU, SIGXFSZ, SIGIO,    SIGPWR,  SIGSTKFLT};

void on_signal(int sig, siginfo_t* info, void*) {
  const int saved = errno;
  unsigned bit = 0;
  switch (sig) {
    case SIGINT: bit = SIG_BIT_INT; break;
    case SIGHUP: bit = info && info->si_code == SI_KERNEL ? SIG_BIT_HUP_KERNEL : SIG_BIT_HUP; break;
    case SIGWINCH: bit = SIG_BIT_WINCH; break;
    default: bit = signals_is_stop(sig) ? SIG_BIT_TERM : 0; break;
  }
  raised.fetch_or(bit);
  if (pipe_fds[1] >= 0) {
    const char c = 1;
    [[maybe_unused]] ssize_t n = write(pipe_fds[1], &c, 1);
  }
  handled.fetch_add(1);
  errno = saved;
}

void on_fatal(int sig) {
  const int n = fatal_count.load();
  for (int i = 0; i < n; ++i) fatal_hooks[i]();
  signal(sig, SIG_DFL);
  raise(sig);
}

}  // namespace

bool signals_is_stop(int sig) {
  if (sig >= SIGRTMIN && sig <= SIGRTMAX) return true;
  for (const int s : STOP_SIGNALS)
    if (s == sig) return true;
  return false;
}

void signals_install() {
  if (installed) return;
  installed = true;
  if (pipe2(pipe_fds, O_CLOEXEC | O_NONBLOCK) != 0) pipe_fds[0] = pipe_fds[1] = -1;
  struct sigaction sa {};
  sa.sa_sigaction = on_signal;
  sigemptyset(&sa.sa_mask);
  sa.sa_flags = SA_RESTART | SA_SIGINFO;
  for (int s : {SIGINT, SIGHUP, SIGWINCH}) sigaction(s, &sa, nullptr);
  for (const int s : STOP_SIGNALS) sigaction(s, &sa, nullptr);
  for (int s = SIGRTMIN; s <= SIGRTMAX; ++s) sigaction(s, &sa, nullptr);
  signal(SIGPIPE, SIG_IGN);
  struct sigaction fa {};
  fa.sa_handler = on_fatal;
  sigemptyset(&fa.sa_mask);
  fa.sa_flags = SA_RESETHAND;
  for (int s : {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT, SIGQUIT}) sigaction(s, &fa, nullptr);
}

int signals_fd() { return pipe_fds[0]; }

namespace {

// Out of line: the drain's buffer would give every caller's quiet path a frame.
[[gnu::noinline]] unsigned take_raised(unsigned count) {
  handled_taken = count;
  if (pipe_fds[0] >= 0) {
    char buf[64];
    while (read(pipe_fds[0], buf, sizeof buf) > 0) {
    }
  }
  return raised.exchange(0);
}

}  // namespace

unsigned signals_take() {
  // Asked at every DOS call: nothing handled costs one plain load, no locked exchange.
  const unsigned count = handled.load(std::memory_order_relaxed);
  if (count == handled_taken) return 0;
  return take_raised(count);
}

unsigned signals_count() { return handled.load(std::memory_order_relaxed); }

void signals_on_fatal(fatal_hook h) {
  const int n = fatal_count.load();
  if (n < MAX_FATAL) {
    fatal_hooks[n] = h;
    fatal_count.store(n + 1);
  }
}

}  // namespace pc::host
