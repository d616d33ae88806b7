// Idle cost of the real door: the built tolvane started as a BBS starts it (its
// caller on a socketpair named by TOLVANE_COM1=fd:3, the sysop on a pty of 80x25,
// a remote DOOR.SYS), left waiting at the page menu for 10 s (argv[1] seconds to
// change it). Prints its CPU over that time from /proc/PID/stat (the whole process)
// and /proc/PID/schedstat (the main thread, in ns) as a percentage of one core;
// goal < 0.5%. When the menu does not appear within 5 s it says so and prints no
// figure. Before that it prints how soon the caller saw the door's first byte and
// the menu after the start (goal: the first byte within 15 ms). The caller then
// hangs up and the door is left to end on its own.
#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace {

constexpr const char* MENU_TEXT = "Please select the reason for this page:";

uint64_t now_ns() {
  timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<uint64_t>(ts.tv_sec) * 1000000000ull + static_cast<uint64_t>(ts.tv_nsec);
}

// utime + stime of the process, in seconds.
double stat_cpu_s(pid_t pid) {
  std::ifstream f("/proc/" + std::to_string(pid) + "/stat");
  std::string s((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
  const size_t close = s.rfind(')');
  if (close == std::string::npos) return -1;
  std::vector<std::string> fields;
  size_t p = close + 2;
  while (p < s.size()) {
    const size_t e = s.find(' ', p);
    fields.push_back(s.substr(p, e - p));
    if (e == std::string::npos) break;
    p = e + 1;
  }
  if (fields.size() < 13) return -1;
  // After the name: state is field 3, utime 14 and stime 15 (1-based in proc(5)).
  const double ticks = std::atof(fields[11].c_str()) + std::atof(fields[12].c_str());
  return ticks / static_cast<double>(sysconf(_SC_CLK_TCK));
}

// Time the main thread has run, in ns.
double sched_ns(pid_t pid) {
  std::ifstream f("/proc/" + std::to_string(pid) + "/schedstat");
  double ns = -1;
  f >> ns;
  return ns;
}

// Reads whatever the door has written on both ends; the caller's text is kept.
// Returns false when the door has closed both.
bool pump(int pty, int line, std::string& caller, int timeout_ms) {
  pollfd fds[2] = {{pty, POLLIN, 0}, {line, POLLIN, 0}};
  if (poll(fds, 2, timeout_ms) <= 0) return true;
  char buf[4096];
  bool open = false;
  if (fds[0].revents) {
    open |= read(pty, buf, sizeof buf) > 0;
  } else {
    open = true;
  }
  if (fds[1].revents) {
    const ssize_t n = read(line, buf, sizeof buf);
    if (n > 0) caller.append(buf, static_cast<size_t>(n));
    open |= n > 0;
  }
  return open;
}

void write_lines(const std::string& path, const std::vector<std::string>& lines) {
  std::ofstream f(path, std::ios::binary);
  for (const auto& l : lines) f << l << "\r\n";
}

}  // namespace

int main(int argc, char** argv) {
  const double seconds = argc > 1 ? std::atof(argv[1]) : 10.0;
  const std::string exe = std::string(TOLVANE_BINARY_DIR) + "/app/tolvane";
  char tmpl[] = "/tmp/tolvane_idle.XXXXXX";
  if (!mkdtemp(tmpl)) return 1;
  const std::string dir = tmpl;
  std::vector<std::string> door_sys = {
      "COM1:", "19200", "8", "1", "38400", "Y", "N", "Y", "Y", "JOHN Q PUBLIC", "SPRINGFIELD, IL",
      "555-555-1212", "555-555-1213", "SECRET", "100", "25", "12/20/26", "3600", "60", "GR", "23",
      "N", "ABCDEFG", "A", "12/31/99", "42", "Z", "12", "34"};
  door_sys.resize(52, "0");
  write_lines(dir + "/DOOR.SYS", door_sys);
  write_lines(dir + "/tolvane.cfg", {"DOOR.SYS", "KELDMOOR BBS", "THE SYSOP", "", "PAGE.LOG", "1", "SPLIT",
                                     "BELL,1", "NOBELL", "", "", "", "", "Hello *USER*", "Goodbye *USER*", ""});

  int sv[2];
  if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sv) != 0) return 1;
  int master = -1, slave = -1;
  winsize ws{25, 80, 0, 0};
  if (openpty(&master, &slave, nullptr, nullptr, &ws) != 0) return 1;
  fcntl(master, F_SETFD, FD_CLOEXEC);
  signal(SIGPIPE, SIG_IGN);

  const uint64_t started = now_ns();
  const pid_t pid = fork();
  if (pid == 0) {
    setsid();
    ioctl(slave, TIOCSCTTY, 0);
    dup2(slave, 0);
    dup2(slave, 1);
    dup2(slave, 2);
    dup2(sv[1], 3);  // dup2 clears close-on-exec
    if (chdir(dir.c_str()) != 0) _exit(126);
    setenv("TOLVANE_COM1", "fd:3", 1);
    setenv("TOLVANE_SPEAKER", "none", 1);
    setenv("TERM", "xterm", 1);
    unsetenv("TOLVANE_CLOCK_RATE");
    unsetenv("TOLVANE_CONSOLE");
    unsetenv("TOLVANE_FOSSIL");
    execl(exe.c_str(), exe.c_str(), "tolvane.cfg", static_cast<char*>(nullptr));
    _exit(127);
  }
  close(slave);
  close(sv[1]);
  const int line = sv[0];

  std::string caller;
  const uint64_t give_up = now_ns() + 5000000000ull;
  uint64_t first_byte = 0;
  while (caller.find(MENU_TEXT) == std::string::npos && now_ns() < give_up && pump(master, line, caller, 100)) {
    if (!first_byte && !caller.empty()) first_byte = now_ns();
  }
  if (caller.find(MENU_TEXT) != std::string::npos) {
    std::printf("tolvane start: the caller's first byte %.1f ms after the start, the page menu at %.1f ms "
                "(goal: first byte < 15 ms)\n",
                static_cast<double>(first_byte - started) / 1e6, static_cast<double>(now_ns() - started) / 1e6);
  }
  if (caller.find(MENU_TEXT) == std::string::npos) {
    std::printf("tolvane idle: no figure, the page menu did not appear within 5 s\n");
  } else {
    const double c0 = stat_cpu_s(pid), s0 = sched_ns(pid);
    const uint64_t t0 = now_ns(), end = t0 + static_cast<uint64_t>(seconds * 1e9);
    for (uint64_t t = t0; t < end; t = now_ns()) pump(master, line, caller, static_cast<int>((end - t) / 1000000 + 1));
    const double wall = static_cast<double>(now_ns() - t0) / 1e9;
    const double pct = 100.0 * (stat_cpu_s(pid) - c0) / wall;
    const double main_pct = 100.0 * (sched_ns(pid) - s0) / 1e9 / wall;
    std::printf("tolvane idle: %.3f%% of one core at the page menu over %.1f s with a remote caller "
                "(main thread %.3f%%; goal < 0.5%%)\n",
                pct, wall, main_pct);
  }
  std::fflush(stdout);

  // The caller hangs up; the door ends through its carrier watch.
  close(line);
  int status = 0;
  const uint64_t stop = now_ns() + 10000000000ull;
  while (waitpid(pid, &status, WNOHANG) == 0) {
    if (now_ns() > stop) {
      kill(pid, SIGKILL);
      waitpid(pid, &status, 0);
      break;
    }
    pollfd p{master, POLLIN, 0};
    if (poll(&p, 1, 50) > 0) {
      char buf[4096];
      if (read(master, buf, sizeof buf) <= 0) {
        pollfd none{-1, 0, 0};
        poll(&none, 1, 50);  // the pty is gone before the exit: wait for it
      }
    }
  }
  close(master);
  std::filesystem::remove_all(dir);
  return 0;
}
