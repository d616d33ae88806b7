// The attach protocol's frame table, parser and encoder. Who calls: the door's
// console socket (pc/console_socket.cpp), tolvane-console, the tests and the
// fuzz target. The parser holds at most one frame; it never allocates.
#include "pc/host/attach.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

namespace pc::host {
namespace {

// One row per frame type: which side's parser accepts it, and the inclusive limits of its payload
// length in bytes.
struct frame_rule {
  attach_type type;
  attach_side read_by;
  uint16_t min, max;
};

constexpr frame_rule RULES[] = {
    {attach_type::attach, attach_side::door, 1, 1},
    {attach_type::query, attach_side::door, 0, 1},
    {attach_type::input, attach_side::door, 1, ATTACH_INPUT_MAX},
    {attach_type::size, attach_side::door, 4, 4},
    {attach_type::screen, attach_side::client, ATTACH_SCREEN_BYTES, ATTACH_SCREEN_BYTES},
    {attach_type::bell, attach_side::client, 0, 0},
    {attach_type::program, attach_side::client, 1, ATTACH_PAYLOAD_MAX},
    {attach_type::mode, attach_side::client, 1, 1},
    {attach_type::status, attach_side::client, 3, ATTACH_STATUS_MAX},
    {attach_type::bye, attach_side::client, 0, 128},
};

// Null covers both an unknown type and a known one arriving at the wrong side, so a door that is
// sent a bell frame rejects it like garbage.
const frame_rule* rule_of(attach_side side, uint8_t type) {
  for (const frame_rule& r : RULES) {
    if (static_cast<uint8_t>(r.type) == type && r.read_by == side) return &r;
  }
  return nullptr;
}

}  // namespace

// Also the only way out of the failed state; old bytes in buf need no clearing because have = 0
// makes them unused.
void attach_reset(attach_parser& p, attach_side side) {
  p.side = side;
  p.failed = false;
  p.have = 0;
}

bool attach_valid(attach_side side, attach_type type, size_t n) {
  const frame_rule* r = rule_of(side, static_cast<uint8_t>(type));
  return r && n >= r->min && n <= r->max;
}

// Input may be cut anywhere: have counts the header and payload bytes held so far, and the next
// call resumes from it. After a bad header the start of the next frame is unknown, so each later
// call returns false until attach_reset.
bool attach_feed(attach_parser& p, const uint8_t* data, size_t n, attach_sink sink, void* ctx) {
  if (p.failed) return false;
  while (n > 0) {
    if (p.have < ATTACH_HEADER) {
      const size_t take = ATTACH_HEADER - p.have < n ? ATTACH_HEADER - p.have : n;
      std::memcpy(p.buf + p.have, data, take);
      p.have += take;
      data += take;
      n -= take;
      if (p.have < ATTACH_HEADER) return true;
      // The header is checked before any payload is held.
      const size_t len = static_cast<size_t>(p.buf[1]) << 8 | p.buf[2];
      if (!attach_valid(p.side, static_cast<attach_type>(p.buf[0]), len)) {
        p.failed = true;
        return false;
      }
    }
    // Worked out again because this call may resume a frame whose header came earlier. Length
    // bytes 01h 04h give 260. With length 0, want is 0 and the frame is delivered in this same
    // pass, even if the header used up the input.
    const size_t len = static_cast<size_t>(p.buf[1]) << 8 | p.buf[2];
    const size_t want = ATTACH_HEADER + len - p.have;
    const size_t take = want < n ? want : n;
    std::memcpy(p.buf + p.have, data, take);
    p.have += take;
    data += take;
    n -= take;
    if (p.have == ATTACH_HEADER + len) {
      p.have = 0;
      // The payload points into p.buf and the next frame overwrites it, so a sink must copy what
      // it keeps.
      if (sink) sink(ctx, static_cast<attach_type>(p.buf[0]), p.buf + ATTACH_HEADER, len);
    }
  }
  return true;
}

// Does not consult the rule table; the length field has 16 bits, so n must not exceed 65535.
void attach_put(std::string& out, attach_type type, const void* payload, size_t n) {
  out += static_cast<char>(type);
  out += static_cast<char>(n >> 8 & 0xFF);
  out += static_cast<char>(n & 0xFF);
  if (n) out.append(static_cast<const char*>(payload), n);
}

// Texts are cut to their share of the frame: a status is never refused for a long summary.
void attach_put_status(std::string& out, int version, const attach_status& st) {
  constexpr size_t NODE = 16, CALLER = 64, REASON = 128, SUMMARY = 256;
  auto text = [](std::string& p, const std::string& s, size_t max) {
    // NUL separates the fields, so a text ends at its first NUL; npos, when there is none, loses
    // to the other limits in min.
    const size_t end = s.find('\0');
    p.append(s, 0, std::min({s.size(), end, max}));
  };
  std::string p;
  text(p, st.node, NODE);
  p += '\0';
  text(p, st.caller, CALLER);
  p += '\0';
  p += static_cast<char>(st.ringing ? 1 : 0);
  // Version 1 ends after the ringing byte; the NUL added here tells the reader that more follows.
  if (version >= 2) {
    p += '\0';
    text(p, st.reason, REASON);
    p += '\0';
    text(p, st.summary, SUMMARY);
    p += '\0';
    char secs[24];
    std::snprintf(secs, sizeof secs, "%ld", st.seconds < 0 ? 0L : st.seconds);
    p += secs;
  }
  attach_put(out, attach_type::status, p.data(), p.size());
}

// Fills a local copy, so st is untouched when the payload is refused.
bool attach_read_status(const uint8_t* p, size_t n, attach_status& st) {
  const char* s = reinterpret_cast<const char*>(p);
  const char* end = s + n;
  // Up to the next NUL, which must be there.
  auto field = [&](const char*& at, std::string& out) {
    const void* z = std::memchr(at, 0, static_cast<size_t>(end - at));
    if (!z) return false;
    out.assign(at, static_cast<const char*>(z) - at);
    at = static_cast<const char*>(z) + 1;
    return true;
  };
  const char* at = s;
  attach_status r;
  if (!field(at, r.node) || !field(at, r.caller) || at == end || static_cast<uint8_t>(*at) > 1) return false;
  r.ringing = *at++ == 1;
  if (at == end) {
    r.version = 1;
    st = r;
    return true;
  }
  if (*at++ != 0 || !field(at, r.reason) || !field(at, r.summary)) return false;
  // At least one digit is needed, and 18 digits still fit a signed 64-bit number.
  if (at == end || end - at > 18) return false;
  r.seconds = 0;
  for (; at < end; ++at) {
    if (*at < '0' || *at > '9') return false;
    r.seconds = r.seconds * 10 + (*at - '0');
  }
  r.version = 2;
  st = r;
  return true;
}

}  // namespace pc::host
