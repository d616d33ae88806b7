// Load and execute (int 21h 4Bh) of host programs and the child's return code
// (4Dh). Owns the program search (named place, PATH, the .COM/.EXE rule), the
// DOS C runtime's command-tail splitting, and the wait for the child. Called by
// the DOS services (pc/dos.cpp) and tests. It never hands the tail to a shell and
// never blocks outside the idle wait: the child's end wakes it through a pidfd,
// and IRQs are delivered all the while.
#include "pc/exec.h"

#include <limits.h>
#include <sys/stat.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <algorithm>
#include <cstring>
#include <initializer_list>
#include <strings.h>

#include "pc/clock.h"
#include "pc/console.h"
#include "pc/cpu.h"
#include "pc/dos.h"
#include "pc/host/spawn.h"
#include "pc/idle.h"
#include "pc/machine.h"
#include "pc/signals.h"

namespace pc {
namespace {

constexpr int MAX_TAIL = 126;  // a DOS command tail holds at most 126 characters
constexpr int MAX_ARGS = 64;
constexpr uint64_t REAP_POLL_NS = 10000000;  // without a pidfd: look every 10 ms

struct exec_state {
  uint16_t return_code;
};
exec_state ex;

bool blank(char c) { return c == ' ' || c == '\t'; }

bool has_directory(const char* name) {
  return std::strchr(name, '/') || std::strchr(name, '\\') || (name[0] && name[1] == ':');
}

// The extension of the last path component, or null.
const char* extension(const char* name) {
  const char* base = name;
  for (const char* p = name; *p; ++p) {
    if (*p == '/' || *p == '\\' || *p == ':') base = p + 1;
  }
  return std::strrchr(base, '.');
}

enum class probe { missing, not_executable, found };

// One candidate file: DOS resolution (case-insensitive components, drive
// mapping); a host path that resolution does not know is taken as it is.
probe try_file(const char* name, char* out, size_t size) {
  char host[PATH_MAX];
  if (!dos_resolve_path(name, host, sizeof host, true)) {
    if (std::strchr(name, '\\') || (name[0] && name[1] == ':')) return probe::missing;
    if (std::snprintf(host, sizeof host, "%s", name) >= static_cast<int>(sizeof host)) return probe::missing;
  }
  struct stat st;
  if (stat(host, &st) != 0 || !S_ISREG(st.st_mode)) return probe::missing;
  if (access(host, X_OK) != 0) return probe::not_executable;
  if (std::snprintf(out, size, "%s", host) >= static_cast<int>(size)) return probe::missing;
  return probe::found;
}

// The extension rule in one place (dir may be null: the named place).
probe try_place(const char* dir, const char* program, char* out, size_t size) {
  char base[PATH_MAX];
  const int n = dir ? std::snprintf(base, sizeof base, "%s/%s", dir, program)
                    : std::snprintf(base, sizeof base, "%s", program);
  if (n < 0 || n >= static_cast<int>(sizeof base) - 4) return probe::missing;
  char cand[3][PATH_MAX];
  int count = 0;
  std::memcpy(cand[count++], base, static_cast<size_t>(n) + 1);
  const char* ext = extension(base);
  if (!ext) {
    for (const char* suffix : {".COM", ".EXE"}) {  // n leaves room for the suffix
      std::memcpy(cand[count], base, static_cast<size_t>(n));
      std::memcpy(cand[count++] + n, suffix, 5);
    }
  } else if (!strcasecmp(ext, ".COM") || !strcasecmp(ext, ".EXE")) {
    std::memcpy(cand[count], base, static_cast<size_t>(ext - base));
    cand[count++][ext - base] = '\0';
  }
  probe worst = probe::missing;
  for (int i = 0; i < count; ++i) {
    const probe p = try_file(cand[i], out, size);
    if (p == probe::found) return p;
    if (p == probe::not_executable) worst = p;
  }
  return worst;
}

// 0 and the host path, or the DOS error for a program that is not there.
uint16_t find_program(const char* program, bool search_path, char* out, size_t size) {
  if (!program || !*program) return DOSERR_FILE_NOT_FOUND;
  probe worst = try_place(nullptr, program, out, size);
  if (worst == probe::found) return 0;
  // Directories of PATH apply to bare names only, as a DOS shell's search does.
  const char* path = search_path && !has_directory(program) ? dos_getenv("PATH") : nullptr;
  while (path && *path) {
    const char* end = std::strchr(path, ':');
    const size_t len = end ? static_cast<size_t>(end - path) : std::strlen(path);
    if (len > 0 && len < PATH_MAX) {
      char dir[PATH_MAX];
      std::memcpy(dir, path, len);
      dir[len] = '\0';
      const probe p = try_place(dir, program, out, size);
      if (p == probe::found) return 0;
      if (p == probe::not_executable) worst = p;
    }
    path = end ? end + 1 : nullptr;
  }
  return worst == probe::not_executable ? DOSERR_ACCESS_DENIED : DOSERR_FILE_NOT_FOUND;
}

uint16_t dos_error_of(int err) {
  switch (err) {
    case ENOENT:
    case ENOTDIR:
    case ELOOP:
    case ENAMETOOLONG: return DOSERR_FILE_NOT_FOUND;
    case ENOEXEC:
    case ELIBBAD:
    case EINVAL: return DOSERR_BAD_FORMAT;
    case ENOMEM:
    case E2BIG:
    case EAGAIN: return DOSERR_NO_MEMORY;
    default: return DOSERR_ACCESS_DENIED;
  }
}

// The child's end as a wake-up of the idle wait.
struct child_wait {
  pid_t pid;
  int pidfd;
};

int child_fds(void* ctx, pollfd* out, int max) {
  const auto* w = static_cast<child_wait*>(ctx);
  if (w->pidfd < 0 || max < 1) return 0;
  out[0] = pollfd{w->pidfd, POLLIN, 0};
  return 1;
}

uint64_t child_deadline(void* ctx) {
  const auto* w = static_cast<child_wait*>(ctx);
  return w->pidfd < 0 ? clock_now_ns() + REAP_POLL_NS : NO_DEADLINE;
}

// A stop from the system while a child runs: SIGTERM, then SIGKILL this long after.
constexpr uint64_t STOP_KILL_NS = 1000000000;

int wait_for_child(pid_t pid) {
  child_wait w{pid, host::spawn_pidfd(pid)};
  const int id = idle_add(idle_source{child_fds, child_deadline, nullptr, nullptr, nullptr, &w, nullptr});
  const bool was_enabled = interrupts_enabled();
  if (!was_enabled) enable();  // a DOS service that waits lets interrupts in
  int code = 0;
  enum class stopping { no, termed, killed } stop = stopping::no;
  uint64_t kill_at = NO_DEADLINE;
  while (!host::spawn_reap(pid, code)) {
    if (stop == stopping::no && signal_stop()) {
      stop = stopping::termed;
      host::spawn_signal(pid, SIGTERM);
      kill_at = clock_now_ns() + STOP_KILL_NS;
    } else if (stop == stopping::termed && clock_now_ns() >= kill_at) {
      stop = stopping::killed;
      host::spawn_signal(pid, SIGKILL);
      kill_at = NO_DEADLINE;
    }
    if (clock_is_manual()) {
      // Manual time stands still while the child runs: nothing can fall due, so
      // wait for the child itself rather than racing the clock ahead.
      pollfd p{w.pidfd, POLLIN, 0};
      if (w.pidfd >= 0) {
        poll(&p, 1, -1);
      } else {
        poll(nullptr, 0, static_cast<int>(REAP_POLL_NS / 1000000));
      }
      machine_boundary();
    } else if (id >= 0) {
      idle_wait(kill_at);
    } else {
      idle_wait(std::min(kill_at, clock_now_ns() + REAP_POLL_NS));  // no source slot: look now and then
    }
  }
  if (!was_enabled) disable();
  idle_remove(id);
  if (w.pidfd >= 0) close(w.pidfd);
  return code;
}

}  // namespace

int exec_split_tail(const char* tail, char* storage, size_t storage_size, char** args, int max_args) {
  if (!tail || !storage || storage_size == 0) return 0;
  char* out = storage;
  char* const last = storage + storage_size - 1;  // room kept for the final NUL
  int count = 0;
  const char* p = tail;
  for (;;) {
    while (blank(*p)) ++p;
    if (!*p || count >= max_args || out >= last) break;
    args[count++] = out;
    bool quoted = false;
    while (*p && (quoted || !blank(*p)) && out < last) {
      if (*p == '\\') {
        size_t n = 0;
        while (p[n] == '\\') ++n;
        if (p[n] == '"') {
          // 2n backslashes + quote: n backslashes and a grouping quote;
          // 2n+1: n backslashes and a literal quote.
          for (size_t i = 0; i < n / 2 && out < last; ++i) *out++ = '\\';
          p += n;
          if (n % 2 && out < last) {
            *out++ = '"';
            ++p;
          }
        } else {
          for (size_t i = 0; i < n && out < last; ++i) *out++ = '\\';
          p += n;
        }
      } else if (*p == '"') {
        quoted = !quoted;
        ++p;
      } else {
        *out++ = *p++;
      }
    }
    *out++ = '\0';
  }
  if (out <= last) *out = '\0';
  return count;
}

bool exec_find_program(const char* program, bool search_path, char* host_path, size_t size) {
  return find_program(program, search_path, host_path, size) == 0;
}

uint16_t dos_exec(const char* program, const uint8_t* command_tail, bool search_path) {
  char path[PATH_MAX];
  if (const uint16_t err = find_program(program, search_path, path, sizeof path)) return err;

  char text[MAX_TAIL + 1] = "";
  if (command_tail) {
    const int n = command_tail[0] < MAX_TAIL ? command_tail[0] : MAX_TAIL;
    int i = 0;
    while (i < n && command_tail[1 + i] != '\r') {
      text[i] = static_cast<char>(command_tail[1 + i]);
      ++i;
    }
    text[i] = '\0';
  }
  char storage[2 * MAX_TAIL + 2];
  char* argv[MAX_ARGS + 2];
  argv[0] = path;
  const int n = exec_split_tail(text, storage, sizeof storage, argv + 1, MAX_ARGS);
  argv[n + 1] = nullptr;

  // The run is being stopped: no program starts now.
  if (signal_stop()) return dos_error_of(EACCES);
  machine_work();
  console_suspend();
  pid_t pid = 0;
  // A sysop attached through the console socket works in the program's own pty.
  const char* pty = console_program_tty();
  const int rc = pty ? host::spawn_child_session(path, argv, pty, pid)
                     : host::spawn_child(path, argv, console_fd(), pid);
  if (rc != 0) {
    console_resume();
    return dos_error_of(rc);
  }
  const int code = wait_for_child(pid);
  console_resume();
  ex.return_code = static_cast<uint16_t>(code & 0xFF);
  return 0;
}

uint16_t dos_exec_return_code() { return ex.return_code; }

}  // namespace pc
