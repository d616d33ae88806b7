// The 15-bit generator: the classic linear congruential step of DOS C runtimes.
#include "pc/random.h"

#include "pc/dos.h"

namespace pc {
namespace {
uint32_t seed_state = 1;
}

int rand() {
  seed_state = seed_state * 1103515245u + 12345u;
  return static_cast<int>((seed_state >> 16) & 0x7FFF);
}

int random(int n) {
  if (n <= 0) return 0;
  return static_cast<int>((static_cast<int64_t>(rand()) * n) / 32768);
}

void srand(unsigned seed) { seed_state = seed; }

void randomize() {
  int h, m, s, hs;
  dos_get_time(h, m, s, hs);
  int y, mo, d;
  dos_get_date(y, mo, d);
  // The seconds count of today's date overflows an int; it only has to differ per second.
  const uint64_t days = (static_cast<uint64_t>(y) * 12 + static_cast<uint64_t>(mo)) * 31 + static_cast<uint64_t>(d);
  srand(static_cast<unsigned>((days * 24 + static_cast<uint64_t>(h)) * 3600 + static_cast<uint64_t>(m) * 60 +
                              static_cast<uint64_t>(s)));
}

}  // namespace pc
