// The sysop console binding: the BIOS video buffer drawn on the sysop's terminal,
// the terminal's keys decoded into the BIOS keyboard queue. Who calls: the program
// start (console_open), the program runner (suspend/resume around a child), the
// speaker's bell backend, and the idle wait through this module's idle source.
// The source's hooks only read the terminal, push key words and draw cells; they
// never run machine code. Nothing but cells reaches the terminal in full-screen
// mode, and every exit path (close, atexit, a fatal signal) restores its modes.
// Typed bytes are read only while the BIOS queue has room for their keys: the rest
// waits in the kernel, so a paste arrives whole and a full queue costs no polling.
// A terminal that hangs up is let go at once and never written again.
#include "pc/console.h"

#include <errno.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

#include "pc/clock.h"
#include "pc/console_socket.h"
#include "pc/host/diagnostics.h"
#include "pc/host/keys.h"
#include "pc/host/render.h"
#include "pc/host/signals.h"
#include "pc/host/terminal.h"
#include "pc/idle.h"
#include "pc/keyboard.h"
#include "pc/machine.h"
#include "pc/signals.h"
#include "pc/video.h"

namespace pc {
namespace {

// Alternate screen (xterm 1049), autowrap off (DECAWM), so a glyph in the last
// column never scrolls the screen.
constexpr const char* ENTER_FULL = "\x1b[?1049h\x1b[?7l";
constexpr const char* LEAVE_FULL = "\x1b[0m\x1b[?25h\x1b[?7h\x1b[?1049l";

struct console_state {
  console_mode mode = console_mode::none;
  int fd = -1;
  termios saved{};
  bool suspended = false;
  bool lost = false;  // the terminal went away: the console was let go
  int idle_id = -1;
  host::key_decoder keys{};
  host::render_state render{};
  uint32_t drawn_generation = 0;
  bool redraw = false;  // draw even when the generation has not moved
  int rows = 0, cols = 0;
  std::string out;
  bool atexit_set = false;
  bool shutdown_hooked = false;
};
console_state con;

// A typed byte gives at most two key words (a pending ESC and its own), and an
// expiring prefix two: reads and expiries wait for room for that many.
constexpr int KEYS_PER_BYTE = 2;
constexpr int EXPIRE_ROOM = 2;
constexpr int READ_ROOM = EXPIRE_ROOM + KEYS_PER_BYTE;

void push_key(void*, uint16_t k) { kbd_push(k); }

// The terminal is gone: drop it without writing to it (its modes went with it).
void let_go() {
  host::terminal_guard_disarm();
  if (con.idle_id >= 0) idle_remove(con.idle_id);
  con.idle_id = -1;
  if (con.fd >= 0) close(con.fd);
  con.fd = -1;
  con.mode = console_mode::none;
  con.suspended = false;
  con.lost = true;
  // The console's terminal stays the one that hung up: the kernel's SIGHUP for it
  // can come after the end of file or POLLHUP seen here, and must not be taken
  // for the caller's hang-up.
  host::diag_release();
}

// A hang-up signalled for the console's terminal ends the console.
bool check_gone() {
  if (con.mode != console_mode::none && signal_terminal_gone()) let_go();
  return con.lost;
}

void query_size() { host::terminal_size(con.fd, con.rows, con.cols); }

void draw(bool force) {
  if (check_gone()) return;
  if (con.mode != console_mode::full_screen || con.suspended || con.fd < 0) return;
  if (signal_resize_take()) {
    query_size();
    host::render_reset(con.render);
    force = true;
  }
  const video_state& v = video();
  if (!force && !con.redraw && v.generation == con.drawn_generation) return;
  con.redraw = false;
  con.drawn_generation = v.generation;
  con.out.clear();
  host::render_frame(con.render, std::span<const uint16_t, host::RENDER_CELLS>(&v.cells[0][0], host::RENDER_CELLS),
                     v.cursor_row, v.cursor_col, con.rows, con.cols, con.out);
  if (!con.out.empty() && !host::terminal_write_all(con.fd, con.out.data(), con.out.size()) && errno == EIO)
    let_go();
}

int src_fds(void*, pollfd* out, int max) {
  if (check_gone() || con.fd < 0 || con.suspended || max < 1) return 0;
  // With the queue full only a hang-up is asked for: the typed bytes stay put.
  out[0] = pollfd{con.fd, static_cast<short>(kbd_room() >= READ_ROOM ? POLLIN : 0), 0};
  return 1;
}

uint64_t src_deadline(void*) {
  if (con.suspended || kbd_room() < EXPIRE_ROOM) return NO_DEADLINE;
  const uint64_t d = host::keys_deadline(con.keys);
  return d == host::KEYS_NO_DEADLINE ? NO_DEADLINE : d;
}

// Reads no more bytes than the queue has room for; false when the terminal is gone
// (EIO, or end of file where the poll said there was input).
bool read_keys() {
  uint8_t buf[KBD_QUEUE_SIZE];
  for (bool first = true;; first = false) {
    const int room = kbd_room();
    if (room < READ_ROOM) return true;
    const size_t want = static_cast<size_t>((room - EXPIRE_ROOM) / KEYS_PER_BYTE);
    const ssize_t n = read(con.fd, buf, want < sizeof buf ? want : sizeof buf);
    if (n > 0) {
      host::keys_feed(con.keys, buf, static_cast<size_t>(n), clock_now_ns(), push_key, nullptr);
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n == 0) return !first;
    return errno == EAGAIN;
  }
}

void src_ready(void*, const pollfd* fds, int n) {
  if (con.fd < 0 || con.suspended) return;
  if (n > 0) {
    if ((fds[0].revents & POLLIN) && !read_keys()) {
      let_go();
      return;
    }
    if (fds[0].revents & (POLLHUP | POLLERR | POLLNVAL)) {
      let_go();
      return;
    }
  }
  if (kbd_room() >= EXPIRE_ROOM) host::keys_expire(con.keys, clock_now_ns(), push_key, nullptr);
}

void src_flush(void*) { draw(false); }

void enter_modes() {
  const bool full = con.mode == console_mode::full_screen;
  host::terminal_raw(con.fd, con.saved, !full);
  if (full) {
    host::terminal_write_all(con.fd, ENTER_FULL, std::char_traits<char>::length(ENTER_FULL));
    query_size();
    host::render_reset(con.render);
    con.redraw = true;
  }
  host::terminal_guard_arm(con.fd, con.saved, full ? LEAVE_FULL : "");
}

void leave_modes() {
  host::terminal_guard_disarm();
  if (con.mode == console_mode::full_screen) {
    host::terminal_write_all(con.fd, LEAVE_FULL, std::char_traits<char>::length(LEAVE_FULL));
  }
  host::terminal_restore(con.fd, con.saved);
}

void on_machine_shutdown() {
  con.shutdown_hooked = false;
  console_close();
}

void at_exit() { console_close(); }

}  // namespace

bool console_open(console_mode mode, const char* path) {
  console_close();
  if (mode == console_mode::none) return true;
  const int fd = host::terminal_open(path ? path : "/dev/tty");
  if (fd < 0) return false;
  con.fd = fd;
  con.mode = mode;
  con.suspended = false;
  con.lost = false;
  signal_console_on_ctty(host::terminal_is_controlling(fd));
  host::keys_reset(con.keys);
  host::signals_install();  // the fatal-signal restore needs the handlers
  if (!con.atexit_set) {
    con.atexit_set = true;
    std::atexit(at_exit);
  }
  if (!con.shutdown_hooked) {
    con.shutdown_hooked = true;
    machine_on_shutdown(on_machine_shutdown);
  }
  enter_modes();
  con.idle_id = idle_add(idle_source{src_fds, src_deadline, src_ready, src_flush, src_flush, nullptr, nullptr});
  draw(true);
  return true;
}

void console_close() {
  if (con.mode == console_mode::none) return;
  if (!con.suspended) {
    draw(false);
    leave_modes();
  }
  if (con.idle_id >= 0) idle_remove(con.idle_id);
  con.idle_id = -1;
  close(con.fd);
  con.fd = -1;
  con.mode = console_mode::none;
  con.suspended = false;
  signal_console_on_ctty(false);
  host::diag_release();  // lines held while the screen was drawn on standard error's terminal
}

console_mode console_current() {
  check_gone();
  return con.mode;
}
int console_fd() { return con.fd; }
bool console_lost() { return check_gone(); }

void console_suspend() {
  console_socket::suspend();
  if (con.mode == console_mode::none || con.suspended) return;
  draw(false);
  if (con.mode == console_mode::none) return;  // it went away while drawing
  leave_modes();
  host::terminal_set_nonblocking(con.fd, false);  // the child reads it as a shell would
  con.suspended = true;
}

void console_resume() {
  console_socket::resume();
  if (con.mode == console_mode::none || !con.suspended) return;
  con.suspended = false;
  host::terminal_set_nonblocking(con.fd, true);
  host::keys_reset(con.keys);
  enter_modes();
  draw(true);
}

void console_flush() { draw(false); }

void console_bell() {
  console_socket::bell();
  if (con.fd >= 0 && !con.suspended) host::terminal_write_all(con.fd, "\a", 1);
}

void console_write_plain(const char* data, int n) {
  if (con.mode != console_mode::keyboard_only || con.suspended || !data || n <= 0) return;
  host::terminal_write_all(con.fd, data, static_cast<size_t>(n));
}

}  // namespace pc
