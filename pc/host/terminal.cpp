// Terminal modes for the sysop console (termios(3)). Who calls: pc/console.cpp at
// open, suspend, resume and close, and the fatal-signal hook. It never reads keys
// or draws; it only sets modes and moves bytes.
#include "pc/host/terminal.h"

#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstring>

#include "pc/host/signals.h"

namespace pc::host {
namespace {

// The emergency copy that terminal_guard_arm fills and terminal_guard_restore reads, possibly from
// inside a signal handler. Only armed is atomic: the other fields may be written only while it is
// false and read only after it was found true.
struct guard_state {
  std::atomic<bool> armed{false};
  int fd = -1;
  termios saved{};
  char seq[64] = {};
  size_t seq_len = 0;
  bool hooked = false;
};
guard_state guard;

}  // namespace

int terminal_open(const char* path) {
  if (!path) return -1;
  const int fd = open(path, O_RDWR | O_NOCTTY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return -1;
  if (!isatty(fd)) {
    close(fd);
    return -1;
  }
  return fd;
}

bool terminal_controlling_device(dev_t& dev) {
  // Field 7 of /proc/self/stat, after the command name in parentheses (which may
  // itself hold blanks and parentheses: the last ')' ends it).
  const int fd = open("/proc/self/stat", O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  char buf[1024];
  const ssize_t n = read(fd, buf, sizeof buf - 1);
  close(fd);
  if (n <= 0) return false;
  buf[n] = '\0';
  // A command named "a) b" would shift every field if the first parenthesis were taken; from the
  // last one on, the layout is fixed.
  const char* p = std::strrchr(buf, ')');
  if (!p) return false;
  char state;
  int ppid, pgrp, session;
  unsigned tty_nr;
  // A tty_nr of 0 is the kernel's way of saying there is no controlling terminal.
  if (std::sscanf(p + 1, " %c %d %d %d %u", &state, &ppid, &pgrp, &session, &tty_nr) != 5 || tty_nr == 0)
    return false;
  // The minor number is split around the major: bits 0-7 and 20-31 are minor, bits 8-19 major. For
  // example 0x8803 gives major 0x88 (136) and minor 3.
  dev = makedev((tty_nr >> 8) & 0xFFF, (tty_nr & 0xFF) | ((tty_nr >> 12) & 0xFFF00));
  return true;
}

bool terminal_is_controlling(int fd) {
  struct stat st;
  if (fd < 0 || fstat(fd, &st) != 0 || !S_ISCHR(st.st_mode)) return false;
  if (st.st_rdev == makedev(5, 0)) return true;  // /dev/tty itself
  dev_t ctty;
  return terminal_controlling_device(ctty) && ctty == st.st_rdev;
}

// The flag belongs to the open file description, so the change also shows through duplicates and
// descriptors a child inherited.
void terminal_set_nonblocking(int fd, bool on) {
  const int flags = fcntl(fd, F_GETFL);
  if (flags < 0) return;
  fcntl(fd, F_SETFL, on ? (flags | O_NONBLOCK) : (flags & ~O_NONBLOCK));
}

bool terminal_raw(int fd, termios& saved, bool keep_output) {
  if (tcgetattr(fd, &saved) != 0) return false;
  termios t = saved;
  t.c_iflag &= ~static_cast<tcflag_t>(IGNBRK | BRKINT | PARMRK | ISTRIP | INLCR | IGNCR | ICRNL | IXON | IXOFF);
  if (!keep_output) t.c_oflag &= ~static_cast<tcflag_t>(OPOST);
  t.c_lflag &= ~static_cast<tcflag_t>(ECHO | ECHONL | ICANON | ISIG | IEXTEN);
  // CSIZE is a mask of several bits, so it is cleared before CS8 is set.
  t.c_cflag &= ~static_cast<tcflag_t>(CSIZE | PARENB);
  t.c_cflag |= CS8;
  t.c_cc[VMIN] = 0;
  t.c_cc[VTIME] = 0;
  return tcsetattr(fd, TCSANOW, &t) == 0;
}

bool terminal_restore(int fd, const termios& saved) { return tcsetattr(fd, TCSANOW, &saved) == 0; }

bool terminal_size(int fd, int& rows, int& cols) {
  winsize ws{};
  rows = cols = 0;
  if (ioctl(fd, TIOCGWINSZ, &ws) != 0 || ws.ws_row == 0 || ws.ws_col == 0) return false;
  rows = ws.ws_row;
  cols = ws.ws_col;
  return true;
}

bool terminal_write_all(int fd, const char* data, size_t n) {
  while (n) {
    const ssize_t w = write(fd, data, n);
    if (w < 0) {
      if (errno == EINTR) continue;
      if (errno != EAGAIN) return false;
      pollfd p{fd, POLLOUT, 0};
      // A hangup or error also makes poll return above 0, so revents is checked, or the loop could
      // spin on a dead terminal.
      if (poll(&p, 1, 1000) <= 0 || (p.revents & (POLLERR | POLLHUP | POLLNVAL))) return false;
      continue;
    }
    data += w;
    n -= static_cast<size_t>(w);
  }
  return true;
}

void terminal_guard_arm(int fd, const termios& saved, const char* reset_seq) {
  // Disarmed while the fields change, so a fatal signal arriving midway restores nothing rather
  // than a half-written copy.
  guard.armed.store(false);
  guard.fd = fd;
  guard.saved = saved;
  // A longer sequence is cut: 80 bytes become 63.
  guard.seq_len = reset_seq ? std::min(std::strlen(reset_seq), sizeof guard.seq - 1) : 0;
  if (guard.seq_len) std::memcpy(guard.seq, reset_seq, guard.seq_len);
  if (!guard.hooked) {
    guard.hooked = true;
    signals_on_fatal(terminal_guard_restore);
  }
  guard.armed.store(true);
}

void terminal_guard_disarm() { guard.armed.store(false); }

void terminal_guard_restore() {
  // The exchange lets one caller through per arming; a second fatal signal during the restore
  // returns here.
  if (!guard.armed.exchange(false)) return;
  if (guard.seq_len) {
    [[maybe_unused]] ssize_t w = write(guard.fd, guard.seq, guard.seq_len);
  }
  tcsetattr(guard.fd, TCSANOW, &guard.saved);
}

}  // namespace pc::host
