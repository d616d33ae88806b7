// Async-signal-safe handlers for SIGINT, SIGTERM, SIGHUP and SIGWINCH: each sets a
// bit and writes one byte to a self-pipe, nothing else. SIGPIPE is ignored, so a
// caller who hangs up cannot kill the door through a write.
#pragma once

namespace pc::host {

constexpr unsigned SIG_BIT_INT = 1;
constexpr unsigned SIG_BIT_TERM = 2;
constexpr unsigned SIG_BIT_HUP = 4;
constexpr unsigned SIG_BIT_WINCH = 8;

void signals_install();     // idempotent
int signals_fd();           // read end of the self-pipe (non-blocking), -1 before install
unsigned signals_take();    // the bits raised since the last call; drains the pipe

// Registered functions run from a fatal signal (SIGSEGV, SIGABRT, ...) before the
// default action, to put the terminal back. They must be async-signal-safe.
using fatal_hook = void (*)();
void signals_on_fatal(fatal_hook h);

}  // namespace pc::host
