// Notifier children: start, reap, report. Owns the table of running notifiers,
// the pipe their output comes back on, and their idle source (pidfds and the
// pipe to wake on, and deadlines for the hang report and for children without a
// pidfd). Only its own pids are ever waited for, one by one and
// without blocking, so a DOS load-and-execute child and its terminal hand-over are
// never touched. Who calls: boot, the application, the idle wait (its hooks).
#include "pc/notifier.h"

#include <fcntl.h>
#include <limits.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "pc/clock.h"
#include "pc/host/cp437.h"
#include "pc/host/diagnostics.h"
#include "pc/host/spawn.h"
#include "pc/idle.h"

extern char** environ;

namespace pc {
namespace {

constexpr uint64_t NS_PER_MS = 1000000;
constexpr uint64_t REAP_POLL_NS = 50 * NS_PER_MS;  // without a pidfd: look now and then
constexpr const char* DEFAULT_PATH = "/usr/local/bin:/usr/bin:/bin";
constexpr size_t SETTING_MAX = 32;
constexpr size_t PROGRAM_MAX = 512;

struct running_child {
  bool used;
  pid_t pid;
  int pidfd;  // -1: the kernel has none; looked at every REAP_POLL_NS
  uint64_t started_ns;
};

// The notifiers' standard output and error: a pipe the door reads into
// diagnostic lines. Never the door's own standard error, which a BBS may be
// reading to its end: a notifier (or a child it left behind) would hold it open
// long after the door has gone.
struct output_pipe {
  int read_fd = -1, write_fd = -1;  // the write end is kept for the next start
  char line[NOTIFIER_OUTPUT_LINE_MAX + 1];
  size_t len = 0;
  int told = 0;  // lines passed on this run
};

struct notifier_state {
  char setting[SETTING_MAX];
  char program[PROGRAM_MAX];
  running_child children[NOTIFIER_CHILDREN_MAX];
  int polled[NOTIFIER_CHILDREN_MAX];  // child of each pollfd of the last wait
  int polled_count;
  bool pipe_polled;  // the output pipe is the pollfd after the children's
  int source;  // idle source id, -1 while nothing runs
  bool reported_start, reported_end, reported_hang;
  output_pipe out;
  notifier_env env;
};
notifier_state nt = {.setting = {}, .program = {}, .children = {}, .polled = {}, .polled_count = 0,
                     .pipe_polled = false, .source = -1, .reported_start = false, .reported_end = false,
                     .reported_hang = false, .out = {}, .env = {}};

int running_count() {
  int n = 0;
  for (const running_child& c : nt.children) n += c.used;
  return n;
}

bool name_is(const char* entry, const char* name) {
  const size_t n = std::strlen(name);
  return std::strncmp(entry, name, n) == 0 && entry[n] == '=';
}

// Appends NAME=value to text at pos; false (nothing appended) when even the name
// does not fit. A value too long is cut before the first glyph that does not fit.
bool append_entry(notifier_env& out, size_t& pos, const notifier_var& v) {
  const size_t name_len = std::strlen(v.name);
  if (pos + name_len + 2 > NOTIFIER_TEXT_MAX) return false;
  std::memcpy(out.text + pos, v.name, name_len);
  size_t p = pos + name_len;
  out.text[p++] = '=';
  for (const char* s = v.value; *s; ++s) {
    char glyph[4];
    int n = 1;
    glyph[0] = *s;
    if (v.text == notifier_text::cp437) n = host::cp437_to_utf8(static_cast<uint8_t>(*s), glyph);
    if (p + static_cast<size_t>(n) + 1 > NOTIFIER_TEXT_MAX) break;
    std::memcpy(out.text + p, glyph, static_cast<size_t>(n));
    p += static_cast<size_t>(n);
  }
  out.text[p++] = '\0';
  pos = p;
  return true;
}

bool executable_file(const char* path) {
  struct stat st;
  return stat(path, &st) == 0 && S_ISREG(st.st_mode) && access(path, X_OK) == 0;
}

void report_start_failure(const char* problem) {
  if (nt.reported_start) return;
  nt.reported_start = true;
  host::diag_printf("%s=%s: the notifier cannot be started: %s", nt.setting, nt.program, problem);
}

void report_end(const host::child_end& end) {
  if ((end.signal == 0 && end.status == 0) || nt.reported_end) return;
  nt.reported_end = true;
  if (end.signal) {
    host::diag_printf("%s=%s: the notifier was ended by signal %d (%s)", nt.setting, nt.program, end.signal,
                      sigabbrev_np(end.signal) ? sigabbrev_np(end.signal) : "?");
  } else {
    host::diag_printf("%s=%s: the notifier ended with status %d", nt.setting, nt.program, end.status);
  }
}

// One line of a notifier's output to the sysop, its control bytes as blanks. A
// flood is cut after NOTIFIER_OUTPUT_LINES lines, saying so once.
void tell_output_line() {
  output_pipe& o = nt.out;
  while (o.len > 0 && (o.line[o.len - 1] == '\r' || o.line[o.len - 1] == ' ')) --o.len;
  o.line[o.len] = '\0';
  const size_t n = o.len;
  o.len = 0;
  if (n == 0 || o.told > NOTIFIER_OUTPUT_LINES) return;
  if (o.told++ == NOTIFIER_OUTPUT_LINES) {
    host::diag_printf("%s=%s: the notifier's further output is not shown", nt.setting, nt.program);
    return;
  }
  for (size_t i = 0; i < n; ++i) {
    const auto c = static_cast<unsigned char>(o.line[i]);
    if (host::cp437_is_control(c)) o.line[i] = ' ';
  }
  host::diag_printf("notifier: %s", o.line);
}

// Takes what the notifiers wrote, a bounded amount per call so a flood cannot
// hold the door up.
void read_output() {
  output_pipe& o = nt.out;
  if (o.read_fd < 0) return;
  char buf[4096];
  for (int round = 0; round < 16; ++round) {
    const ssize_t k = read(o.read_fd, buf, sizeof buf);
    if (k < 0 && errno == EINTR) continue;
    if (k <= 0) return;
    for (ssize_t i = 0; i < k; ++i) {
      if (buf[i] == '\n') {
        tell_output_line();
      } else {
        o.line[o.len++] = buf[i];
        if (o.len == NOTIFIER_OUTPUT_LINE_MAX) tell_output_line();
      }
    }
  }
}

bool output_pipe_ready() {
  output_pipe& o = nt.out;
  if (o.read_fd >= 0) return true;
  int fds[2];
  if (pipe2(fds, O_CLOEXEC) != 0) return false;
  fcntl(fds[0], F_SETFL, O_NONBLOCK);  // our own pipe: its read end alone is non-blocking
  o = output_pipe{};
  o.read_fd = fds[0];
  o.write_fd = fds[1];
  return true;
}

void close_output_pipe() {
  if (nt.out.read_fd >= 0) close(nt.out.read_fd);
  if (nt.out.write_fd >= 0) close(nt.out.write_fd);
  nt.out = output_pipe{};
}

void forget(running_child& c) {
  if (c.pidfd >= 0) close(c.pidfd);
  c = running_child{false, 0, -1, 0};
}

// Idle source hooks.

int child_fds(void*, pollfd* out, int max) {
  nt.polled_count = 0;
  for (int i = 0; i < NOTIFIER_CHILDREN_MAX && nt.polled_count < max; ++i) {
    const running_child& c = nt.children[i];
    if (!c.used || c.pidfd < 0) continue;
    out[nt.polled_count] = pollfd{c.pidfd, POLLIN, 0};
    nt.polled[nt.polled_count++] = i;
  }
  nt.pipe_polled = nt.out.read_fd >= 0 && nt.polled_count < max;
  if (nt.pipe_polled) out[nt.polled_count] = pollfd{nt.out.read_fd, POLLIN, 0};
  return nt.polled_count + (nt.pipe_polled ? 1 : 0);
}

bool is_polled(int child) {
  for (int k = 0; k < nt.polled_count; ++k)
    if (nt.polled[k] == child) return true;
  return false;
}

uint64_t child_deadline(void*) {
  uint64_t wake = NO_DEADLINE;
  for (int i = 0; i < NOTIFIER_CHILDREN_MAX; ++i) {
    const running_child& c = nt.children[i];
    if (!c.used) continue;
    if (!nt.reported_hang) wake = std::min(wake, c.started_ns + NOTIFIER_HANG_MS * NS_PER_MS);
    if (!is_polled(i)) wake = std::min(wake, clock_now_ns() + REAP_POLL_NS);
  }
  return wake;
}

// True when child i had ended and is now reaped (and reported when it failed).
bool reap(int i) {
  running_child& c = nt.children[i];
  host::child_end end{};
  if (!c.used || !host::spawn_reap_detached(c.pid, end)) return false;
  report_end(end);
  forget(c);
  return true;
}

void child_ready(void*, const pollfd* fds, int n) {
  // Its output first: a notifier's last words come before the line on how it ended.
  if (nt.pipe_polled && n > nt.polled_count && fds[nt.polled_count].revents) read_output();
  bool ended[NOTIFIER_CHILDREN_MAX] = {};
  for (int k = 0; k < n && k < nt.polled_count; ++k)
    if (fds[k].revents) ended[nt.polled[k]] = true;
  const uint64_t now = clock_now_ns();
  for (int i = 0; i < NOTIFIER_CHILDREN_MAX; ++i) {
    running_child& c = nt.children[i];
    if (!c.used) continue;
    if ((ended[i] || !is_polled(i)) && reap(i)) continue;
    if (!nt.reported_hang && now >= c.started_ns + NOTIFIER_HANG_MS * NS_PER_MS) {
      nt.reported_hang = true;
      host::diag_printf("%s=%s: the notifier is still running after %d s; the door goes on without it",
                        nt.setting, nt.program, static_cast<int>(NOTIFIER_HANG_MS / 1000));
    }
  }
  // The pipe is watched on: a child the notifier left behind may still write.
  if (running_count() == 0 && nt.out.read_fd < 0 && nt.source >= 0) {
    idle_remove(nt.source);
    nt.source = -1;
    nt.polled_count = 0;
  }
}

}  // namespace

void notifier_set_program(const char* setting, const char* program) {
  for (running_child& c : nt.children) {
    if (c.used) forget(c);
  }
  // The machine's boot has emptied the idle table; the old id is no longer ours.
  nt.source = -1;
  nt.polled_count = 0;
  nt.pipe_polled = false;
  close_output_pipe();
  nt.reported_start = nt.reported_end = nt.reported_hang = false;
  std::snprintf(nt.setting, sizeof nt.setting, "%s", setting ? setting : "");
  std::snprintf(nt.program, sizeof nt.program, "%s", program ? program : "");
}

bool notifier_configured() { return nt.program[0] != '\0'; }

void notifier_environment(char* const* base, std::span<const notifier_var> vars, notifier_env& out) {
  int count = 0;
  size_t pos = 0;
  for (const notifier_var& v : vars) {
    if (!v.value || count >= NOTIFIER_ENV_MAX) continue;
    const size_t start = pos;
    if (append_entry(out, pos, v)) out.envp[count++] = out.text + start;
  }
  for (char* const* e = base; e && *e && count < NOTIFIER_ENV_MAX; ++e) {
    bool ours = false;
    for (const notifier_var& v : vars) ours = ours || name_is(*e, v.name);
    if (!ours) out.envp[count++] = *e;
  }
  out.envp[count] = nullptr;
}

int notifier_find_program(const char* program, const char* path_list, char* out, size_t size) {
  if (!program || !*program) return ENOENT;
  if (std::strchr(program, '/')) {
    if (std::snprintf(out, size, "%s", program) >= static_cast<int>(size)) return ENAMETOOLONG;
    return 0;  // the exec reports what is wrong with it
  }
  if (!path_list) path_list = DEFAULT_PATH;
  int worst = ENOENT;
  for (const char* dir = path_list;;) {
    const char* end = std::strchr(dir, ':');
    const int len = static_cast<int>(end ? end - dir : static_cast<long>(std::strlen(dir)));
    const int n = len == 0 ? std::snprintf(out, size, "%s", program)
                           : std::snprintf(out, size, "%.*s/%s", len, dir, program);
    if (n >= 0 && n < static_cast<int>(size)) {
      if (executable_file(out)) return 0;
      if (access(out, F_OK) == 0) worst = EACCES;
    }
    if (!end) break;
    dir = end + 1;
  }
  out[0] = '\0';
  return worst;
}

bool notifier_start(std::span<const notifier_var> vars) {
  if (!notifier_configured()) return false;
  int slot = -1;
  for (int i = 0; i < NOTIFIER_CHILDREN_MAX; ++i) {
    reap(i);  // one that ended since the last wait frees its place now
    if (!nt.children[i].used && slot < 0) slot = i;
  }
  if (slot < 0) {
    report_start_failure("too many notifiers still running");
    return false;
  }
  char path[PATH_MAX];
  const int found = notifier_find_program(nt.program, std::getenv("PATH"), path, sizeof path);
  if (found != 0) {
    report_start_failure(found == ENOENT && !std::strchr(nt.program, '/') ? "not found on PATH" : strerror(found));
    return false;
  }
  notifier_environment(environ, vars, nt.env);
  // The name as given, like a shell's argv[0]; nothing else on the command line.
  char* argv[] = {nt.program, nullptr};
  // Its messages become the door's diagnostics, read from the pipe while the door
  // runs; without a pipe they go nowhere.
  read_output();
  const int out_fd = output_pipe_ready() ? nt.out.write_fd : -1;
  pid_t pid = 0;
  const int rc = host::spawn_detached(path, argv, nt.env.envp, out_fd, pid);
  if (rc != 0) {
    report_start_failure(strerror(rc));
    return false;
  }
  machine_work();
  nt.children[slot] = running_child{true, pid, host::spawn_pidfd(pid), clock_now_ns()};
  // Without a place in the idle table it is reaped by the next start, or becomes
  // init's when the door ends; it never holds anything up.
  if (nt.source < 0) {
    nt.source = idle_add(idle_source{child_fds, child_deadline, child_ready, nullptr, nullptr, nullptr, nullptr});
  }
  return true;
}

}  // namespace pc
