// The virtual PC of a real run, bound to the host as the TOLVANE_* variables say
// (table in pc/host/settings.h). Who calls: the programs' main (tolvane, belltest)
// once at start, before anything else touches the machine. A bad setting is the
// one thing that ends the process here: one line on standard error, status 1.
#pragma once
#include "pc/console.h"
#include "pc/host/line.h"

namespace pc {

struct boot_options {
  bool lines = true;  // UARTs on COM1-4 with their lines, and the FOSSIL driver when set
};

// Parses the settings, boots the machine on the host clock (TOLVANE_CLOCK_RATE
// times faster in end-to-end tests), attaches the UARTs with their lines and the
// configured chip, installs the FOSSIL driver when TOLVANE_FOSSIL=1, picks the
// speaker backend, and sends DOS standard output to standard error when standard
// output is the caller's line. A port left unset gets standard input when that is
// a socket or pipe (with the telnet layer when it is a TCP socket). Lines are taken
// over only when the door first uses them. Everything is given back by
// boot_shutdown (also registered with atexit).
void boot_from_environment(const boot_options& opt = {});

// The caller's line as the program has learned it (a door: from its drop file),
// for the bindings that wait for it.
enum class caller_handle : uint8_t { none, tty, telnet_socket };
struct caller_line {
  int port = 0;      // the COM port the caller is on; 0 (and all but 1-4): no line to bind
  int handle = -1;   // a descriptor passed for the port (kind says what), else -1
  caller_handle kind = caller_handle::none;
  bool may_probe = false;  // TOLVANE_CHARSET=auto may ask the caller's terminal
};

// The late binding, once the caller's line is known and before the port is
// opened. The port's own TOLVANE_COMn always wins. Otherwise a handle is checked
// (reading and writing nothing) and bound: a telnet socket or a tty. Without one,
// a port with no line while standard input is a terminal (a BBS that runs its
// doors on a pty) gets that terminal. Returns the handle's fault, if any; then
// nothing is bound. The port's line, however bound, is told whether it may probe
// the caller's character set. Before boot_from_environment (unit tests) it only
// checks the handle.
host::handle_fault boot_bind_caller_line(const caller_line& c);

// Opens the sysop console per TOLVANE_CONSOLE: the terminal named, a socket
// (unix:PATH; false with one line when it cannot be served), none, or by
// default the controlling terminal unless that is the caller's line (then, or
// without a controlling terminal, the screen stays in memory). A door calls it
// after door_open, so a line bound late counts. False, after one line on
// standard error, only when a named terminal cannot be opened.
bool boot_open_console(console_mode mode);

// Without a terminal for the console (no controlling terminal, or it is the
// caller's line) and TOLVANE_CONSOLE unset, serves the console on
// RUNTIME_DIR/node-N.sock once the node is known (N its digits, else the pid).
// Anything in the way is a diagnostic and no socket, never an end of the run.
void boot_serve_default_console(const char* node);

// Closes the lines (flushed, modes restored) and shuts the machine down. Safe twice.
void boot_shutdown();

}  // namespace pc
