// The WebSocket protocol (RFC 6455) as the server side speaks it: the accept key
// of the opening handshake (SHA-1 and base64, RFC 3174 and RFC 4648), an
// incremental parser of client frames (masked, as a client must send them) that
// joins fragments into messages, and the encoder of server frames. Pure: no
// descriptor is touched here. A message longer than the limit, an unmasked or
// malformed frame ends the parse with a close code for the server to send.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace web {

constexpr size_t WS_MESSAGE_MAX = 4096;

enum ws_opcode : uint8_t {
  WS_CONTINUATION = 0x0,
  WS_TEXT = 0x1,
  WS_BINARY = 0x2,
  WS_CLOSE = 0x8,
  WS_PING = 0x9,
  WS_PONG = 0xA,
};

// Close codes (RFC 6455 section 7.4.1).
constexpr uint16_t WS_CLOSE_NORMAL = 1000;
constexpr uint16_t WS_CLOSE_PROTOCOL = 1002;
constexpr uint16_t WS_CLOSE_POLICY = 1008;
constexpr uint16_t WS_CLOSE_TOO_BIG = 1009;

// The Sec-WebSocket-Accept value of a Sec-WebSocket-Key.
std::string ws_accept_key(std::string_view key);

struct ws_parser {
  std::string frame;      // bytes of the frame under way
  std::string message;    // the fragments of a data message so far
  uint8_t message_op = 0; // WS_TEXT or WS_BINARY while a fragmented message is open
  uint16_t error = 0;     // a close code once the client broke the protocol
};

// Called once per whole message (text, binary) and per control frame (ping,
// pong, close) with its payload.
using ws_sink = void (*)(void* ctx, uint8_t opcode, const uint8_t* payload, size_t n);

// Feeds received bytes; false (and error set, nothing more delivered) at the
// first fault.
bool ws_feed(ws_parser& p, const uint8_t* data, size_t n, ws_sink sink, void* ctx);

// One unmasked, unfragmented server frame.
void ws_put(std::string& out, uint8_t opcode, const void* payload, size_t n);
void ws_put_close(std::string& out, uint16_t code, std::string_view reason);

}  // namespace web
