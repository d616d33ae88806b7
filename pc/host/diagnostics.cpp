// Diagnostic lines: syslog and the diagnostics file always, standard error as its
// role and the hold allow (see the header). Held lines sit in a fixed table so that a failing path in a signal-free
// main flow never allocates.
#include "pc/host/diagnostics.h"

#include <fcntl.h>
#include <limits.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <syslog.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "pc/host/write_open.h"

namespace pc::host {
namespace {

struct diag_state_t {
  diag_stderr role = diag_stderr::free;
  bool hold_for_line = false;  // standard error's terminal may be the caller's
  bool syslog_open = false;
  int held = 0;
  char lines[DIAG_HELD_MAX][DIAG_LINE_MAX];
  void (*sink)(const char*) = nullptr;
  char file[PATH_MAX] = {};  // the diagnostics file, "" for none
  gid_t file_gid = static_cast<gid_t>(-1);
  int file_fd = -1;          // opened at its first line
  bool file_failed = false;  // tried and could not: not again this run
};
diag_state_t diag_state;

// Opens the diagnostics file for appending, as private as its group allows.
int file_fd() {
  diag_state_t& d = diag_state;
  if (d.file_fd >= 0 || d.file_failed || !d.file[0]) return d.file_fd;
  const bool group = d.file_gid != static_cast<gid_t>(-1);
  const mode_t mode = group ? 0640 : 0600;
  d.file_fd = open_for_writing(d.file, O_WRONLY | O_APPEND | O_CREAT | O_NOCTTY | O_NONBLOCK, mode);
  struct stat st;
  if (d.file_fd < 0 || fstat(d.file_fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    if (d.file_fd >= 0) close(d.file_fd);
    d.file_fd = -1;
    d.file_failed = true;
    return -1;
  }
  if (st.st_uid == geteuid()) {
    // Not a member of the group (chown refused): the file stays the door's own.
    const bool grouped = group && (st.st_gid == d.file_gid || fchown(d.file_fd, static_cast<uid_t>(-1), d.file_gid) == 0);
    const mode_t want = grouped ? 0640 : 0600;
    if ((st.st_mode & 07777) != want) fchmod(d.file_fd, want);
  }
  return d.file_fd;
}

// "YYYY-MM-DD HH:MM:SS tolvane[PID]: line", in one write so that nodes sharing
// the file never interleave inside a line.
void append_to_file(const char* line) {
  const int fd = file_fd();
  if (fd < 0) return;
  char out[DIAG_LINE_MAX + 64];
  const time_t now = time(nullptr);
  struct tm tm {};
  localtime_r(&now, &tm);
  size_t n = strftime(out, sizeof out, "%Y-%m-%d %H:%M:%S", &tm);
  const int k = std::snprintf(out + n, sizeof out - n, " tolvane[%ld]: %s\n", static_cast<long>(getpid()), line);
  if (k > 0) n += static_cast<size_t>(k) < sizeof out - n ? static_cast<size_t>(k) : sizeof out - n - 1;
  ssize_t w;
  do {
    w = write(fd, out, n);
  } while (w < 0 && errno == EINTR);
}

void hold(const char* line) {
  if (diag_state.held < DIAG_HELD_MAX) std::snprintf(diag_state.lines[diag_state.held++], DIAG_LINE_MAX, "%s", line);
}

void write_stderr(const char* text) {
  char out[DIAG_LINE_MAX + 1];
  const size_t n = std::strlen(text);
  std::memcpy(out, text, n);
  out[n] = '\n';
  ssize_t off = 0;
  // One write per line; a full or closed standard error loses the line, never the run.
  while (off < static_cast<ssize_t>(n + 1)) {
    const ssize_t w = write(2, out + off, n + 1 - off);
    if (w <= 0) return;
    off += w;
  }
}

}  // namespace

void diag_set_stderr(diag_stderr role) { diag_state.role = role; }
diag_stderr diag_stderr_role() { return diag_state.role; }

void diag_line(const char* text) {
  char line[DIAG_LINE_MAX];
  std::snprintf(line, sizeof line, "%s", text);
  // A line end inside would split one diagnostic into two lines for the reader.
  for (char* p = line; *p; ++p)
    if (*p == '\n' || *p == '\r') *p = ' ';
  if (diag_state.sink) {
    diag_state.sink(line);
  } else {
    if (!diag_state.syslog_open) {
      openlog("tolvane", LOG_PID, LOG_USER);
      diag_state.syslog_open = true;
    }
    syslog(LOG_WARNING, "%s", line);
  }
  append_to_file(line);
  switch (diag_state.role) {
    case diag_stderr::free:
      if (diag_state.hold_for_line) hold(line);
      else write_stderr(line);
      break;
    case diag_stderr::console:
      hold(line);
      break;
    case diag_stderr::caller_line:
      break;
  }
}

namespace {
void (*record_sink)(const char* line) = nullptr;
}  // namespace

void diag_syslog(const char* text) {
  if (record_sink) {
    record_sink(text);
    return;
  }
  if (!diag_state.syslog_open) {
    openlog("tolvane", LOG_PID, LOG_USER);
    diag_state.syslog_open = true;
  }
  syslog(LOG_INFO, "%s", text);
}

void diag_record_for_tests(void (*sink)(const char* line)) { record_sink = sink; }

void diag_hold_until_line_bound(bool hold_lines) { diag_state.hold_for_line = hold_lines; }

void diag_line_bound() {
  if (!diag_state.hold_for_line) return;
  diag_state.hold_for_line = false;
  switch (diag_state.role) {
    case diag_stderr::free:
      for (int i = 0; i < diag_state.held; ++i) write_stderr(diag_state.lines[i]);
      diag_state.held = 0;
      break;
    case diag_stderr::console:  // still held, until the terminal is restored
      break;
    case diag_stderr::caller_line:
      diag_state.held = 0;
      break;
  }
}

void diag_set_file(const char* path, gid_t gid) {
  if (diag_state.file_fd >= 0) close(diag_state.file_fd);
  diag_state.file_fd = -1;
  diag_state.file_failed = false;
  diag_state.file_gid = gid;
  std::snprintf(diag_state.file, sizeof diag_state.file, "%s", path ? path : "");
}

void diag_printf(const char* fmt, ...) {
  char line[DIAG_LINE_MAX];
  va_list ap;
  va_start(ap, fmt);
  std::vsnprintf(line, sizeof line, fmt, ap);
  va_end(ap);
  diag_line(line);
}

void diag_release() {
  // Lines held for a terminal the caller's line was never bound to stay unwritten
  // there: it may have been the caller's.
  if (diag_state.role == diag_stderr::console && !diag_state.hold_for_line) {
    for (int i = 0; i < diag_state.held; ++i) write_stderr(diag_state.lines[i]);
    diag_state.role = diag_stderr::free;
  }
  if (!diag_state.hold_for_line) diag_state.held = 0;
}

namespace {

// The terminal's own device: /dev/tty (and /dev/console) stand for another
// terminal, which TIOCGDEV names; any other character device is its st_rdev.
dev_t device_of(int fd, const struct stat& st) {
  unsigned int dev = 0;
  if (ioctl(fd, TIOCGDEV, &dev) == 0) return static_cast<dev_t>(makedev(major(dev), minor(dev)));
  return st.st_rdev;
}

}  // namespace

bool diag_same_file(int fd, int other) {
  struct stat a, b;
  if (fd < 0 || other < 0 || fstat(fd, &a) != 0 || fstat(other, &b) != 0) return false;
  if (S_ISCHR(a.st_mode) && S_ISCHR(b.st_mode)) return device_of(fd, a) == device_of(other, b);
  return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

void diag_reset_for_tests(void (*sink)(const char* line)) {
  diag_state.role = diag_stderr::free;
  diag_state.hold_for_line = false;
  diag_state.held = 0;
  diag_state.sink = sink;
  diag_set_file(nullptr, static_cast<gid_t>(-1));
}

}  // namespace pc::host
