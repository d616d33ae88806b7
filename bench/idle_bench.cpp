// Idle cost: a program that waits for a key by polling int 16h/01h, as the door's
// input loops do, for 10 s of host time (argv[1] seconds to change it), with no
// key coming. Prints the CPU it used as a percentage of one core (goal < 0.5%).
// Needs only the core of the virtual PC: the clock, the idle wait, the keyboard.
#include <sys/resource.h>

#include <cstdio>
#include <cstdlib>

#include "pc/clock.h"
#include "pc/cpu.h"
#include "pc/machine.h"
#include "pc/regs.h"

namespace {

double cpu_seconds() {
  rusage ru{};
  getrusage(RUSAGE_SELF, &ru);
  return static_cast<double>(ru.ru_utime.tv_sec + ru.ru_stime.tv_sec) +
         static_cast<double>(ru.ru_utime.tv_usec + ru.ru_stime.tv_usec) / 1e6;
}

}  // namespace

int main(int argc, char** argv) {
  const double seconds = argc > 1 ? std::atof(argv[1]) : 10.0;
  pc::machine_boot(pc::machine_options{false, 1.0});
  const double cpu0 = cpu_seconds();
  const uint64_t start = pc::machine_ns();
  const uint64_t end = start + static_cast<uint64_t>(seconds * 1e9);
  long polls = 0;
  while (pc::machine_ns() < end) {
    pc::regs r{};
    r.ah = 0x01;
    pc::int86(0x16, r);
    ++polls;
  }
  const double wall = static_cast<double>(pc::machine_ns() - start) / 1e9;
  const double pct = 100.0 * (cpu_seconds() - cpu0) / wall;
  std::printf("idle: %.3f%% of one core waiting %.1f s for a key (%ld polls; goal < 0.5%%)\n", pct, wall, polls);
  pc::machine_shutdown();
  return 0;
}
