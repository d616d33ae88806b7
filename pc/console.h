// The sysop console: binds the BIOS video buffer and keyboard queue to the host
// terminal (TOLVANE_CONSOLE, or the controlling terminal unless it is the caller's
// line). The renderer draws changed cells only, coalesced at most once per tick
// and whenever the program goes idle; terminal keys are decoded into BIOS key
// words. With no console the screen lives in memory only.
#pragma once
#include <cstddef>
#include <cstdint>

namespace pc {

enum class console_mode {
  none,           // screen in memory only, no keyboard
  full_screen,    // the 80x25 screen drawn on the terminal, keys decoded
  keyboard_only,  // keys decoded (raw, no echo); output stays plain (belltest)
};

// Opens the console on the terminal at path (null: the controlling terminal).
// Returns false (and stays in mode none) when path is not a terminal.
bool console_open(console_mode mode, const char* path);
void console_close();          // terminal modes restored
console_mode console_current();
int console_fd();              // the terminal's descriptor, -1 without one

// The sysop's terminal went away (its hang-up, EIO or end of file on it): the
// console was closed without another write to it and is none from then on.
bool console_lost();

// Hand the terminal to a child in its normal modes, and take it back (full redraw).
void console_suspend();
void console_resume();

// Draw now what changed (the renderer also does this by itself when idle).
void console_flush();

// BEL to the sysop's terminal (the speaker's bell backend).
void console_bell();

// Plain bytes to the terminal, outside the 80x25 screen (keyboard_only mode).
void console_write_plain(const char* data, int n);

// The console served on a Unix socket, for a sysop who attaches with
// tolvane-console from another terminal (pc/console_socket.cpp). PATH's directory
// must be one the socket can be trusted in (pc/host/socket_trust.h), else it is
// refused. PATH is checked with lstat under PATH.lock (flock, a few tries, the
// file removed after): nothing there, or a stale socket of ours (nobody
// listening), is taken; a live socket is busy; a link, another file or another
// user's socket is refused; a lock file held by another program or not ours makes
// it unavailable. The socket is 0600, or 0660 for group. Attaching needs the
// owner's uid, root, or group (SO_PEERCRED). With nobody attached the door runs as
// with no console. err gets one line.
enum class serve_result { served, busy, unavailable, refused };
serve_result console_serve(const char* path, const char* group, char* err, size_t err_size);
void console_serve_stop();  // the socket removed (also at exit and machine shutdown)

// The Unix socket the console is served on for an attaching sysop, null while
// none is served.
const char* console_socket_path();
bool console_attached();  // a sysop is attached now

// What tolvane-console --list shows of this run: texts the program names and
// hands over as it has them (CP437), a short list of (name, value) kept as given.
// The console socket serves the names its STATUS layouts carry ("node",
// "caller", "ringing", "reason", "summary"; "ringing" is "1" while a page rings,
// and is timed from the call that made it so); other names are kept, not served.
// Setting a name again replaces its value. False, with nothing changed, for an
// empty or too long name or when the list is full.
constexpr int STATUS_TEXTS = 8;
constexpr size_t STATUS_NAME_ROOM = 16;    // 15 characters and the NUL
constexpr size_t STATUS_VALUE_ROOM = 160;  // longer values are cut
bool console_set_status(const char* name, const char* value);
const char* console_status_text(const char* name);  // "" when not set

// Between console_suspend and console_resume: the path of the pty a program
// the door runs works in while a sysop is attached through the socket (the
// attach relays its other side), else null (the console's terminal or /dev/null).
const char* console_program_tty();

}  // namespace pc
