// The attach protocol between a door's console socket and tolvane-console: frames
// of a type byte, a 16-bit big-endian payload length and the payload. A pure
// incremental parser (bytes in as read(2) returns them, whole frames out) and an
// encoder; no descriptor is touched here. Each side accepts only the frames the
// other sends, each within the length its type allows, so garbage ends the
// connection at its first bad header instead of being buffered or guessed at.
//
//   client -> door                     door -> client
//   ATTACH  version byte: take over    SCREEN   cursor row, col, 2000 cells (u16 LE)
//   QUERY   (empty): status, no attach BELL     (empty): ring the terminal bell
//   INPUT   terminal bytes (1-512)     PROGRAM  a program's terminal output (1-4096)
//   SIZE    rows, cols (u16 BE each)   MODE     0 the door's screen, 1 a program's
//                                      STATUS   node NUL caller NUL ringing (0/1)
//                                      BYE      why the attach ends (text, may be empty)
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>

namespace pc::host {

constexpr uint8_t ATTACH_VERSION = 1;
constexpr size_t ATTACH_HEADER = 3;
constexpr size_t ATTACH_PAYLOAD_MAX = 4096;
constexpr size_t ATTACH_INPUT_MAX = 512;
constexpr size_t ATTACH_SCREEN_BYTES = 2 + 25 * 80 * 2;

enum class attach_type : uint8_t {
  attach = 1,
  query = 2,
  input = 3,
  size = 4,
  screen = 16,
  bell = 17,
  program = 18,
  mode = 19,
  status = 20,
  bye = 21,
};

enum class attach_side : uint8_t {
  door,    // parses what a client sends
  client,  // parses what a door sends
};

struct attach_parser {
  attach_side side;
  bool failed;  // a bad header was seen: the connection is to be dropped
  size_t have;  // bytes of the current frame (header included) held in buf
  uint8_t buf[ATTACH_HEADER + ATTACH_PAYLOAD_MAX];
};

using attach_sink = void (*)(void* ctx, attach_type type, const uint8_t* payload, size_t n);

void attach_reset(attach_parser& p, attach_side side);

// Feeds bytes; the sink gets every whole frame. False (and failed set, nothing
// more delivered) at the first frame the side does not accept or whose length its
// type does not allow.
bool attach_feed(attach_parser& p, const uint8_t* data, size_t n, attach_sink sink, void* ctx);

// True when a frame of this type and payload length is one the side accepts.
bool attach_valid(attach_side side, attach_type type, size_t n);

// Appends one frame (the payload must be within its type's length).
void attach_put(std::string& out, attach_type type, const void* payload, size_t n);

}  // namespace pc::host
