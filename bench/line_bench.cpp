// The caller's line as the door drives it, measured in one process: the whole door
// runtime booted as a real run (TOLVANE_COM1=fd:N on a socketpair, the sysop
// console full-screen on a pty, door_open with a remote DOOR.SYS), then
//   1. throughput: a 4 MiB text file through door_show_file (paging off), as a
//      ratio to `cat` of the same file into the same kind of socket (medians of
//      three runs of the door and five of cat; bar 0.01, goal 0.02);
//   2. echo: a caller byte to its echo in door_get_string, median over 200 keys
//      (goal < 50 us; FOSSIL < 100 us);
//   3. idle: CPU of the door waiting in door_wait_key with the caller connected
//      for 10 s (argv[1] seconds to change it; goal < 0.5% of one core).
// argv[2] sets how many times the door shows the file (3; callgrind wants 1);
// argv[3] = fossil drives the same line through the FOSSIL driver instead of the
// UART (TOLVANE_FOSSIL=1 and the port override PORT:F:1), its figures labelled
// "fossil"; an idle time of 0 skips the idle figure.
// The showing that callgrind counts is the one through counted_show, a function
// kept out of line in every build type (its name is what the counter toggles on).
// Helper threads only read and write their own ends (the caller's socket, the pty
// master); the door itself runs single-threaded on the main thread, as in a run.
// Figures only, never pass/fail: run by bench/run.sh.
#include <fcntl.h>
#include <pty.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <span>
#include <string>
#include <thread>
#include <vector>

#include "door/serial/serial.h"
#include "door/console/console.h"
#include "door/door.h"
#include "pc/boot.h"

namespace {

constexpr long FILE_BYTES = 4L << 20;
constexpr int CAT_RUNS = 5;
constexpr int DOOR_RUNS = 3;  // the most argv[2] may ask for
constexpr int ECHO_KEYS = 200;
constexpr int KEYS_PER_LINE = 100;  // door_get_string holds 127 at most
constexpr const char* END_MARK = "#END-OF-SHOW#";

uint64_t now_ns() {
  timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<uint64_t>(ts.tv_sec) * 1000000000ull + static_cast<uint64_t>(ts.tv_nsec);
}

double cpu_s(int who) {
  rusage ru{};
  getrusage(who, &ru);
  return static_cast<double>(ru.ru_utime.tv_sec + ru.ru_stime.tv_sec) +
         static_cast<double>(ru.ru_utime.tv_usec + ru.ru_stime.tv_usec) / 1e6;
}

void sleep_ms(int ms) {
  timespec t{ms / 1000, (ms % 1000) * 1000000L};
  nanosleep(&t, nullptr);
}

// A text file of ordinary lines, none of which holds the end mark.
void write_text_file(const std::string& path) {
  std::string s;
  s.reserve(static_cast<size_t>(FILE_BYTES));
  char line[96];
  for (long n = 1; static_cast<long>(s.size()) < FILE_BYTES; ++n) {
    std::snprintf(line, sizeof line, "%07ld The quick brown fox jumps over the lazy dog; pack my box.\r\n", n);
    s += line;
  }
  s.resize(static_cast<size_t>(FILE_BYTES));
  std::ofstream(path, std::ios::binary) << s;
}

// Reads fd until the end or until the mark has been seen; returns the bytes read.
long drain_until(int fd, const char* mark) {
  char buf[65536];
  long total = 0;
  std::string tail;
  const size_t mlen = mark ? std::strlen(mark) : 0;
  for (;;) {
    const ssize_t n = read(fd, buf, sizeof buf);
    if (n <= 0) return total;
    total += n;
    if (mark) {
      tail.append(buf, static_cast<size_t>(n));
      if (tail.find(mark) != std::string::npos) return total;
      if (tail.size() > mlen) tail.erase(0, tail.size() - mlen);
    }
  }
}

// `cat file` with its standard output on a fresh socketpair: seconds until the
// reader has everything.
double cat_seconds(const std::string& path) {
  int sv[2];
  if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sv) != 0) return -1;
  const uint64_t t0 = now_ns();
  const pid_t pid = fork();
  if (pid == 0) {
    dup2(sv[0], 1);
    execlp("cat", "cat", path.c_str(), static_cast<char*>(nullptr));
    _exit(127);
  }
  close(sv[0]);
  const long got = drain_until(sv[1], nullptr);
  const double secs = static_cast<double>(now_ns() - t0) / 1e9;
  close(sv[1]);
  int status = 0;
  waitpid(pid, &status, 0);
  if (got != FILE_BYTES) std::fprintf(stderr, "cat delivered %ld of %ld bytes\n", got, FILE_BYTES);
  return secs;
}

// DOOR.SYS of a remote ANSI caller on COM1 with an hour left.
const char* const DOOR_SYS_LINES[] = {
    "COM1:", "19200", "8", "1", "38400", "Y", "N", "Y", "Y", "JOHN Q PUBLIC", "SPRINGFIELD, IL",
    "555-555-1212", "555-555-1213", "SECRET", "100", "25", "12/20/26", "3600", "60", "GR", "0",
    "N", "ABCDEFG", "A", "12/31/99", "42", "Z", "12", "34", "0", "0", "0", "0", "0", "0", "0",
    "0", "0", "0", "0", "0", "0", "0", "0", "0", "0", "0", "0", "0", "0", "0", "0"};

}  // namespace

// Out of line and never cloned, so callgrind's toggle finds it whatever the
// optimiser does (door_show_file itself may be inlined into its caller).
extern "C" [[gnu::noipa]] void counted_show(const char* name) { door_show_file(name); }

int main(int argc, char** argv) {
  const double idle_seconds = argc > 1 ? std::atof(argv[1]) : 10.0;
  const int door_runs = argc > 2 ? std::clamp(std::atoi(argv[2]), 1, DOOR_RUNS) : DOOR_RUNS;
  const bool fossil = argc > 3 && std::strcmp(argv[3], "fossil") == 0;
  const char* label = fossil ? "fossil" : "line";
  char tmpl[] = "/tmp/line_bench.XXXXXX";
  if (!mkdtemp(tmpl)) return 1;
  const std::string dir = tmpl;
  if (chdir(dir.c_str()) != 0) return 1;
  {
    std::ofstream d("DOOR.SYS", std::ios::binary);
    for (const char* l : DOOR_SYS_LINES) d << l << "\r\n";
  }
  write_text_file(dir + "/BIG.TXT");

  // The caller's socket and the sysop's pty.
  int sv[2];
  if (socketpair(AF_UNIX, SOCK_STREAM, 0, sv) != 0) return 1;
  int master = -1, slave = -1;
  winsize ws{25, 80, 0, 0};
  char tty[64];
  if (openpty(&master, &slave, tty, nullptr, &ws) != 0) return 1;
  std::thread pty_drain([master] { drain_until(master, nullptr); });
  const std::string com = "fd:" + std::to_string(sv[0]);
  setenv("TOLVANE_COM1", com.c_str(), 1);
  setenv("TOLVANE_CONSOLE", tty, 1);
  setenv("TOLVANE_SPEAKER", "none", 1);
  if (fossil) {
    setenv("TOLVANE_FOSSIL", "1", 1);
  } else {
    unsetenv("TOLVANE_FOSSIL");
  }
  unsetenv("TOLVANE_CLOCK_RATE");

  pc::boot_from_environment();
  if (!pc::boot_open_console(pc::console_mode::full_screen)) return 1;
  char drop[] = "DOOR.SYS";
  char override[16];
  std::snprintf(override, sizeof override, "%s", fossil ? "PORT:F:1" : "");
  if (const int r = door_open(drop, override); r != START_OK || !port_active()) {
    std::fprintf(stderr, "door_open: %d (port %s)\n", r, port_active() ? "active" : "inactive");
    return 1;
  }
  door.page_length = 0;

  // 1. Throughput. Both sides are timed more than once and the median taken, so
  // one run caught by the machine's noise does not make the ratio: cat, which
  // takes a few milliseconds, five times; the door three times.
  double cats[CAT_RUNS];
  for (double& c : cats) c = cat_seconds(dir + "/BIG.TXT");
  std::sort(std::begin(cats), std::end(cats));
  const double cat_s = cats[CAT_RUNS / 2];
  struct door_run {
    double wall_s, cpu_s;
    long bytes;
  };
  door_run runs[DOOR_RUNS];
  for (door_run& run : std::span(runs, static_cast<size_t>(door_runs))) {
    std::atomic<bool> shown{false};
    std::atomic<long> door_bytes{0};
    std::atomic<uint64_t> seen_ns{0};
    std::thread caller([&] {
      door_bytes = drain_until(sv[1], END_MARK);
      seen_ns = now_ns();
      shown = true;
    });
    const double c0 = cpu_s(RUSAGE_THREAD);
    const uint64_t t0 = now_ns();
    counted_show("BIG.TXT");
    door_puts(END_MARK);
    // Idles until the caller has the tail. The time is the caller's, as cat's is the
    // reader's: the door may sleep on to its next tick before it looks at the flag.
    while (!shown.load()) door_inkey();
    run = {static_cast<double>(seen_ns.load() - t0) / 1e9, cpu_s(RUSAGE_THREAD) - c0, 0};
    caller.join();
    run.bytes = door_bytes.load();
  }
  std::sort(runs, runs + door_runs, [](const door_run& a, const door_run& b) { return a.wall_s < b.wall_s; });
  const door_run& door_median = runs[door_runs / 2];
  const double mb = static_cast<double>(FILE_BYTES) / 1e6;
  std::printf("%s throughput: door_show_file %.1f MB/s (%.3f CPU s per MB), cat %.1f MB/s: ratio %.4f of cat "
              "(bar 0.01, goal 0.02; medians of %d and %d runs, the door's from %.1f to %.1f MB/s; "
              "%ld bytes to the caller)\n",
              label, mb / door_median.wall_s, door_median.cpu_s / mb, mb / cat_s, cat_s / door_median.wall_s, door_runs,
              CAT_RUNS, mb / runs[door_runs - 1].wall_s, mb / runs[0].wall_s, door_median.bytes);
  std::fflush(stdout);

  // 2. Echo in the line editor: the caller's thread times each key to its echo.
  std::vector<double> us;
  us.reserve(ECHO_KEYS);
  std::thread typist([&] {
    for (int i = 1; i <= ECHO_KEYS; ++i) {
      sleep_ms(2);  // the door is back in its idle wait, as with a person typing
      char c = static_cast<char>('a' + i % 26);
      const uint64_t t = now_ns();
      if (write(sv[1], &c, 1) != 1) return;
      char e = 0;
      do {
        if (read(sv[1], &e, 1) != 1) return;
      } while (e != c);
      us.push_back(static_cast<double>(now_ns() - t) / 1000.0);
      if (i % KEYS_PER_LINE == 0 && write(sv[1], "\r", 1) != 1) return;
    }
  });
  char line[128];
  for (int l = 0; l < ECHO_KEYS / KEYS_PER_LINE && !run_end().exit_requested; ++l) door_get_string(line, 127);
  typist.join();
  std::sort(us.begin(), us.end());
  if (!us.empty())
    std::printf("%s echo: door_get_string median %.1f us, 90th %.1f us over %zu keys (goal < %s)\n", label,
                us[us.size() / 2], us[us.size() * 9 / 10], us.size(),
                fossil ? "100 us" : "50 us");
  std::fflush(stdout);

  // 3. Idle at a key wait with the caller connected; one key ends it.
  if (idle_seconds > 0) {
    std::thread waker([&] {
      sleep_ms(static_cast<int>(idle_seconds * 1000));
      const char k = 'x';
      (void)!write(sv[1], &k, 1);
    });
    const double m0 = cpu_s(RUSAGE_THREAD), p0 = cpu_s(RUSAGE_SELF);
    const uint64_t w0 = now_ns();
    door_wait_key();
    const double wall = static_cast<double>(now_ns() - w0) / 1e9;
    const double door_pct = 100.0 * (cpu_s(RUSAGE_THREAD) - m0) / wall;
    const double all_pct = 100.0 * (cpu_s(RUSAGE_SELF) - p0) / wall;
    waker.join();
    std::printf("%s idle: door_wait_key %.3f%% of one core over %.1f s with a remote caller "
                "(%.3f%% with the bench's pty reader; goal < 0.5%%)\n",
                label, door_pct, wall, all_pct);
    std::fflush(stdout);
  }

  // The caller leaves; the door closes as after a lost carrier.
  shutdown(sv[1], SHUT_RDWR);
  std::thread rest([&] { drain_until(sv[1], nullptr); });
  door_close();
  pc::boot_shutdown();
  rest.join();
  close(slave);
  close(master);
  pty_drain.join();
  std::filesystem::remove_all(dir);
  return 0;
}
