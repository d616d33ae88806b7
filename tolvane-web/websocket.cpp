// WebSocket handshake key, client frame parser, server frame encoder.
#include "tolvane-web/websocket.h"

#include <cstring>

namespace web {
namespace {

// Carries the server's side of the WebSocket protocol between raw bytes and messages. The
// handshake answer is a SHA-1 digest of the client's key and this fixed string, in base64.
// Incoming bytes gather in the parser's frame buffer until a frame is complete; it is then
// unmasked and either handed to the sink at once, if a control frame, or added to the message,
// which goes to the sink at its final fragment. The parser keeps its state between calls, and once
// an error is set it takes no more input. Outgoing frames are appended to the caller's buffer,
// unmasked and never fragmented.
constexpr char WS_GUID[] = "258EAFA5-E914-47DA-95CA-C5AB0DC85B11";
constexpr uint8_t FIN = 0x80;
constexpr uint8_t MASKED = 0x80;
// The frame header with the longest length form and the mask.
constexpr size_t HEADER_MAX = 2 + 8 + 4;

// n must lie between 1 and 31: a shift by 32 would be undefined.
uint32_t rol(uint32_t v, int n) { return v << n | v >> (32 - n); }

// SHA-1 (RFC 3174) of a short input: the handshake's only use.
void sha1(const std::string& in, uint8_t out[20]) {
  uint32_t h[5] = {0x67452301, 0xEFCDAB89, 0x98BADCFE, 0x10325476, 0xC3D2E1F0};
  std::string m = in;
  const uint64_t bits = static_cast<uint64_t>(in.size()) * 8;
  // Padding leaves 8 bytes of the last block for the bit length. A 24-character key plus the 36 of
  // WS_GUID makes 60 bytes, 61 with this marker; that is past 56, so zeros run to 120 and the
  // length ends a second block at 128.
  m += static_cast<char>(0x80);
  while (m.size() % 64 != 56) m += '\0';
  for (int i = 7; i >= 0; --i) m += static_cast<char>(bits >> (8 * i));
  for (size_t at = 0; at < m.size(); at += 64) {
    uint32_t w[80];
    for (int i = 0; i < 16; ++i) {
      const auto* b = reinterpret_cast<const uint8_t*>(m.data() + at + 4 * i);
      // Words are big-endian, put together bytewise so that the host's byte order does not matter.
      w[i] = uint32_t(b[0]) << 24 | uint32_t(b[1]) << 16 | uint32_t(b[2]) << 8 | b[3];
    }
    for (int i = 16; i < 80; ++i) w[i] = rol(w[i - 3] ^ w[i - 8] ^ w[i - 14] ^ w[i - 16], 1);
    uint32_t a = h[0], b = h[1], c = h[2], d = h[3], e = h[4];
    for (int i = 0; i < 80; ++i) {
      uint32_t f, k;
      if (i < 20) {
        f = (b & c) | (~b & d);
        k = 0x5A827999;
      } else if (i < 40) {
        f = b ^ c ^ d;
        k = 0x6ED9EBA1;
      } else if (i < 60) {
        f = (b & c) | (b & d) | (c & d);
        k = 0x8F1BBCDC;
      } else {
        f = b ^ c ^ d;
        k = 0xCA62C1D6;
      }
      const uint32_t t = rol(a, 5) + f + e + k + w[i];
      e = d;
      d = c;
      c = rol(b, 30);
      b = a;
      a = t;
    }
    h[0] += a;
    h[1] += b;
    h[2] += c;
    h[3] += d;
    h[4] += e;
  }
  for (int i = 0; i < 5; ++i) {
    for (int j = 0; j < 4; ++j) out[4 * i + j] = static_cast<uint8_t>(h[i] >> (24 - 8 * j));
  }
}

std::string base64(const uint8_t* p, size_t n) {
  static constexpr char A[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  for (size_t i = 0; i < n; i += 3) {
    // Missing bytes count as zero and their digits become '='. The 20-byte digest ends in a group
    // of two, giving 28 characters with one '='.
    const uint32_t v = uint32_t(p[i]) << 16 | (i + 1 < n ? uint32_t(p[i + 1]) << 8 : 0) | (i + 2 < n ? p[i + 2] : 0);
    out += A[v >> 18 & 63];
    out += A[v >> 12 & 63];
    out += i + 1 < n ? A[v >> 6 & 63] : '=';
    out += i + 2 < n ? A[v & 63] : '=';
  }
  return out;
}

// Drops the buffered input and returns false so callers can return it directly. The code stays in
// p.error, which makes later ws_feed calls stop at once.
bool fail(ws_parser& p, uint16_t code) {
  p.error = code;
  p.frame.clear();
  p.message.clear();
  return false;
}

}  // namespace

std::string ws_accept_key(std::string_view key) {
  uint8_t digest[20];
  sha1(std::string(key) + WS_GUID, digest);
  return base64(digest, sizeof digest);
}

// Input may be cut anywhere, and one call may deliver several messages. True means all of it was
// consumed, perhaps with part of a frame still buffered; false means p.error is set. The sink's
// payload pointer is valid only during the call.
bool ws_feed(ws_parser& p, const uint8_t* data, size_t n, ws_sink sink, void* ctx) {
  if (p.error) return false;
  size_t at = 0;
  while (at < n || p.frame.size() >= 2) {
    // Take only as much as the frame under way can still need.
    if (at < n) {
      // Caps the buffer just above the largest acceptable frame, however much arrives at once.
      const size_t want = HEADER_MAX + WS_MESSAGE_MAX + 1 - p.frame.size();
      const size_t take = n - at < want ? n - at : want;
      p.frame.append(reinterpret_cast<const char*>(data + at), take);
      at += take;
    }
    const auto* f = reinterpret_cast<const uint8_t*>(p.frame.data());
    if (p.frame.size() < 2) break;
    const bool fin = f[0] & FIN;
    const uint8_t op = f[0] & 0x0F;
    if (f[0] & 0x70) return fail(p, WS_CLOSE_PROTOCOL);  // no extension was agreed
    if (!(f[1] & MASKED)) return fail(p, WS_CLOSE_PROTOCOL);
    uint64_t len = f[1] & 0x7F;
    size_t head = 2;
    if (len == 126) {
      if (p.frame.size() < 4) break;
      // A length of 200 arrives as 126, 0, 200: 0 << 8 | 200.
      len = uint64_t(f[2]) << 8 | f[3];
      head = 4;
    } else if (len == 127) {
      if (p.frame.size() < 10) break;
      len = 0;
      for (int i = 0; i < 8; ++i) len = len << 8 | f[2 + i];
      head = 10;
    }
    const bool control = op & 0x08;
    if (control && (!fin || len > 125)) return fail(p, WS_CLOSE_PROTOCOL);
    if (!control && op != WS_CONTINUATION && op != WS_TEXT && op != WS_BINARY) return fail(p, WS_CLOSE_PROTOCOL);
    if (control && op != WS_CLOSE && op != WS_PING && op != WS_PONG) return fail(p, WS_CLOSE_PROTOCOL);
    // The limit covers the whole message, fragments together. The subtraction cannot wrap, since
    // this same test keeps the message within WS_MESSAGE_MAX.
    if (!control && len > WS_MESSAGE_MAX - p.message.size()) return fail(p, WS_CLOSE_TOO_BIG);
    if (op == WS_CONTINUATION && !p.message_op) return fail(p, WS_CLOSE_PROTOCOL);
    if ((op == WS_TEXT || op == WS_BINARY) && p.message_op) return fail(p, WS_CLOSE_PROTOCOL);
    // The length is bounded by the tests above, so a huge 64-bit claim cannot overflow this sum.
    const size_t total = head + 4 + static_cast<size_t>(len);
    if (p.frame.size() < total) {
      if (at < n) continue;
      break;
    }
    uint8_t payload[WS_MESSAGE_MAX];
    const uint8_t* mask = f + head;
    for (size_t i = 0; i < len; ++i) payload[i] = f[head + 4 + i] ^ mask[i % 4];
    // Control frames may come between the fragments of a message, so they leave message and
    // message_op alone.
    if (control) {
      sink(ctx, op, payload, static_cast<size_t>(len));
    } else {
      // Continuations carry no type of their own; the first fragment's opcode is kept for the
      // sink.
      if (op != WS_CONTINUATION) p.message_op = op;
      p.message.append(reinterpret_cast<const char*>(payload), static_cast<size_t>(len));
      if (fin) {
        // The message state is reset before the sink runs, so the parser is already ready for the
        // next message.
        const std::string whole = std::move(p.message);
        const uint8_t mop = p.message_op;
        p.message.clear();
        p.message_op = 0;
        sink(ctx, mop, reinterpret_cast<const uint8_t*>(whole.data()), whole.size());
      }
    }
    p.frame.erase(0, total);
    // The sink may have set an error; frames still buffered are then not parsed.
    if (p.error) return false;
  }
  return true;
}

// Takes the shortest length form: 125 fits in one byte, 200 becomes 126, 0, 200, and 65536 needs
// the 8-byte form.
void ws_put(std::string& out, uint8_t opcode, const void* payload, size_t n) {
  out += static_cast<char>(FIN | opcode);
  if (n < 126) {
    out += static_cast<char>(n);
  } else if (n <= 0xFFFF) {
    out += static_cast<char>(126);
    out += static_cast<char>(n >> 8);
    out += static_cast<char>(n & 0xFF);
  } else {
    out += static_cast<char>(127);
    for (int i = 7; i >= 0; --i) out += static_cast<char>(static_cast<uint64_t>(n) >> (8 * i));
  }
  out.append(static_cast<const char*>(payload), n);
}

void ws_put_close(std::string& out, uint16_t code, std::string_view reason) {
  char p[125];
  p[0] = static_cast<char>(code >> 8);
  p[1] = static_cast<char>(code & 0xFF);
  // A control payload holds at most 125 bytes; the code takes two, so a reason is cut at 123.
  const size_t r = reason.size() < sizeof p - 2 ? reason.size() : sizeof p - 2;
  std::memcpy(p + 2, reason.data(), r);
  ws_put(out, WS_CLOSE, p, 2 + r);
}

}  // namespace web
