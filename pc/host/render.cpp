// The renderer's diff and encoding. Who calls: the console binding (pc/console.cpp)
// at most once per tick and when the program goes idle, then writes the bytes in
// one write(2). It keeps autowrap off (set by the console), so a glyph at column
// 80 never scrolls, and it leaves the cursor position unknown after one.
#include "pc/host/render.h"

#include "pc/host/colours.h"
#include "pc/host/cp437.h"

namespace pc::host {
namespace {

void put_num(std::string& out, int v) {
  char b[12];
  int n = 0;
  do {
    b[n++] = static_cast<char>('0' + v % 10);
    v /= 10;
  } while (v);
  while (n) out += b[--n];
}

// CUP - cursor position (ECMA-48 8.3.21), 1-based.
void put_cup(std::string& out, int row, int col) {
  out += "\x1b[";
  put_num(out, row + 1);
  out += ';';
  put_num(out, col + 1);
  out += 'H';
}

void move_to(render_state& rs, std::string& out, int row, int col) {
  if (rs.term_row == row && rs.term_col == col) return;
  put_cup(out, row, col);
  rs.term_row = row;
  rs.term_col = col;
}

void small_notice(render_state& rs, int term_cols, std::string& out) {
  out += "\x1b[0m\x1b[2J\x1b[H";
  const std::string_view notice(RENDER_SMALL_NOTICE);
  const size_t n = term_cols > 0 && static_cast<size_t>(term_cols) < notice.size() ? term_cols : notice.size();
  out.append(notice.substr(0, n));
  rs.notice_shown = true;
  rs.shadow_valid = false;
  rs.term_row = rs.term_col = -1;
  rs.attr = -1;
}

}  // namespace

void render_reset(render_state& rs) {
  rs.shadow_valid = false;
  rs.notice_shown = false;
  rs.term_row = rs.term_col = -1;
  rs.attr = -1;
  rs.cursor_row = rs.cursor_col = -1;
}

void render_sgr(uint8_t attr, std::string& out) {
  out += "\x1b[0;";
  if (attr & 0x80) out += "5;";
  const int fg = attr & 0x0F;
  put_num(out, (fg & 8 ? 90 : 30) + ansi_colour_of_pc(fg));
  out += ';';
  put_num(out, 40 + ansi_colour_of_pc(attr >> 4));
  out += 'm';
}

void render_frame(render_state& rs, std::span<const uint16_t, RENDER_CELLS> cells, int cursor_row, int cursor_col,
                  int term_rows, int term_cols, std::string& out) {
  const bool too_small = (term_rows > 0 && term_rows < RENDER_ROWS) || (term_cols > 0 && term_cols < RENDER_COLS);
  if (too_small) {
    if (!rs.notice_shown) small_notice(rs, term_cols, out);
    return;
  }
  bool full = false;
  if (!rs.shadow_valid) {
    // Clear with the default colours, so a larger terminal shows nothing stale
    // around the 80x25 area.
    out += "\x1b[?25l\x1b[0m\x1b[2J";
    rs.attr = -1;
    rs.term_row = rs.term_col = -1;
    rs.notice_shown = false;
    full = true;
  }
  bool hidden = full;
  for (int i = 0; i < RENDER_CELLS; ++i) {
    const uint16_t cell = cells[i];
    if (!full && rs.shadow[i] == cell) continue;
    if (!hidden) {
      out += "\x1b[?25l";  // no cursor flicker across the screen while drawing
      hidden = true;
    }
    const int row = i / RENDER_COLS;
    const int col = i % RENDER_COLS;
    move_to(rs, out, row, col);
    const uint8_t attr = static_cast<uint8_t>(cell >> 8);
    if (rs.attr != attr) {
      render_sgr(attr, out);
      rs.attr = attr;
    }
    char g[4];
    out.append(g, static_cast<size_t>(cp437_to_utf8(static_cast<uint8_t>(cell), g)));
    rs.shadow[i] = cell;
    if (col + 1 < RENDER_COLS) {
      rs.term_col = col + 1;
    } else {
      rs.term_row = rs.term_col = -1;  // terminals differ at the right margin
    }
  }
  rs.shadow_valid = true;
  const int crow = cursor_row < 0 ? 0 : cursor_row >= RENDER_ROWS ? RENDER_ROWS - 1 : cursor_row;
  const int ccol = cursor_col < 0 ? 0 : cursor_col >= RENDER_COLS ? RENDER_COLS - 1 : cursor_col;
  if (hidden || crow != rs.cursor_row || ccol != rs.cursor_col) {
    move_to(rs, out, crow, ccol);
    rs.cursor_row = crow;
    rs.cursor_col = ccol;
  }
  if (hidden) out += "\x1b[?25h";
}

}  // namespace pc::host
