// Diagnostic lines: syslog always, standard error as its role allows (see the
// header). Held lines sit in a fixed table so that a failing path in a signal-free
// main flow never allocates.
#include "pc/host/diagnostics.h"

#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <syslog.h>
#include <unistd.h>

#include <cstdarg>
#include <cstdio>
#include <cstring>

namespace pc::host {
namespace {

struct diag_state_t {
  diag_stderr role = diag_stderr::free;
  bool syslog_open = false;
  int held = 0;
  char lines[DIAG_HELD_MAX][DIAG_LINE_MAX];
  void (*sink)(const char*) = nullptr;
};
diag_state_t diag_state;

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
  switch (diag_state.role) {
    case diag_stderr::free:
      write_stderr(line);
      break;
    case diag_stderr::console:
      if (diag_state.held < DIAG_HELD_MAX) std::memcpy(diag_state.lines[diag_state.held++], line, sizeof line);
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

void diag_printf(const char* fmt, ...) {
  char line[DIAG_LINE_MAX];
  va_list ap;
  va_start(ap, fmt);
  std::vsnprintf(line, sizeof line, fmt, ap);
  va_end(ap);
  diag_line(line);
}

void diag_release() {
  if (diag_state.role == diag_stderr::console) {
    for (int i = 0; i < diag_state.held; ++i) write_stderr(diag_state.lines[i]);
    diag_state.role = diag_stderr::free;
  }
  diag_state.held = 0;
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
  diag_state.held = 0;
  diag_state.sink = sink;
}

}  // namespace pc::host
