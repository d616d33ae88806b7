// Fuzz target: the telnet layer (pc/host/telnet.cpp), bytes a caller's telnet
// peer sends, and the escaping of the door's output. The first byte of the input
// picks where reads are cut and how much room the encoder gets.
// Checks: decoding gives the same data however the reads are cut; it never grows
// the data; encoding fits the room, takes as much as fits and doubles each FFh;
// data without CR survives encode then decode unchanged.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "fuzz_support.h"
#include "pc/host/telnet.h"

using namespace pc::host;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0 || size > 1 << 16) return 0;
  const uint8_t control = data[0];
  const std::vector<uint8_t> in(data + 1, data + size);
  const int n = static_cast<int>(in.size());

  // Received: one read, then the same bytes in reads of 1..8 bytes.
  std::vector<uint8_t> whole = in;
  telnet_rx rx;
  const int got = telnet_decode(rx, whole.data(), n);
  FUZZ_CHECK(got >= 0 && got <= n);
  whole.resize(static_cast<size_t>(got));

  std::vector<uint8_t> split;
  telnet_rx rx2;
  const int step = 1 + control % 8;
  for (int at = 0; at < n; at += step) {
    const int len = n - at < step ? n - at : step;
    std::vector<uint8_t> chunk(in.begin() + at, in.begin() + at + len);
    const int k = telnet_decode(rx2, chunk.data(), len);
    FUZZ_CHECK(k >= 0 && k <= len);
    split.insert(split.end(), chunk.begin(), chunk.begin() + k);
  }
  FUZZ_CHECK(split == whole);

  // Sent: encoding into a room the control byte picks (exactly that size).
  const int room = control >> 3 ? (control >> 3) * 3 : 2 * n;
  uint8_t* out = static_cast<uint8_t*>(std::malloc(room ? room : 1));
  int taken = -1;
  const int used = telnet_encode(in.data(), n, out, room, taken);
  FUZZ_CHECK(taken >= 0 && taken <= n && used >= 0 && used <= room);
  int iacs = 0;
  for (int i = 0; i < taken; ++i) iacs += in[i] == TELNET_IAC;
  FUZZ_CHECK(used == taken + iacs);
  if (taken < n) FUZZ_CHECK(used + (in[taken] == TELNET_IAC ? 2 : 1) > room);

  // Round trip, for data the CR rule leaves alone.
  if (taken == n && std::find(in.begin(), in.end(), '\r') == in.end()) {
    telnet_rx rx3;
    const int back = telnet_decode(rx3, out, used);
    FUZZ_CHECK(back == n && std::equal(in.begin(), in.end(), out));
  }
  std::free(out);
  return 0;
}
