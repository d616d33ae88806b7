// The renderer: brings the sysop's terminal from what it shows (a shadow of the
// 80x25 cells) to a new frame of cells, writing only the cells that changed, as
// ECMA-48 controls (CUP, SGR) and CP437 glyphs in UTF-8. A pure function over a
// cell array: it appends bytes to a buffer and never writes to a descriptor, so
// tests compare its bytes directly. Only cells are drawn; no outside byte can pass.
#pragma once
#include <cstdint>
#include <span>
#include <string>

namespace pc::host {

constexpr int RENDER_ROWS = 25;
constexpr int RENDER_COLS = 80;
constexpr int RENDER_CELLS = RENDER_ROWS * RENDER_COLS;

// Shown when the terminal cannot hold the screen; the door runs on meanwhile.
constexpr const char* RENDER_SMALL_NOTICE = "Tolvane needs an 80x25 window; please enlarge this one.";

struct render_state {
  uint16_t shadow[RENDER_CELLS];  // low byte character, high byte attribute
  bool shadow_valid;              // false: the next frame repaints everything
  bool notice_shown;              // the terminal shows the size notice
  int term_row, term_col;         // the terminal's cursor, -1 when unknown
  int attr;                       // the terminal's current SGR as a PC attribute, -1 unknown
  int cursor_row, cursor_col;     // where the visible cursor was last placed
};

// Forget what the terminal shows (after open, resume or a resize).
void render_reset(render_state& rs);

// Appends to out the bytes that make a terminal of term_rows x term_cols show
// cells (row-major, 80 per row) with the visible cursor at (cursor_row,
// cursor_col), 0-based. A size of 0 means unknown and is taken as large enough.
// Appends nothing when the terminal already shows exactly that.
void render_frame(render_state& rs, std::span<const uint16_t, RENDER_CELLS> cells, int cursor_row, int cursor_col,
                  int term_rows, int term_cols, std::string& out);

// SGR for a PC attribute: foreground 0-15 (8-15 bright, SGR 90-97), background
// 0-7 (SGR 40-47), bit 7 blink (SGR 5). Always starts from SGR 0.
void render_sgr(uint8_t attr, std::string& out);

}  // namespace pc::host
