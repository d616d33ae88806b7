// Async-signal-safe handlers for SIGINT, SIGHUP, SIGWINCH, SIGTERM and every other
// signal whose default is to end the process without a crash (USR1, USR2, ALRM,
// VTALRM, PROF, XCPU, XFSZ, IO, PWR, STKFLT, the real-time signals): each sets a bit,
// writes one byte to a self-pipe and counts itself, nothing else. SIGPIPE is ignored, so a caller
// who hangs up cannot kill the door through a write.
#pragma once

namespace pc::host {

constexpr unsigned SIG_BIT_INT = 1;
constexpr unsigned SIG_BIT_TERM = 2;         // SIGTERM and its kind: a stop from the system
constexpr unsigned SIG_BIT_HUP = 4;          // SIGHUP sent by a process (kill, a BBS)
constexpr unsigned SIG_BIT_WINCH = 8;
constexpr unsigned SIG_BIT_HUP_KERNEL = 16;  // SIGHUP from the kernel: the controlling terminal hung up

// The signals that stop the run as SIGTERM does.
bool signals_is_stop(int sig);

void signals_install();     // idempotent
int signals_fd();           // read end of the self-pipe (non-blocking), -1 before install
unsigned signals_take();    // the bits raised since the last call; drains the pipe
unsigned signals_count();   // signals handled so far: it moves when one comes

// Registered functions run from a fatal signal (SIGSEGV, SIGABRT, ...) before the
// default action, to put the terminal back. They must be async-signal-safe.
using fatal_hook = void (*)();
void signals_on_fatal(fatal_hook h);

}  // namespace pc::host
