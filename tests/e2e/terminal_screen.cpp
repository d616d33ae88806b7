// libvterm as the sysop's terminal for the end-to-end tests.
#include "terminal_screen.h"

#include <vterm.h>

namespace e2e {
namespace {

// Picks the shortest UTF-8 form by range; U+2550 takes the three-byte branch and becomes E2 95 90.
void put_utf8(std::string& out, uint32_t c) {
  if (c < 0x80) {
    out += static_cast<char>(c);
  } else if (c < 0x800) {
    out += static_cast<char>(0xC0 | (c >> 6));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else if (c < 0x10000) {
    out += static_cast<char>(0xE0 | (c >> 12));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (c >> 18));
    out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  }
}

}  // namespace

terminal_screen::terminal_screen(int rows, int cols) : vt_(vterm_new(rows, cols)), rows_(rows), cols_(cols) {
  vterm_set_utf8(vt_, 1);
  // The first obtain creates the screen layer, so it has to precede any feed; later calls return
  // the same one.
  vterm_screen_reset(vterm_obtain_screen(vt_), 1);
}

terminal_screen::~terminal_screen() { vterm_free(vt_); }

// The parser keeps its state between calls, so an escape sequence may be split across feeds.
void terminal_screen::feed(const std::string& bytes) { vterm_input_write(vt_, bytes.data(), bytes.size()); }

std::string terminal_screen::row(int r) const {
  std::string out;
  VTermScreen* screen = vterm_obtain_screen(vt_);
  for (int c = 0; c < cols_; ++c) {
    VTermScreenCell cell;
    VTermPos pos{r - 1, c};
    // A row off the screen fails here in every column, so row() returns an empty string. Unwritten
    // cells become spaces to keep later text in its column.
    if (!vterm_screen_get_cell(screen, pos, &cell) || cell.chars[0] == 0) {
      out += ' ';
      continue;
    }
    // A cell holds a base character plus any combining marks, zero-terminated unless full.
    for (int i = 0; i < VTERM_MAX_CHARS_PER_CELL && cell.chars[i]; ++i) put_utf8(out, cell.chars[i]);
  }
  while (!out.empty() && out.back() == ' ') out.pop_back();
  return out;
}

std::string terminal_screen::text() const {
  std::string out;
  for (int r = 1; r <= rows_; ++r) out += row(r) + "\n";
  return out;
}

}  // namespace e2e
