// The console ANSI driver: turns the bytes of DOS console output into BIOS video
// calls. Called by the DOS services one byte at a time (02h, 40h on handles 1 and
// 2); keeps its parser state between calls.
//
// Every write of the screen goes through int86(0x10), never to the video buffer
// directly, so the door's screen guard (a hook on int 10h) sees and can bend each
// cell, cursor move and scroll. The cursor is read from the BIOS's own record, as
// a PC driver reads the BIOS data area, so a glyph costs two calls (09h, 02h). It never turns a sequence into a key and
// never shows the bytes of a sequence it does not know.
//
// Sequences follow ECMA-48 CSI syntax: ESC [ parameters (digits and ';'),
// optional intermediates (20h-2Fh), one final byte (40h-7Eh). A private marker
// (3Ch-3Fh), an intermediate, or a final this driver does not handle makes the
// whole sequence a no-op; any other byte inside one abandons it (ESC starts a new
// one). ESC followed by anything but '[' is a two-byte sequence and is dropped.
#include "pc/ansi.h"

#include <algorithm>
#include <cstddef>
#include <cstring>

#include "pc/cpu.h"
#include "pc/host/colours.h"
#include "pc/regs.h"
#include "pc/video.h"

namespace pc {
namespace {

constexpr uint8_t ESC = 0x1B;
constexpr uint8_t ATTR_DEFAULT = 0x07;
constexpr uint8_t ATTR_INTENSITY = 0x08;
constexpr uint8_t ATTR_BLINK = 0x80;
constexpr int MAX_PARAMS = 16;    // more are parsed and ignored
constexpr int PARAM_LIMIT = 9999;  // larger values saturate (all clamp to the screen anyway)
constexpr int TAB_STOP = 8;

enum class phase : uint8_t { ground, escape, csi };

// SGR state is kept as its parts so that reverse and concealed stay modes (a second
// ESC[7m does not swap back) and a colour change keeps intensity and blink.
struct sgr_state {
  uint8_t fg = 7, bg = 0;  // PC colours 0-7
  bool bold = false, blink = false, reverse = false, concealed = false;
};

struct ansi_module {
  phase ph = phase::ground;
  int params[MAX_PARAMS] = {};
  int count = 0;         // parameters started (a ';' starts the next one)
  bool ignore = false;   // private marker, intermediate or too many parameters
  sgr_state sgr;
  uint8_t attr = ATTR_DEFAULT;
  uint8_t saved_row = 0, saved_col = 0;
};
ansi_module am;

uint8_t compose(const sgr_state& s) {
  uint8_t fg = s.fg, bg = s.bg;
  if (s.reverse) std::swap(fg, bg);
  if (s.concealed) fg = bg;
  uint8_t a = static_cast<uint8_t>(bg << 4 | fg);
  if (s.bold && !s.concealed) a |= ATTR_INTENSITY;
  if (s.blink) a |= ATTR_BLINK;
  return a;
}

regs video_call(uint8_t ah) {
  regs r{};
  r.ah = ah;
  return r;
}

// The cursor as the BIOS keeps it (its data area), as a PC's ANSI driver reads it:
// not a 03h call, which no hook needs to see. It is where the last 02h left it
// after any hook bent the move (the guard keeps it above the status rows), and
// always on the screen.
void read_cursor(int& row, int& col) {
  const video_state& v = video();
  row = v.cursor_row;
  col = v.cursor_col;
}

// 02h to a position known to be on the screen. Inlined: it is the last call of
// every glyph drawn.
[[gnu::always_inline]] inline void move_cursor(uint8_t row, uint8_t col) {
  regs r = video_call(0x02);
  r.dh = row;
  r.dl = col;
  int86(0x10, r);
}

void set_cursor(int row, int col) {
  move_cursor(static_cast<uint8_t>(std::clamp(row, 0, VIDEO_ROWS - 1)),
              static_cast<uint8_t>(std::clamp(col, 0, VIDEO_COLS - 1)));
}

void teletype(uint8_t c) {
  regs r = video_call(0x0E);
  r.al = c;
  r.bl = am.attr;
  int86(0x10, r);
}

void write_cells(uint8_t c, int count) {
  regs r = video_call(0x09);
  r.al = c;
  r.bl = am.attr;
  r.cx = static_cast<uint16_t>(count);
  int86(0x10, r);
}

// 06h over the whole screen; lines 0 clears it.
void scroll_screen(uint8_t lines, uint8_t fill) {
  regs r = video_call(0x06);
  r.al = lines;
  r.bh = fill;
  r.dh = VIDEO_ROWS - 1;
  r.dl = VIDEO_COLS - 1;
  int86(0x10, r);
}

// A glyph at the cursor, then the cursor one on; past column 79 onto the next row,
// scrolling the whole screen on the last one. The 02h goes on the record the 09h
// was made with: its four registers are set again, and the rest are as the 09h
// left them (as the BIOS keeps them: zero). Inlined where text is written (into
// the DOS entry that calls the driver), so that a glyph takes no frame of its own.
[[gnu::always_inline]] inline void draw_glyph(uint8_t c) {
  regs r{};
  r.ah = VIDEO_WRITE_CELLS;
  r.al = c;
  // BX the attribute (page 0), CX 1, in one store.
  static_assert(offsetof(regs, cx) == offsetof(regs, bx) + 2);
  const uint32_t bx_cx = am.attr | 1u << 16;
  std::memcpy(&r.bx, &bx_cx, sizeof bx_cx);
  int86_run run;
  run.call(VIDEO_INT, r);
  // The cursor where the 09h (or a hook of it) left it, as DX: column low, row high.
  const video_state& v = video();
  uint16_t at;
  std::memcpy(&at, &v.cursor_col, sizeof at);
  if (static_cast<uint8_t>(at) + 1 < VIDEO_COLS) [[likely]] {
    // AX, BX, CX and DX in one store: DX one column on (which does not carry into
    // the row), the others 0; then AH.
    static_assert(offsetof(regs, ax) == 0 && offsetof(regs, dx) == 6);
    const uint64_t four = static_cast<uint64_t>(at + 1) << 48;
    std::memcpy(&r, &four, sizeof four);
    r.ah = VIDEO_SET_CURSOR;
    run.call(VIDEO_INT, r);
    run.end();
    return;
  }
  run.end();
  const int row = at >> 8;
  if (row < VIDEO_ROWS - 1) {
    set_cursor(row + 1, 0);
  } else {
    scroll_screen(1, ATTR_DEFAULT);
    set_cursor(VIDEO_ROWS - 1, 0);
  }
}

[[gnu::noinline]] void draw(uint8_t c) { draw_glyph(c); }

// DOS expands TAB on console output; blanks up to the next stop.
void tab() {
  int row, col;
  read_cursor(row, col);
  for (int n = TAB_STOP - col % TAB_STOP; n > 0; --n) draw(' ');
}

void ground(uint8_t c) {
  switch (c) {
    case ESC:
      am.ph = phase::escape;
      return;
    case 0x07:
    case 0x08:
    case 0x0A:
    case 0x0D:
      teletype(c);
      return;
    case 0x09:
      tab();
      return;
    default:
      draw(c);
  }
}

// Parameter n (0-based), or def when it is absent or 0 (ECMA-48: 0 means default).
int param(int n, int def) {
  if (n >= am.count || am.params[n] == 0) return def;
  return am.params[n];
}

void sgr() {
  const int n = std::max(am.count, 1);  // ESC[m is ESC[0m
  sgr_state& s = am.sgr;
  for (int i = 0; i < n; ++i) {
    const int p = i < am.count ? am.params[i] : 0;
    if (p == 0) {
      s = sgr_state{};
    } else if (p == 1) {
      s.bold = true;
    } else if (p == 5) {
      s.blink = true;
    } else if (p == 7) {
      s.reverse = true;
    } else if (p == 8) {
      s.concealed = true;
    } else if (p >= 30 && p <= 37) {
      s.fg = host::pc_colour_of_ansi(p - 30);
    } else if (p >= 40 && p <= 47) {
      s.bg = host::pc_colour_of_ansi(p - 40);
    }
  }
  am.attr = compose(s);
}

void move_relative(int drow, int dcol) {
  int row, col;
  read_cursor(row, col);
  set_cursor(row + drow, col + dcol);
}

void dispatch(uint8_t final_byte) {
  int row, col;
  switch (final_byte) {
    case 'H':  // CUP - cursor position
    case 'f':  // HVP - horizontal and vertical position
      set_cursor(param(0, 1) - 1, param(1, 1) - 1);
      break;
    case 'A':  // CUU - cursor up
      move_relative(-param(0, 1), 0);
      break;
    case 'B':  // CUD - cursor down
      move_relative(param(0, 1), 0);
      break;
    case 'C':  // CUF - cursor forward
      move_relative(0, param(0, 1));
      break;
    case 'D':  // CUB - cursor back
      move_relative(0, -param(0, 1));
      break;
    case 'J':  // ED - erase in display; only the whole screen, as ANSI.SYS
      if (am.count >= 1 && am.params[0] == 2) {
        scroll_screen(0, am.attr);
        set_cursor(0, 0);
      }
      break;
    case 'K':  // EL - erase in line; to the end of the line only
      if (param(0, 0) == 0) {
        read_cursor(row, col);
        write_cells(' ', VIDEO_COLS - col);
      }
      break;
    case 's':  // save cursor position
      read_cursor(row, col);
      am.saved_row = static_cast<uint8_t>(row);
      am.saved_col = static_cast<uint8_t>(col);
      break;
    case 'u':  // restore cursor position
      set_cursor(am.saved_row, am.saved_col);
      break;
    case 'm':  // SGR - select graphic rendition
      sgr();
      break;
    default:
      break;  // unknown: swallowed
  }
}

void csi(uint8_t c) {
  if (c >= '0' && c <= '9') {
    if (am.count == 0) am.count = 1;
    if (am.count > MAX_PARAMS) return;
    int& p = am.params[am.count - 1];
    p = std::min(p * 10 + (c - '0'), PARAM_LIMIT);
    return;
  }
  if (c == ';') {
    if (am.count == 0) am.count = 1;  // ";5H": first parameter absent
    if (am.count < MAX_PARAMS) {
      am.params[am.count++] = 0;
    } else {
      am.count = MAX_PARAMS + 1;  // stop storing; the sequence is void
      am.ignore = true;
    }
    return;
  }
  if (c >= 0x3C && c <= 0x3F) {  // private markers ('<', '=', '>', '?')
    am.ignore = true;
    return;
  }
  if (c >= 0x20 && c <= 0x2F) {  // intermediates
    am.ignore = true;
    return;
  }
  if (c >= 0x40 && c <= 0x7E) {
    am.ph = phase::ground;
    if (!am.ignore) dispatch(c);
    return;
  }
  // Anything else inside a sequence makes it malformed: dropped with it.
  am.ph = c == ESC ? phase::escape : phase::ground;
}

// Everything but a glyph in text: control bytes and sequences.
[[gnu::noinline]] void putc_in_phase(uint8_t c) {
  switch (am.ph) {
    case phase::ground:
      ground(c);
      break;
    case phase::escape:
      if (c == '[') {
        am.ph = phase::csi;
        am.count = 0;
        am.ignore = false;
        std::fill(std::begin(am.params), std::end(am.params), 0);
      } else if (c != ESC) {
        am.ph = phase::ground;  // a two-byte sequence we do not act on
      }
      break;
    case phase::csi:
      csi(c);
      break;
  }
}

}  // namespace

void ansi_reset() { am = ansi_module{}; }

void ansi_putc(uint8_t c) {
  // Text outside a sequence is nearly every byte, and every byte from 20h up is a
  // glyph there: straight to draw, without the frame the other paths need.
  if (am.ph == phase::ground && c >= 0x20) [[likely]] return draw_glyph(c);
  putc_in_phase(c);
}

uint8_t ansi_attribute() { return am.attr; }

}  // namespace pc
