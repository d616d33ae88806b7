// The attach protocol between a door's console socket and tolvane-console: frames
// of a type byte, a 16-bit big-endian payload length and the payload. A pure
// incremental parser (bytes in as read(2) returns them, whole frames out) and an
// encoder; no descriptor is touched here. Each side accepts only the frames the
// other sends, each within the length its type allows, so garbage ends the
// connection at its first bad header instead of being buffered or guessed at.
//
//   client -> door                     door -> client
//   ATTACH  version byte: take over    SCREEN   cursor row, col, 2000 cells (u16 LE)
//   QUERY   status, no attach: empty   BELL     (empty): ring the terminal bell
//           or its layout's version    PROGRAM  a program's terminal output (1-4096)
//   INPUT   terminal bytes (1-512)     MODE     0 the door's screen, 1 a program's
//   SIZE    rows, cols (u16 BE each)   STATUS   who is there (below)
//                                      BYE      why the attach ends (text, may be empty)
//
// STATUS version 1 (a QUERY with an empty payload or 1): node NUL caller NUL ringing
// (a byte 0 or 1). Version 2 (QUERY 2 and up): node NUL caller NUL ringing NUL reason
// NUL summary NUL the seconds the page has rung (decimal text). An ATTACH of a
// version the door does not speak gets a BYE naming the version it does.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>

#include "pc/host/render.h"

namespace pc::host {

constexpr uint8_t ATTACH_VERSION = 2;
constexpr uint8_t ATTACH_STATUS_VERSION = 2;  // the highest STATUS layout
constexpr size_t ATTACH_HEADER = 3;
constexpr size_t ATTACH_PAYLOAD_MAX = 4096;
constexpr size_t ATTACH_INPUT_MAX = 512;
constexpr size_t ATTACH_SCREEN_BYTES = 2 + RENDER_ROWS * RENDER_COLS * 2;  // cursor row and column, then the cells
constexpr size_t ATTACH_STATUS_MAX = 512;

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

// What a STATUS says. Texts are the door's bytes (CP437) as they are.
struct attach_status {
  int version = 0;  // the layout it came in
  std::string node, caller;
  bool ringing = false;
  std::string reason, summary;  // version 2: empty while no page has rung
  long seconds = -1;            // version 2: how long the page has rung; -1 in version 1
};

// Appends a STATUS frame in the layout of version (1, or 2 and up); texts too long
// for the frame are cut.
void attach_put_status(std::string& out, int version, const attach_status& st);
// Reads a STATUS payload of either layout; false when it is neither.
bool attach_read_status(const uint8_t* p, size_t n, attach_status& st);

}  // namespace pc::host
