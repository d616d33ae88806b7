// Lines for the sysop about trouble the run survives or the reason behind a
// start-up error: a log that cannot be written, a notifier that fails, the file and
// errno text behind a start error. Who calls: any layer (they hold no machine
// state). Each line goes to syslog (ident tolvane), is appended to the run's
// diagnostics file (diagnostics.log in the runtime directory, once boot has named
// it: the one place that has every line, also where there is no syslog), and goes
// to standard error as its role allows: at once while standard error is free,
// held while it is the terminal the console draws on (written after the terminal
// is restored), never while it is the caller's line. A terminal on standard
// error may be the caller's until the caller's line is bound (a BBS that runs its
// doors on a pty gives the door the caller's pty as standard error), so lines for
// a terminal are held until then; the run ending first, they stay unwritten there.
// What it must never do: write to the caller's line, block, or allocate.
#pragma once
#include <sys/types.h>

#include <cstddef>

namespace pc::host {

// Longest line kept; longer ones are cut. Lines held beyond DIAG_HELD_MAX are
// still sent to syslog but not kept for standard error.
constexpr size_t DIAG_LINE_MAX = 320;
constexpr int DIAG_HELD_MAX = 16;

enum class diag_stderr : unsigned char {
  free,         // written at once
  console,      // the sysop's terminal: held until diag_release
  caller_line,  // never written to (syslog only)
};

// Where standard error stands now; boot sets it as lines and the console are bound.
void diag_set_stderr(diag_stderr role);
diag_stderr diag_stderr_role();

// Standard error is a terminal that may be the caller's: hold lines for it until
// diag_line_bound. Boot sets this; tests start without it.
void diag_hold_until_line_bound(bool hold);
// The caller's line is bound and the roles are set: held lines go out now when
// standard error is free, wait for diag_release on the console's terminal, and
// are dropped when it is the caller's line.
void diag_line_bound();

// The diagnostics file: every later line is appended to it with the time and the
// door's pid. Made 0600, or 0640 with group gid when gid is not (gid_t)-1 (a file
// the door does not own is left as it is). Null: none. A file that cannot be
// opened or written costs nothing; links are followed only where nobody else
// could have planted them (pc/host/write_open.h).
void diag_set_file(const char* path, gid_t gid);

// One line (no line end needed); printf-style form for convenience.
void diag_line(const char* text);
void diag_printf(const char* fmt, ...) __attribute__((format(printf, 1, 2)));

// The console's terminal is back in its own modes: held lines go to standard
// error now, unless it is the caller's line. Further lines go out at once.
void diag_release();

// True when fd is the same open file, pipe, socket or terminal as other (by
// device and inode, or by the terminal's device number): for deciding roles.
bool diag_same_file(int fd, int other);

// A line of record, not of trouble (the page history's): to syslog only, at
// LOG_INFO, as it is (no length limit of its own).
void diag_syslog(const char* text);

// Tests: forget held lines, the role, the hold and the file; with a sink, lines
// go to it instead of syslog (standard error still as the role says).
void diag_reset_for_tests(void (*sink)(const char* line));
// Tests: lines of record go to sink instead of syslog (null: syslog again).
void diag_record_for_tests(void (*sink)(const char* line));

}  // namespace pc::host
