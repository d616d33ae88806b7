// Running built programs on a pty for the end-to-end tests.
#include "pty_child.h"

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>

namespace e2e {
namespace {

// Reads what is there within wait_ms; false on end of file or error.
bool read_some(pty_child& c, int wait_ms) {
  pollfd p{c.master, POLLIN, 0};
  // A timeout counts as success with nothing read, so callers must keep their own deadline.
  if (poll(&p, 1, wait_ms) <= 0) return true;
  char buf[4096];
  const ssize_t n = read(c.master, buf, sizeof buf);
  // On Linux a master whose other side has closed fails with EIO instead of returning 0, so both
  // mean the end.
  if (n <= 0) return false;
  c.output.append(buf, static_cast<size_t>(n));
  return true;
}

using steady = std::chrono::steady_clock;

// Clamped at 0 because poll takes a negative timeout as waiting forever. Fractions are cut off, so
// 0.4 ms left already counts as expired.
int remaining_ms(steady::time_point end) {
  const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - steady::now()).count();
  return left < 0 ? 0 : static_cast<int>(left);
}

}  // namespace

// False only when the fork fails. A bad directory or program shows up later, as exit status 126 or
// 127 from pty_wait.
bool pty_start(pty_child& c, const std::string& program, const std::vector<std::string>& args,
               const std::string& dir, const std::vector<std::string>& env) {
  winsize ws{};
  ws.ws_row = 25;
  ws.ws_col = 80;
  int master = -1;
  const pid_t pid = forkpty(&master, nullptr, nullptr, &ws);
  if (pid < 0) return false;
  if (pid == 0) {
    if (chdir(dir.c_str()) != 0) _exit(126);
    // putenv keeps the pointer itself, so each entry needs a copy that outlives the loop; exec
    // then discards the memory.
    for (const auto& e : env) putenv(strdup(e.c_str()));
    std::vector<char*> argv;
    argv.push_back(const_cast<char*>(program.c_str()));
    for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    // Runs after chdir, so a relative program path is resolved against dir; PATH is not searched.
    execv(program.c_str(), argv.data());
    // _exit skips the exit handlers and stdio buffers copied from the test process.
    _exit(127);
  }
  c.pid = pid;
  c.master = master;
  return true;
}

bool pty_read(pty_child& c, int wait_ms) { return read_some(c, wait_ms); }

void pty_send(pty_child& c, const std::string& keys) {
  size_t done = 0;
  while (done < keys.size()) {
    const ssize_t n = write(c.master, keys.data() + done, keys.size() - done);
    // Gives up silently; lost keys surface as a timeout in a later wait.
    if (n <= 0) return;
    done += static_cast<size_t>(n);
  }
}

bool pty_expect(pty_child& c, const std::string& text, size_t from, int timeout_ms) {
  const auto end = steady::now() + std::chrono::milliseconds(timeout_ms);
  for (;;) {
    // Searches again from the same offset each time, since the text may arrive split over two
    // reads. Output already read counts too.
    if (c.output.find(text, from) != std::string::npos) return true;
    const int left = remaining_ms(end);
    if (left == 0) return false;
    if (!read_some(c, left)) return c.output.find(text, from) != std::string::npos;
  }
}

// Alternates between checking for the exit and reading, because a child that fills the pty's
// buffer would block and never end.
int pty_wait(pty_child& c, int timeout_ms) {
  const auto end = steady::now() + std::chrono::milliseconds(timeout_ms);
  for (;;) {
    int status = 0;
    const pid_t r = waitpid(c.pid, &status, WNOHANG);
    if (r == c.pid) {
      // Collects output still buffered after the exit. The cap of 16 MiB stops the loop if a
      // surviving process keeps writing to the pty.
      while (read_some(c, 0) && c.output.size() < (1u << 24)) {
        pollfd p{c.master, POLLIN, 0};
        if (poll(&p, 1, 0) <= 0) break;
      }
      // The modes must be read before the master is closed.
      c.modes_read = tcgetattr(c.master, &c.at_exit) == 0;
      close(c.master);
      c.master = -1;
      if (WIFEXITED(status)) return WEXITSTATUS(status);
      // A child ended by SIGKILL (9) gives 137.
      return 128 + WTERMSIG(status);
    }
    const int left = remaining_ms(end);
    if (left == 0) {
      kill(c.pid, SIGKILL);
      waitpid(c.pid, &status, 0);
      return -1;
    }
    // Short slices of at most 20 ms bring the loop back to waitpid soon, even when the pty stays
    // silent.
    if (!read_some(c, left < 20 ? left : 20)) {
      // The pty closed: the child is ending; reap it.
      waitpid(c.pid, &status, 0);
      c.modes_read = tcgetattr(c.master, &c.at_exit) == 0;
      close(c.master);
      c.master = -1;
      if (WIFEXITED(status)) return WEXITSTATUS(status);
      return 128 + WTERMSIG(status);
    }
  }
}

std::string make_temp_dir() {
  // A writable array, because mkdtemp replaces the X characters in place; on failure the result is
  // an empty string.
  char tmpl[] = "/tmp/tolvane-e2e-XXXXXX";
  const char* d = mkdtemp(tmpl);
  return d ? d : "";
}

}  // namespace e2e
