// Wake-up latency: a program waits for a key in int 16h/00h (the idle wait); a
// second thread writes one byte to a pipe that the machine watches as an idle
// source, whose ready hook turns it into a key. Prints the median time from the
// write to the program holding the key, over 200 trials (argv[1] to change it),
// in microseconds (goal < 50 us). The writer waits 2 ms before each byte, so the
// program is really asleep in poll(2) when the byte comes.
#include <fcntl.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <thread>
#include <vector>

#include "pc/cpu.h"
#include "pc/idle.h"
#include "pc/keyboard.h"
#include "pc/machine.h"
#include "pc/regs.h"

namespace {

int key_pipe[2];   // writer -> machine: the watched descriptor
int go_pipe[2];    // machine -> writer: ready for the next trial
std::atomic<uint64_t> sent_ns{0};

uint64_t now_ns() {
  timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<uint64_t>(ts.tv_sec) * 1000000000ull + static_cast<uint64_t>(ts.tv_nsec);
}

int key_fds(void*, pollfd* out, int max) {
  if (max < 1) return 0;
  out[0] = pollfd{key_pipe[0], POLLIN, 0};
  return 1;
}

void key_ready(void*, const pollfd* fds, int n) {
  if (n < 1 || !(fds[0].revents & POLLIN)) return;
  char c;
  while (read(key_pipe[0], &c, 1) == 1) pc::kbd_push(pc::KEY_ENTER);
}

void writer(int trials) {
  for (int i = 0; i < trials; ++i) {
    char c;
    if (read(go_pipe[0], &c, 1) != 1) return;
    timespec pause{0, 2000000};
    nanosleep(&pause, nullptr);
    sent_ns.store(now_ns());
    if (write(key_pipe[1], "k", 1) != 1) return;
  }
}

}  // namespace

int main(int argc, char** argv) {
  const int trials = argc > 1 ? std::max(1, std::atoi(argv[1])) : 200;
  if (pipe2(key_pipe, O_CLOEXEC | O_NONBLOCK) != 0 || pipe2(go_pipe, O_CLOEXEC) != 0) return 1;
  pc::machine_boot(pc::machine_options{false, 1.0});
  pc::idle_add(pc::idle_source{key_fds, nullptr, key_ready, nullptr, nullptr, nullptr, nullptr});
  std::thread w(writer, trials);
  std::vector<double> us;
  us.reserve(static_cast<size_t>(trials));
  for (int i = 0; i < trials; ++i) {
    if (write(go_pipe[1], "g", 1) != 1) break;
    pc::regs r{};
    r.ah = 0x00;
    pc::int86(0x16, r);  // waits in the idle wait until the key is there
    us.push_back(static_cast<double>(now_ns() - sent_ns.load()) / 1000.0);
  }
  w.join();
  pc::machine_shutdown();
  std::sort(us.begin(), us.end());
  const double median = us[us.size() / 2];
  const double p90 = us[us.size() * 9 / 10];
  std::printf("wake-up: median %.1f us, 90th percentile %.1f us over %zu trials (goal < 50 us)\n", median, p90,
              us.size());
  return 0;
}
