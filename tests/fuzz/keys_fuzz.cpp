// Fuzz target: the key decoder (pc/host/keys.cpp), bytes typed on the sysop's
// terminal. The first byte of the input picks how the rest is cut into reads.
// Checks: the keys do not depend on where the reads are cut (while no time passes);
// no key word is 0; output stays in proportion to input; the deadline is either
// none or one timeout after the last read, and an expiry leaves nothing pending.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "fuzz_support.h"
#include "pc/host/keys.h"

using namespace pc::host;

namespace {

void collect(void* ctx, uint16_t key) {
  FUZZ_CHECK(key != 0);
  static_cast<std::vector<uint16_t>*>(ctx)->push_back(key);
}

// Read sizes 1..16 from a small generator seeded by the control byte.
struct cutter {
  uint32_t s;
  size_t next(size_t left) {
    s = s * 1103515245u + 12345u;
    const size_t n = 1 + (s >> 16) % 16;
    return n < left ? n : left;
  }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const uint8_t control = data[0];
  const uint8_t* bytes = data + 1;
  const size_t n = size - 1;

  key_decoder d;
  std::vector<uint16_t> whole, split, timed;

  // One read, no time passing.
  keys_reset(d);
  keys_feed(d, bytes, n, 0, collect, &whole);
  FUZZ_CHECK(whole.size() <= 2 * n);

  // The same bytes in many reads, no time passing: the same keys.
  keys_reset(d);
  cutter c{control};
  for (size_t at = 0; at < n;) {
    const size_t len = c.next(n - at);
    keys_feed(d, bytes + at, len, 0, collect, &split);
    at += len;
  }
  FUZZ_CHECK(split == whole);

  // Reads with pauses: some longer than the lone-ESC timeout, so prefixes expire.
  keys_reset(d);
  c = cutter{control};
  uint64_t now = 1'000'000;
  for (size_t at = 0; at < n;) {
    const size_t len = c.next(n - at);
    keys_feed(d, bytes + at, len, now, collect, &timed);
    const uint64_t deadline = keys_deadline(d);
    FUZZ_CHECK(deadline == KEYS_NO_DEADLINE || deadline == now + KEYS_ESC_TIMEOUT_NS);
    at += len;
    now += (c.s >> 8) & 1 ? KEYS_ESC_TIMEOUT_NS : KEYS_ESC_TIMEOUT_NS / 4;
    if (deadline != KEYS_NO_DEADLINE && now >= deadline) {
      keys_expire(d, now, collect, &timed);
      FUZZ_CHECK(keys_deadline(d) == KEYS_NO_DEADLINE);
    }
  }
  keys_expire(d, UINT64_MAX - 1, collect, &timed);
  FUZZ_CHECK(keys_deadline(d) == KEYS_NO_DEADLINE);
  FUZZ_CHECK(timed.size() <= 2 * n + 2);
  return 0;
}
