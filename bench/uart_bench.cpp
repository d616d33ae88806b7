// The UART model over a real host line (a socket pair, the caller's end read by
// a second thread): throughput of a program that polls LSR for THRE and writes
// THR, with the CPU time it costs, and the echo round trip of one key (peer
// writes a byte, the program spins on LSR for DR, reads RBR, writes it back).
// Prints MB/s, CPU seconds per MB, and the median echo in microseconds.
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <thread>
#include <vector>

#include "pc/host/line.h"
#include "pc/machine.h"
#include "pc/ports.h"
#include "pc/uart.h"

namespace {

constexpr uint16_t BASE = 0x3F8;

uint64_t now_ns() {
  timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<uint64_t>(ts.tv_sec) * 1000000000ull + static_cast<uint64_t>(ts.tv_nsec);
}

double cpu_s() {
  rusage ru;
  getrusage(RUSAGE_SELF, &ru);
  return static_cast<double>(ru.ru_utime.tv_sec + ru.ru_stime.tv_sec) +
         static_cast<double>(ru.ru_utime.tv_usec + ru.ru_stime.tv_usec) / 1e6;
}

void put(uint8_t b) {
  while (!(pc::inportb(BASE + pc::UART_LSR) & pc::UART_LSR_THRE)) {
  }
  pc::outportb(BASE + pc::UART_THR, b);
}

}  // namespace

int main(int argc, char** argv) {
  const long bytes = argc > 1 ? std::max(1L, std::atol(argv[1])) : 8L << 20;
  int sv[2];
  if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sv) != 0) return 1;
  pc::machine_boot(pc::machine_options{false, 1.0});
  pc::host::line_state line;
  pc::host::line_setting s;
  s.kind = pc::host::line_kind::fds;
  s.in_fd = s.out_fd = sv[0];
  char err[200];
  if (!pc::host::line_open(line, "TOLVANE_COM1", s, err, sizeof err)) {
    std::fprintf(stderr, "%s\n", err);
    return 1;
  }
  pc::uart_attach(1, BASE, 4, pc::uart_chip::ns16550a, pc::host::line_wire(line));
  pc::outportb(BASE + pc::UART_FCR, 0xC1);
  pc::outportb(BASE + pc::UART_MCR, 0x0B);

  std::atomic<long> got{0};
  std::thread reader([&] {
    char buf[65536];
    while (got.load() < bytes) {
      const ssize_t n = read(sv[1], buf, sizeof buf);
      if (n <= 0) break;
      got += n;
    }
  });
  const double c0 = cpu_s();
  const uint64_t t0 = now_ns();
  for (long i = 0; i < bytes; ++i) put(static_cast<uint8_t>('a' + i % 26));
  while (got.load() < bytes) (void)pc::inportb(BASE + pc::UART_LSR);  // the tail leaves on idle
  const double secs = static_cast<double>(now_ns() - t0) / 1e9;
  const double cpu = cpu_s() - c0;
  reader.join();
  const double mb = static_cast<double>(bytes) / 1e6;
  std::printf("uart throughput: %.1f MB/s, %.3f CPU s per MB (both threads)\n", mb / secs, cpu / mb);
  std::fflush(stdout);
  fcntl(sv[1], F_SETFL, fcntl(sv[1], F_GETFL) | O_NONBLOCK);

  // Echo: the peer's thread timestamps the echo as it arrives; the program
  // sleeps in the idle wait (LSR polls) until the next key.
  fcntl(sv[1], F_SETFL, fcntl(sv[1], F_GETFL) & ~O_NONBLOCK);
  std::vector<double> us;
  std::atomic<int> echoed{0};
  constexpr int KEYS = 200;
  std::thread peer([&] {
    for (int i = 0; i < KEYS; ++i) {
      timespec pause{0, 2000000};
      nanosleep(&pause, nullptr);
      const uint64_t t = now_ns();
      char c = 'k';
      if (write(sv[1], &c, 1) != 1) break;
      if (read(sv[1], &c, 1) != 1) break;
      us.push_back(static_cast<double>(now_ns() - t) / 1000.0);
      ++echoed;
    }
  });
  for (int i = 0; i < KEYS; ++i) {
    while (!(pc::inportb(BASE + pc::UART_LSR) & pc::UART_LSR_DR)) {
    }
    put(pc::inportb(BASE + pc::UART_RBR));
  }
  while (echoed.load() < KEYS) (void)pc::inportb(BASE + pc::UART_LSR);  // the last echo leaves on idle
  peer.join();
  std::sort(us.begin(), us.end());
  if (!us.empty()) std::printf("uart echo: median %.1f us over %zu keys\n", us[us.size() / 2], us.size());
  pc::uart_detach_all();
  pc::host::line_close(line);
  pc::machine_shutdown();
  return 0;
}
