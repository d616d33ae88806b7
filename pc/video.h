// BIOS video (int 10h) over an 80x25 text buffer of character + attribute cells.
//
// Services: 02h set cursor, 03h read cursor, 06h scroll up, 07h scroll down,
// 08h read character and attribute, 09h write character and attribute (CX times,
// cursor not moved), 0Ah write character only, 0Eh teletype, 0Fh video mode.
// Page 0 only. Teletype acts on BEL (a short tone that leaves the PIT and port 61h
// alone), BS, CR and LF and shows every other byte as its CP437 glyph; its wrap
// and its scroll at the bottom happen inside the BIOS (not through int 10h again).
// Every changed cell or cursor move is work for the idle rule (a write that leaves
// the cell or the cursor as it was is not). 02h clamps the cursor to the screen;
// 06h/07h clamp the rectangle; 09h/0Ah continue on the next rows and stop at the
// end of the screen.
#pragma once
#include <cstdint>
#include <string>

#include "pc/regs.h"

namespace pc {

// The BIOS video interrupt and its function numbers (AH).
constexpr uint8_t VIDEO_INT = 0x10;
constexpr uint8_t VIDEO_SET_CURSOR = 0x02;
constexpr uint8_t VIDEO_READ_CURSOR = 0x03;
constexpr uint8_t VIDEO_SCROLL_UP = 0x06;
constexpr uint8_t VIDEO_SCROLL_DOWN = 0x07;
constexpr uint8_t VIDEO_READ_CELL = 0x08;    // character and attribute at the cursor
constexpr uint8_t VIDEO_WRITE_CELLS = 0x09;  // character and attribute, CX times
constexpr uint8_t VIDEO_WRITE_CHARS = 0x0A;  // character only
constexpr uint8_t VIDEO_TELETYPE = 0x0E;
constexpr uint8_t VIDEO_GET_MODE = 0x0F;

constexpr int VIDEO_ROWS = 25;
constexpr int VIDEO_COLS = 80;

struct video_state {
  uint16_t cells[VIDEO_ROWS][VIDEO_COLS];  // low byte character, high byte attribute
  // 0-based; column then row, as DL and DH lie in DX, so that 02h compares and
  // sets both at once.
  uint8_t cursor_col;
  uint8_t cursor_row;
  uint32_t generation;                     // bumped on every change (cells or cursor)
};

void video_reset();                 // blanks in attribute 07h, cursor home
const video_state& video();         // read-only view for the renderer and tests
void bios_video_isr(regs& r);       // the built-in int 10h

// Tests and the in-memory console: a row as its CP437 bytes (trailing blanks kept),
// and one cell's attribute. Rows and columns are 0-based here.
std::string video_row_text(int row);
uint8_t video_attr(int row, int col);
// Golden-screen dump. 25 lines "|<80 cells>|" (bytes 20h-7Eh as they are, every
// other byte as '.'); with attrs, then 25 lines of attribute runs, one per row:
// "AA*N" (two hex digits, run length in decimal) separated by blanks, e.g.
// "07*10 1F*5 07*65". Every line ends in '\n'.
std::string video_dump(bool with_attrs);

// A short BEL tone, set by the speaker module; null means silent.
void video_set_bell(void (*bell)());

}  // namespace pc
