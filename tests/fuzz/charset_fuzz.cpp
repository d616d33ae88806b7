// Fuzz target: the caller's character set (pc/host/charset.cpp), bytes a UTF-8
// caller sends and bytes the door sends to one. The first byte of the input picks
// where reads are cut and how much room the encoder gets.
// Checks: decoding gives the same bytes however the reads are cut, and a read of n
// bytes gives at most n + CHARSET_DECODE_EXTRA; encoding gives the same bytes
// however the writes are cut, never an FFh or FEh (telnet's commands), and a room
// too small takes whole door bytes only: what it gives is the start of the whole.
// The probe's report filter: whatever the reads, the same bytes pass, at most n +
// CPR_SCAN_EXTRA a read, and what passes is the input with at most one report out.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "fuzz_support.h"
#include "pc/host/charset.h"
#include "pc/host/charset_probe.h"

using namespace pc::host;

namespace {

std::vector<uint8_t> encode_all(const std::vector<uint8_t>& in, int step) {
  charset_tx s;
  std::vector<uint8_t> out;
  const int n = static_cast<int>(in.size());
  for (int at = 0; at < n; at += step) {
    const int len = n - at < step ? n - at : step;
    uint8_t buf[8 * 4];
    int taken = 0;
    const int used = charset_encode(s, in.data() + at, len, buf, sizeof buf, taken);
    FUZZ_CHECK(taken == len && used <= len * 4);
    out.insert(out.end(), buf, buf + used);
  }
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0 || size > 1 << 16) return 0;
  const uint8_t control = data[0];
  const std::vector<uint8_t> in(data + 1, data + size);
  const int n = static_cast<int>(in.size());
  const int step = 1 + control % 8;

  // Received: one read, then reads of `step` bytes.
  std::vector<uint8_t> whole(in.size() + CHARSET_DECODE_EXTRA);
  charset_rx rx;
  const int got = charset_decode(rx, in.data(), n, whole.data());
  FUZZ_CHECK(got >= 0 && got <= n + CHARSET_DECODE_EXTRA);
  whole.resize(static_cast<size_t>(got));
  std::vector<uint8_t> split;
  charset_rx rx2;
  for (int at = 0; at < n; at += step) {
    const int len = n - at < step ? n - at : step;
    uint8_t buf[8 + CHARSET_DECODE_EXTRA];
    const int k = charset_decode(rx2, in.data() + at, len, buf);
    FUZZ_CHECK(k >= 0 && k <= len + CHARSET_DECODE_EXTRA);
    split.insert(split.end(), buf, buf + k);
  }
  FUZZ_CHECK(split == whole);

  // Sent: whole, in writes of `step` bytes, and into a room the control byte picks.
  const std::vector<uint8_t> sent = encode_all(in, 8);
  FUZZ_CHECK(encode_all(in, step) == sent);
  for (const uint8_t b : sent) FUZZ_CHECK(b != 0xFF && b != 0xFE);
  const int room = control >> 3;
  std::vector<uint8_t> part(static_cast<size_t>(room) + 1);
  charset_tx tx;
  int taken = -1;
  const int used = charset_encode(tx, in.data(), n, part.data(), room, taken);
  FUZZ_CHECK(taken >= 0 && taken <= n && used >= 0 && used <= room);
  FUZZ_CHECK(static_cast<size_t>(used) <= sent.size());
  for (int i = 0; i < used; ++i) FUZZ_CHECK(part[static_cast<size_t>(i)] == sent[static_cast<size_t>(i)]);
  if (taken < n) FUZZ_CHECK(used + 1 > room || used + CHARSET_UTF8_MAX > room || in[taken] == 'J');

  // Received while the probe waits: the report taken out, the rest in order.
  std::vector<uint8_t> passed[2];
  int columns[2] = {0, 0};
  for (int pass = 0; pass < 2; ++pass) {
    cpr_scan cs;
    const int cut = pass == 0 ? (n > 0 ? n : 1) : step;
    for (int at = 0; at <= n; at += cut) {
      const int len = at >= n ? 0 : (n - at < cut ? n - at : cut);
      std::vector<uint8_t> buf(static_cast<size_t>(len) + CPR_SCAN_EXTRA);
      int column = 0;
      const int k = cpr_take(cs, in.data() + at, len, buf.data(), at + len < n, column);
      FUZZ_CHECK(k >= 0 && k <= len + CPR_SCAN_EXTRA);
      if (column) columns[pass] = column;
      passed[pass].insert(passed[pass].end(), buf.begin(), buf.begin() + k);
      if (len == 0) break;
    }
  }
  FUZZ_CHECK(passed[0] == passed[1] && columns[0] == columns[1]);
  FUZZ_CHECK(passed[0].size() <= in.size() && in.size() - passed[0].size() <= CPR_MAX);
  FUZZ_CHECK((columns[0] != 0) == (passed[0].size() != in.size()));
  return 0;
}
