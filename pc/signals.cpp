// Turns the flags of the host signal handlers into machine events, through a wake
// source on the self-pipe so that a signal ends the idle wait at once.
#include "pc/signals.h"

#include <signal.h>

#include "pc/host/signals.h"
#include "pc/idle.h"

namespace pc {
namespace {

struct signal_state {
  bool brk;
  bool hangup;
  bool resize;
  bool stop;
  bool terminal_gone;
  bool console_on_ctty;
  // The signal count read by the last break take, which left no break due: a
  // break noted since by any take came with a signal, which moved the count.
  unsigned break_quiet_at;
};
signal_state sig;

[[gnu::noinline]] void note_raised(unsigned m) {
  if (m & host::SIG_BIT_INT) sig.brk = true;
  // A stop is also a Ctrl-Break: a program that knows only int 23h still ends
  // through its own way out.
  if (m & host::SIG_BIT_TERM) sig.stop = sig.brk = true;
  if (m & host::SIG_BIT_HUP) sig.hangup = true;
  if (m & host::SIG_BIT_HUP_KERNEL) {
    if (sig.console_on_ctty) {
      sig.terminal_gone = true;
    } else {
      sig.hangup = true;
    }
  }
  if (m & host::SIG_BIT_WINCH) sig.resize = true;
}

// Asked at every modem status read, and by DOS when a signal came: nothing raised is two loads.
inline void take_pending() {
  if (const unsigned m = host::signals_take()) [[unlikely]] note_raised(m);
}

int sig_fds(void*, pollfd* out, int max) {
  if (max < 1 || host::signals_fd() < 0) return 0;
  out[0] = pollfd{host::signals_fd(), POLLIN, 0};
  return 1;
}

void sig_ready(void*, const pollfd*, int) { take_pending(); }

}  // namespace

void signals_attach(bool install) {
  sig = signal_state{};
  if (!install) return;
  host::signals_install();
  idle_add(idle_source{sig_fds, nullptr, sig_ready, nullptr, nullptr, nullptr, nullptr});
}

bool signal_break_quiet() { return host::signals_count() == sig.break_quiet_at; }

bool signal_break_take() {
  sig.break_quiet_at = host::signals_count();  // before the take: a signal during it is seen next time
  take_pending();
  if (!sig.brk) return false;
  sig.brk = false;
  return true;
}

bool signal_hangup() {
  take_pending();
  return sig.hangup;
}

bool signal_resize_take() {
  take_pending();
  const bool r = sig.resize;
  sig.resize = false;
  return r;
}

bool signal_stop() {
  take_pending();
  return sig.stop;
}

bool signal_terminal_gone() {
  take_pending();
  return sig.terminal_gone;
}

void signal_console_on_ctty(bool on) {
  take_pending();  // a hang-up seen before the change keeps the meaning it had
  sig.console_on_ctty = on;
}

}  // namespace pc
