// Fuzz target: the attach protocol's parser (pc/host/attach.cpp), bytes a client
// or a door sends on a console socket. The first byte picks the side and how the
// rest is cut into reads. Checks: the frames do not depend on where the reads
// are cut; every frame delivered is one the side accepts; the frames re-encoded
// are the input's own first bytes; a failure is final; a STATUS of either layout
// reads back the same once encoded again.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "fuzz_support.h"
#include "pc/host/attach.h"

using namespace pc::host;

namespace {

struct ctx {
  attach_side side;
  std::string encoded;
  size_t frames;
};

void collect(void* c, attach_type t, const uint8_t* p, size_t n) {
  auto& x = *static_cast<ctx*>(c);
  FUZZ_CHECK(attach_valid(x.side, t, n));
  attach_put(x.encoded, t, p, n);
  ++x.frames;
  // A status read in either layout encodes to one that reads back the same way.
  attach_status st, again;
  if (t == attach_type::status && attach_read_status(p, n, st)) {
    std::string f;
    attach_put_status(f, st.version, st);
    FUZZ_CHECK(f.size() > ATTACH_HEADER);
    const auto* b = reinterpret_cast<const uint8_t*>(f.data());
    FUZZ_CHECK(attach_read_status(b + ATTACH_HEADER, f.size() - ATTACH_HEADER, again));
    FUZZ_CHECK(again.version == st.version && again.ringing == st.ringing && again.seconds == st.seconds);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const uint8_t control = data[0];
  const uint8_t* bytes = data + 1;
  const size_t n = size - 1;
  const attach_side side = control & 1 ? attach_side::client : attach_side::door;

  attach_parser p;
  attach_reset(p, side);
  ctx whole{side, {}, 0};
  const bool ok = attach_feed(p, bytes, n, collect, &whole);
  FUZZ_CHECK(ok == !p.failed);
  FUZZ_CHECK(whole.encoded.size() <= n);
  FUZZ_CHECK(whole.encoded == std::string(reinterpret_cast<const char*>(bytes), whole.encoded.size()));
  if (!ok) FUZZ_CHECK(!attach_feed(p, bytes, n, collect, &whole));

  attach_reset(p, side);
  ctx split{side, {}, 0};
  uint32_t s = control;
  bool split_ok = true;
  for (size_t at = 0; at < n && split_ok;) {
    s = s * 1103515245u + 12345u;
    size_t len = 1 + (s >> 16) % 64;
    if (len > n - at) len = n - at;
    split_ok = attach_feed(p, bytes + at, len, collect, &split);
    at += len;
  }
  FUZZ_CHECK(split_ok == ok);
  FUZZ_CHECK(split.encoded == whole.encoded);
  return 0;
}
