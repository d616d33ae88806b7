// The end-to-end harness: runs a built program (tolvane, belltest) as a BBS would.
// The program gets a new session whose controlling terminal is a pty of 80x25 (the
// sysop's terminal), optionally a caller's line (a socketpair passed as fd:N, a second
// pty passed as its path, or a socketpair on stdin/stdout), and a scratch directory.
// Everything it writes to a terminal is fed to libvterm, so tests read screen rows
// and cell attributes as a person would see them; raw caller bytes are kept too.
//
// Used by tests/e2e/*_test.cpp only (it links libvterm). It never sleeps: every wait
// is a poll(2) on the program's descriptors bounded by one deadline; a wait that runs
// out returns a failed AssertionResult carrying both screens.
#pragma once
#include <gtest/gtest.h>
#include <sys/types.h>

#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "support/drop_files.h"
#include "support/scratch_dir.h"

struct VTerm;

namespace e2e {

enum class side { sysop, caller };

// How the caller's line reaches the program.
enum class line_kind {
  none,       // local: no line
  socket_fd,  // a socketpair; the program's end is fd 3, named by TOLVANE_COMn=fd:3
  pty_path,   // a second pty; the program opens it by path, TOLVANE_COMn=/dev/pts/N
  stdio,      // the program's fds 0 and 1 are the socketpair (its fd 2 stays the pty)
  tcp_stdio,  // the program's fds 0 and 1 are a TCP connection over loopback
  pty_fd,     // a second pty; the program gets its slave as fd 3 (a BBS's serial handle)
  tcp_connect,  // the program connects to a loopback port served here, TOLVANE_COMn=tcp:127.0.0.1:PORT
                // (a BBS that serves a socket for its door); accepted when it comes
  pty_stdio,  // a BBS running doors on a pty: the caller's pty is the program's controlling
              // terminal and fds 0-2; the sysop's pty is only named by TOLVANE_CONSOLE
              // (options::console_on_sysop_pty)
};

struct options {
  std::string program;             // below TOLVANE_BINARY_DIR, e.g. "app/tolvane" (or absolute)
  std::vector<std::string> args;   // argv[1..]
  std::string cwd;                 // default: the caller's scratch directory
  std::vector<std::pair<std::string, std::string>> env;  // set (or override) these
  line_kind line = line_kind::none;
  int com_port = 1;                // which TOLVANE_COMn names the line
  std::string com_suffix;          // appended to the TOLVANE_COMn value, e.g. ",telnet"
  bool set_com = true;             // false: leave TOLVANE_COMn unset (test the default)
  bool caller_terminal = true;     // feed the caller's bytes to a terminal emulator
  bool caller_cp437 = false;       // the caller's terminal shows CP437 (a BBS terminal), not UTF-8
  bool caller_answers = true;      // the caller's terminal answers queries (a cursor report); false: it never does
  bool keep_line_end = false;      // socket lines: keep a copy of the program's end, as a BBS does
  bool caller_telnet = false;      // the caller's terminal skips telnet commands (IAC ...), as a client does
  bool console_on_sysop_pty = true;  // pty_stdio: TOLVANE_CONSOLE names the sysop's pty
  std::string stderr_file;         // the program's fd 2 is this file (made anew), not the sysop's pty
  bool scratch_runtime_dir = true;  // TOLVANE_RUNTIME_DIR is <scratch>/run; false leaves the default
  std::string speaker = "none";    // TOLVANE_SPEAKER; empty leaves it unset
  int clock_rate = 0;              // TOLVANE_CLOCK_RATE when above 0
  std::string faketime;            // "2026-12-22 23:15:00": start the wall clock there
  int deadline_ms = 10000;         // for every single wait
};

// One cell of an emulated screen.
struct cell {
  std::string text;  // UTF-8, " " for an empty cell
  int fg;            // colour index 0-15, -1 for the terminal's default
  int bg;
  bool blink;
  bool bold;
};

// Keys as xterm sends them.
namespace key {
inline constexpr std::string_view F1 = "\x1bOP", F2 = "\x1bOQ", F3 = "\x1bOR", F4 = "\x1bOS";
inline constexpr std::string_view F5 = "\x1b[15~", F6 = "\x1b[17~", F7 = "\x1b[18~";
inline constexpr std::string_view F8 = "\x1b[19~", F9 = "\x1b[20~", F10 = "\x1b[21~";
inline constexpr std::string_view UP = "\x1b[A", DOWN = "\x1b[B", RIGHT = "\x1b[C", LEFT = "\x1b[D";
inline constexpr std::string_view HOME = "\x1b[H", END = "\x1b[F";
inline constexpr std::string_view PGUP = "\x1b[5~", PGDN = "\x1b[6~";
inline constexpr std::string_view ENTER = "\r", BACKSPACE = "\x7f";
// A lone ESC: the program takes it as the ESC key only when nothing follows within
// ~50 ms, so send it with send_escape() and wait for its effect before the next key.
inline constexpr std::string_view ESC = "\x1b";
// Alt+letter: ESC then the letter, in one write.
inline std::string alt(char c) { return std::string("\x1b") + c; }
}  // namespace key

// A running program. The destructor kills it (SIGKILL) if it still runs.
// Until the program has put its terminal in raw mode the pty's line discipline echoes
// and cooks what is typed: wait for its first screen before sending keys.
class process {
 public:
  process(const options& o, const std::string& scratch);
  ~process();
  process(const process&) = delete;
  process& operator=(const process&) = delete;

  ::testing::AssertionResult started() const;
  pid_t pid() const { return pid_; }
  // The pty path of the caller's line (the pty kinds), else "".
  const std::string& caller_tty() const { return caller_tty_; }
  // The copy of the program's end of a socket line (options::keep_line_end), else -1.
  int program_line_fd() const { return kept_line_; }

  // Input. Writes all bytes, reading the program's output meanwhile.
  ::testing::AssertionResult send(side s, std::string_view bytes);
  ::testing::AssertionResult send_sysop(std::string_view bytes) { return send(side::sysop, bytes); }
  ::testing::AssertionResult send_caller(std::string_view bytes) { return send(side::caller, bytes); }
  // ESC as a write of its own.
  ::testing::AssertionResult send_escape(side s) { return send(s, key::ESC); }
  // The caller hangs up: the line is closed (socket shut down, pty master closed).
  void hang_up();
  // The sysop's window closes: the master of the sysop's pty is closed, so the
  // kernel hangs the program's controlling terminal up. Its screen is gone after.
  void close_sysop_terminal();
  // How often the program's main thread has slept and woken again so far (its
  // voluntary context switches: each a block in the idle wait); -1 when gone. A
  // loaded machine delays the wake-ups but adds none.
  long wakeups() const;

  // Screens (rows 0-24). row() is the row's text in UTF-8 with trailing blanks removed.
  std::string row(side s, int r) const;
  std::string screen(side s) const;  // all rows, one per line, with row numbers
  cell cell_at(side s, int r, int c) const;
  void cursor(side s, int& r, int& c) const;
  // Every byte received, as it came: the caller's line and the sysop's pty.
  const std::string& bytes(side s) const { return s == side::caller ? caller_raw_ : sysop_raw_; }

  // Waits, each bounded by the deadline; on failure the message holds both screens.
  ::testing::AssertionResult wait_for_text(side s, std::string_view text);
  ::testing::AssertionResult wait_for_row(side s, int r, std::string_view text);  // row contains text
  ::testing::AssertionResult wait_for_bytes(side s, std::string_view bytes);      // raw stream contains
  ::testing::AssertionResult wait_until(const std::function<bool()>& done, std::string_view what);
  ::testing::AssertionResult wait_exit(int status);  // status: exit code, or 128 + signal
  bool exited() const { return exited_; }
  int exit_status() const { return status_; }
  // Waits at most ms for any output or the exit; true when something arrived.
  // For run-time skips only ("does this build print anything yet?").
  bool pump_for(int ms);

  std::string dump() const;  // both screens and the exit state, for failure messages

  // The sysop terminal's local modes (termios c_lflag): now while its pty is open,
  // else as the program left them when its side closed. False when never read.
  bool sysop_lflag(unsigned& lflag) const;

 private:
  struct term;
  // One poll round (also waiting for room on write_fd); false when it timed out or
  // nothing can happen any more.
  bool pump(int timeout_ms, int write_fd = -1);
  void read_sysop();
  void read_caller();
  std::string telnet_data(const char* data, size_t n);
  void reap();
  ::testing::AssertionResult timeout(std::string_view what) const;
  term& t(side s) const;

  options opt_;
  pid_t pid_ = -1;
  int pidfd_ = -1;
  int sysop_fd_ = -1;        // master of the sysop's pty
  int sysop_slave_ = -1;     // pty_stdio: kept open so the master never reads EIO
  int caller_fd_ = -1;       // our end of the caller's line
  int caller_slave_ = -1;    // pty_path: kept open so the master never reads EIO
  int kept_line_ = -1;       // keep_line_end: the program's end, as the BBS keeps it
  int listener_ = -1;        // tcp_connect: the port the program connects to, until it has
  int tcp_port_ = 0;
  std::string caller_tty_;
  int telnet_state_ = 0;  // caller_telnet: where the filter stands in a command
  std::string start_error_;
  bool exited_ = false;
  int status_ = -1;
  std::string sysop_raw_, caller_raw_;
  unsigned sysop_lflag_ = 0;  // read as the sysop's pty closed
  bool sysop_lflag_read_ = false;
  std::unique_ptr<term> sysop_term_, caller_term_;
};

// Drop files and DOS text files (REASONS.DAT, comment.ans), with CR LF ends.
using testing_pc::caller_info;
using testing_pc::door32_sys;
using testing_pc::door_sys;
using testing_pc::dorinfo_def;
using testing_pc::dos_lines;

// A configuration file: the 16 lines, missing ones empty, CR LF ends.
std::string config_file(const std::vector<std::string>& lines);
// 16 usable configuration lines: BBS "KELDMOOR BBS", sysop "THE SYSOP", one alarm
// cycle, split chat, reason 1 BELL,1, reason 2 NOBELL, no time windows, greeting and
// farewell with *USER*. Tests change the lines they are about (index = line - 1).
std::vector<std::string> sample_config(const std::string& drop_file, const std::string& log_file);

// Test base: a scratch directory per test and a started process.
class door_test : public ::testing::Test {
 protected:
  testing_pc::scratch_dir dir;
  std::unique_ptr<process> proc;

  // Starts the program; the scratch directory is its working directory by default.
  process& start(options o);
  std::string path(const std::string& rel) const { return dir / rel; }
  void put(const std::string& rel, const std::string& bytes) const { dir.put(rel, bytes); }
  // Records the speaker to a WAV file in the scratch directory (read it back with
  // testing_pc::wav_read from support/wav_reader.h); returns its path.
  std::string record_speaker(options& o) const {
    o.speaker = "wav:" + path("speaker.wav");
    return path("speaker.wav");
  }
};

std::string binary_path(const std::string& rel);  // below TOLVANE_BINARY_DIR; absolute paths as they are

}  // namespace e2e
