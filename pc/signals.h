// Host signals seen by the machine. The handlers only set flags (pc/host/signals);
// the machine turns them into events at its boundaries: SIGINT becomes Ctrl-Break
// (int 23h, raised by DOS at an int 21h boundary in the main flow), SIGTERM and its
// kind a stop from the system (and a Ctrl-Break as well), SIGHUP loss of carrier on the lines, SIGWINCH a
// console redraw. A kernel SIGHUP while the console draws on the controlling
// terminal is that terminal going away, not the caller's: it ends only the console.
#pragma once

namespace pc {

// Forgets earlier events; with install, also installs the host handlers and the
// wake source (without, no host signal ever becomes a machine event).
void signals_attach(bool install = true);
bool signal_break_take();     // a Ctrl-Break is due (cleared by taking it)
// No Ctrl-Break can be due: no signal came since the last take. DOS asks it at
// every call, so the quiet case is one load and a compare; false means take.
bool signal_break_quiet();
bool signal_hangup();         // the caller's hang-up was signalled (stays set)
bool signal_resize_take();    // the terminal changed size
bool signal_stop();           // a stop from the system: end the run now (stays set)
bool signal_terminal_gone();  // the console's controlling terminal hung up (stays set)

// Set by the console: whether it draws on the controlling terminal, which decides
// what a kernel SIGHUP means.
void signal_console_on_ctty(bool on);

}  // namespace pc
