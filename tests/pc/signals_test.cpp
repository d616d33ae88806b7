// Host signals as machine events: which signal means what, and that none of the
// terminating kind kills the process before the door's own way out has run.
#include "pc/signals.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/syscall.h>
#include <unistd.h>

#include "pc/dos.h"
#include "support/machine_fixture.h"

using namespace pc;

namespace {

class Signals : public testing_pc::MachineTest {
 protected:
  // A fresh machine: the flags that stay set start clear again.
  void reboot() {
    machine_shutdown();
    machine_boot(testing_pc::test_machine());
  }
};

TEST_F(Signals, OtherTerminatingSignalsAreAStopNotADeath) {
  const int stops[] = {SIGTERM, SIGUSR1, SIGUSR2, SIGALRM,  SIGVTALRM, SIGPROF,      SIGXCPU,
                       SIGXFSZ, SIGIO,   SIGPWR,  SIGSTKFLT, SIGRTMIN,  SIGRTMIN + 3, SIGRTMAX};
  for (const int s : stops) {
    SCOPED_TRACE(strsignal(s));
    reboot();
    ASSERT_FALSE(signal_stop());
    raise(s);
    EXPECT_TRUE(signal_stop());
    EXPECT_TRUE(signal_stop()) << "the stop stays set";
    EXPECT_TRUE(signal_break_take()) << "a program that knows only int 23h ends too";
    EXPECT_FALSE(signal_hangup());
  }
}

TEST_F(Signals, InterruptHangupAndPipeKeepTheirMeanings) {
  struct row {
    int sig;
    bool brk, hangup, stop;
  };
  const row rows[] = {
      {SIGINT, true, false, false},
      {SIGHUP, false, true, false},  // sent by a process: loss of carrier
      {SIGPIPE, false, false, false},
      {SIGWINCH, false, false, false},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(strsignal(r.sig));
    reboot();
    raise(r.sig);
    EXPECT_EQ(signal_break_take(), r.brk);
    EXPECT_EQ(signal_hangup(), r.hangup);
    EXPECT_EQ(signal_stop(), r.stop);
    EXPECT_FALSE(signal_terminal_gone());
  }
}

// The kernel's SIGHUP (a terminal hanging up) ends only the console when the console
// is the controlling terminal; otherwise that terminal is the caller's line.
TEST_F(Signals, KernelHangupIsTheConsolesWhenItIsTheControllingTerminal) {
  for (const bool on_ctty : {true, false}) {
    SCOPED_TRACE(on_ctty ? "console on the controlling terminal" : "line on the controlling terminal");
    reboot();
    signal_console_on_ctty(on_ctty);
    siginfo_t si{};
    si.si_signo = SIGHUP;
    si.si_code = SI_KERNEL;  // a process may queue any code to itself
    ASSERT_EQ(syscall(SYS_rt_tgsigqueueinfo, getpid(), gettid(), SIGHUP, &si), 0);
    EXPECT_EQ(signal_terminal_gone(), on_ctty);
    EXPECT_EQ(signal_hangup(), !on_ctty);
    EXPECT_FALSE(signal_stop());
    signal_console_on_ctty(false);
  }
}

}  // namespace
