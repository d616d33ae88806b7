// Fuzz target: the telnet layer (pc/host/telnet.cpp), bytes a caller's telnet
// peer sends, and the escaping of the door's output. The first byte of the input
// picks where reads are cut and how much room the encoder gets.
// Checks: decoding gives the same data and the same answers however the reads are
// cut; it never grows the data; the answers of a read fit n + TELNET_REPLY_CARRY,
// are whole IAC verb option triples, and agree only to what the door does;
// encoding fits the room, takes as much as fits and doubles each FFh; data without
// CR survives encode then decode unchanged.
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

  // Received: one read, then the same bytes in reads of 1..8 bytes, each after the
  // door's offer.
  std::vector<uint8_t> whole = in;
  std::vector<uint8_t> answers(static_cast<size_t>(n) + TELNET_REPLY_CARRY);
  static telnet_state rx, rx2;  // 1 KB each: not on the stack of every input
  rx = telnet_state{};
  rx2 = telnet_state{};
  uint8_t offer[TELNET_START_MAX];
  telnet_start(rx, offer, sizeof offer);
  telnet_start(rx2, offer, sizeof offer);
  telnet_reply reply{answers.data(), static_cast<int>(answers.size())};
  const int got = telnet_decode(rx, whole.data(), n, reply);
  FUZZ_CHECK(got >= 0 && got <= n);
  whole.resize(static_cast<size_t>(got));
  answers.resize(static_cast<size_t>(reply.len));
  FUZZ_CHECK(answers.size() % 3 == 0);
  for (size_t i = 0; i < answers.size(); i += 3) {
    const uint8_t verb = answers[i + 1], opt = answers[i + 2];
    FUZZ_CHECK(answers[i] == TELNET_IAC && verb >= TELNET_WILL && verb <= TELNET_DONT);
    if (verb == TELNET_WILL) FUZZ_CHECK(opt == TELOPT_BINARY || opt == TELOPT_ECHO || opt == TELOPT_SGA);
    if (verb == TELNET_DO) FUZZ_CHECK(opt == TELOPT_BINARY || opt == TELOPT_SGA);
  }

  std::vector<uint8_t> split, split_answers;
  const int step = 1 + control % 8;
  for (int at = 0; at < n; at += step) {
    const int len = n - at < step ? n - at : step;
    std::vector<uint8_t> chunk(in.begin() + at, in.begin() + at + len);
    uint8_t ans[8 + TELNET_REPLY_CARRY];
    telnet_reply r{ans, len + TELNET_REPLY_CARRY};  // exactly the room the contract asks
    const int k = telnet_decode(rx2, chunk.data(), len, r);
    FUZZ_CHECK(k >= 0 && k <= len && r.len <= len + TELNET_REPLY_CARRY);
    split.insert(split.end(), chunk.begin(), chunk.begin() + k);
    split_answers.insert(split_answers.end(), ans, ans + r.len);
  }
  FUZZ_CHECK(split == whole);
  FUZZ_CHECK(split_answers == answers);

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
    static telnet_state rx3;
    rx3 = telnet_state{};
    uint8_t none[1];
    telnet_reply ignored{none, 0};
    const int back = telnet_decode(rx3, out, used, ignored);
    FUZZ_CHECK(back == n && std::equal(in.begin(), in.end(), out));
  }
  std::free(out);
  return 0;
}
