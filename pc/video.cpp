// BIOS video: the built-in int 10h over the 80x25 cell buffer, and the dumps that
// tests and the in-memory console read.
//
// Called through int86(0x10) by the door, the ANSI console driver and children's
// output (the door's screen guard sits in front of it on the vector); the host
// renderer only reads video(). It must never call int 10h itself (its teletype
// scroll is done here, so a hook on the vector sees only the caller's request),
// and never touch the PIT or port 61h (BEL goes to the bell function).
//
// Only real changes count: a cell written with the value it already holds, or a
// cursor set where it already is, is not work for the idle rule, so a loop that
// redraws an unchanged status line between key polls still sleeps.
#include "pc/video.h"

#include <algorithm>
#include <cstddef>
#include <cstring>

#include "pc/cpu.h"
#include "pc/idle.h"

namespace pc {
namespace {

constexpr uint16_t BLANK = 0x0720;      // space in light grey on black
constexpr uint8_t TELETYPE_FILL = 0x07;  // attribute of a line scrolled in by 0Eh
constexpr uint16_t CURSOR_SHAPE = 0x0607;  // start/end scan lines of the colour text cursor

struct video_module {
  video_state vs{};
  void (*bell)() = nullptr;
};
video_module vm;

void changed() {
  ++vm.vs.generation;
  machine_work();
}

void put_cell(int row, int col, uint16_t v) {
  uint16_t& cell = vm.vs.cells[row][col];
  if (cell == v) return;
  cell = v;
  changed();
}

// Out-of-range positions are clamped so that later writes stay inside the buffer;
// unsigned, a negative position is out of range too, so one test finds both.
void set_cursor(int row, int col) {
  auto r = static_cast<uint8_t>(row), c = static_cast<uint8_t>(col);
  if (static_cast<unsigned>(row) >= VIDEO_ROWS || static_cast<unsigned>(col) >= VIDEO_COLS) [[unlikely]] {
    r = static_cast<uint8_t>(std::clamp(row, 0, VIDEO_ROWS - 1));
    c = static_cast<uint8_t>(std::clamp(col, 0, VIDEO_COLS - 1));
  }
  if (r == vm.vs.cursor_row && c == vm.vs.cursor_col) return;
  vm.vs.cursor_row = r;
  vm.vs.cursor_col = c;
  changed();
}

// Blanks n cells; true when one of them was not blank. No early exit and no
// branch per cell, so that the compiler can do a row in a few wide steps.
inline bool blank_run(uint16_t* dst, size_t n, uint16_t blank) {
  uint16_t diff = 0;
  for (size_t c = 0; c < n; ++c) {
    diff |= static_cast<uint16_t>(dst[c] ^ blank);
    dst[c] = blank;
  }
  return diff != 0;
}

// 06h/07h: the rectangle (clamped to the screen) moves `lines` rows up (or down);
// the rows it leaves are filled with blanks in `fill`. lines 0, or at least the
// height, clears the whole rectangle.
// Out of line: a scroll comes once a line, and inlined into the dispatcher it made
// every character's call save and restore the registers the row loop needs.
[[gnu::noinline]] void scroll(int top, int left, int bottom, int right, int lines, uint8_t fill, bool up) {
  bottom = std::min(bottom, VIDEO_ROWS - 1);
  right = std::min(right, VIDEO_COLS - 1);
  if (top > bottom || left > right) return;
  const int height = bottom - top + 1;
  if (lines == 0 || lines > height) lines = height;
  const uint16_t blank = static_cast<uint16_t>(fill << 8 | ' ');
  const size_t width = static_cast<size_t>(right - left + 1);
  bool any = false;
  int first_blank = 0;  // rows [0, first_blank) of the copy order are moved, the rest blanked
  if (width == VIDEO_COLS && lines < height) {
    // Whole rows lie end to end: the moved part is one block (a scroll of the
    // window per line shown is the busiest case).
    const size_t bytes = static_cast<size_t>(height - lines) * VIDEO_COLS * sizeof(uint16_t);
    uint16_t* dst = &vm.vs.cells[up ? top : top + lines][0];
    const uint16_t* from = &vm.vs.cells[up ? top + lines : top][0];
    if (std::memcmp(dst, from, bytes) != 0) {
      std::memmove(dst, from, bytes);
      any = true;
    }
    first_blank = height - lines;
  }
  for (int i = first_blank; i < height; ++i) {
    const int row = up ? top + i : bottom - i;  // destination, in copy order
    const int src = up ? row + lines : row - lines;
    uint16_t* dst = &vm.vs.cells[row][left];
    if (up ? src <= bottom : src >= top) {
      // A row at a time (a scroll moves a whole screen per line shown); rows never overlap.
      const uint16_t* from = &vm.vs.cells[src][left];
      if (std::memcmp(dst, from, width * sizeof *dst) != 0) {
        std::memcpy(dst, from, width * sizeof *dst);
        any = true;
      }
    } else if (width == VIDEO_COLS) {
      any |= blank_run(dst, VIDEO_COLS, blank);  // a fixed width is done in wide steps
    } else {
      any |= blank_run(dst, width, blank);
    }
  }
  if (any) changed();
}

// 09h/0Ah: count cells from the cursor, row after row, stopping at the screen's end.
void write_run_long(uint8_t ch, uint8_t attr, int count, bool keep_attr) {
  int pos = vm.vs.cursor_row * VIDEO_COLS + vm.vs.cursor_col;
  for (; count > 0 && pos < VIDEO_ROWS * VIDEO_COLS; --count, ++pos) {
    const int row = pos / VIDEO_COLS, col = pos % VIDEO_COLS;
    const uint8_t a = keep_attr ? static_cast<uint8_t>(vm.vs.cells[row][col] >> 8) : attr;
    put_cell(row, col, static_cast<uint16_t>(a << 8 | ch));
  }
}

void teletype_line_feed() {
  if (vm.vs.cursor_row < VIDEO_ROWS - 1) {
    set_cursor(vm.vs.cursor_row + 1, vm.vs.cursor_col);
    return;
  }
  scroll(0, 0, VIDEO_ROWS - 1, VIDEO_COLS - 1, 1, TELETYPE_FILL, true);
}

// 0Eh: BEL, BS, CR and LF act; every other byte is its CP437 glyph.
void teletype(uint8_t ch) {
  switch (ch) {
    case 0x07:
      if (vm.bell) vm.bell();
      return;
    case 0x08:
      if (vm.vs.cursor_col > 0) set_cursor(vm.vs.cursor_row, vm.vs.cursor_col - 1);
      return;
    case 0x0D:
      set_cursor(vm.vs.cursor_row, 0);
      return;
    case 0x0A:
      teletype_line_feed();
      return;
    default:
      break;
  }
  const int row = vm.vs.cursor_row, col = vm.vs.cursor_col;
  put_cell(row, col, static_cast<uint16_t>((vm.vs.cells[row][col] & 0xFF00) | ch));
  if (col + 1 < VIDEO_COLS) {
    set_cursor(row, col + 1);
    return;
  }
  set_cursor(row, 0);
  teletype_line_feed();
}

char hex_digit(int v) { return "0123456789ABCDEF"[v & 15]; }

// ---- services, one function per AH -------------------------------------------

static_assert(offsetof(video_state, cursor_row) == offsetof(video_state, cursor_col) + 1);

// 02h to a position off the screen: clamped. Out of line, so that the move of
// every glyph keeps DX in the register it was read into.
[[gnu::noinline]] void set_cursor_off_screen(uint16_t dx) { set_cursor(dx >> 8, dx & 0xFF); }

void svc_set_cursor(regs& r) {  // 02h: DH row, DL column
  // The move of every glyph drawn: DX read once, the row checked on all of it, and
  // DX against the cursor in one compare.
  const uint16_t dx = r.dx;
  if (dx >= VIDEO_ROWS << 8 || static_cast<uint8_t>(dx) >= VIDEO_COLS) [[unlikely]] return set_cursor_off_screen(dx);
  uint16_t at;
  std::memcpy(&at, &vm.vs.cursor_col, sizeof at);
  if (dx == at) return;
  std::memcpy(&vm.vs.cursor_col, &dx, sizeof at);
  changed();
}

void svc_read_cursor(regs& r) {  // 03h: position and shape
  r.dh = vm.vs.cursor_row;
  r.dl = vm.vs.cursor_col;
  r.cx = CURSOR_SHAPE;
}

// 06h/07h: AL lines, BH fill, CH/CL upper left, DH/DL lower right.
void svc_scroll_up(regs& r) { scroll(r.ch, r.cl, r.dh, r.dl, r.al, r.bh, true); }
void svc_scroll_down(regs& r) { scroll(r.ch, r.cl, r.dh, r.dl, r.al, r.bh, false); }

void svc_read_cell(regs& r) { r.ax = vm.vs.cells[vm.vs.cursor_row][vm.vs.cursor_col]; }  // 08h

// 09h of other than one cell. Kept whole and out of line (for GCC, not split into
// the registers it reads), so that the one-cell path tests CX in place and reads
// AL and BL only when it writes.
#if __has_cpp_attribute(gnu::noipa)
[[gnu::noipa]]
#else
[[gnu::noinline]]
#endif
void write_cells_run(const regs& r) { write_run_long(r.al, r.bl, r.cx, false); }

void svc_write_cells(regs& r) {  // 09h: AL, attribute BL, CX times
  // The ANSI driver's one glyph: no division.
  if (r.cx != 1) [[unlikely]] return write_cells_run(r);
  put_cell(vm.vs.cursor_row, vm.vs.cursor_col, static_cast<uint16_t>(r.bl << 8 | r.al));
}
void svc_write_chars(regs& r) { write_run_long(r.al, 0, r.cx, true); }  // 0Ah: AL only, CX times
void svc_teletype(regs& r) { teletype(r.al); }                          // 0Eh

void svc_video_mode(regs& r) {  // 0Fh: 80x25 colour text, page 0
  r.al = 3;
  r.ah = VIDEO_COLS;
  r.bh = 0;
}

void svc_none(regs&) {}  // what this BIOS lacks leaves the registers as they were

constexpr service video_list[] = {
    {0x02, "set cursor position", svc_set_cursor},
    {0x03, "read cursor position", svc_read_cursor},
    {0x06, "scroll up", svc_scroll_up},
    {0x07, "scroll down", svc_scroll_down},
    {0x08, "read character and attribute", svc_read_cell},
    {0x09, "write character and attribute", svc_write_cells},
    {0x0A, "write character", svc_write_chars},
    {0x0E, "teletype output", svc_teletype},
    {0x0F, "get video mode", svc_video_mode},
};
static_assert(services_sorted(video_list));
constexpr service_table video_services = make_service_table(video_list, svc_none);


}  // namespace

void video_reset() {
  // Before the vector is set, so that int 10h reaches the services directly.
  services_register(bios_video_isr, &video_services);
  for (auto& row : vm.vs.cells)
    for (auto& c : row) c = BLANK;
  vm.vs.cursor_row = vm.vs.cursor_col = 0;
  ++vm.vs.generation;
}

const video_state& video() { return vm.vs; }

void bios_video_isr(regs& r) { video_services[r.ah](r); }


std::string video_row_text(int row) {
  std::string s;
  if (row < 0 || row >= VIDEO_ROWS) return s;
  s.reserve(VIDEO_COLS);
  for (int c = 0; c < VIDEO_COLS; ++c) s += static_cast<char>(vm.vs.cells[row][c] & 0xFF);
  return s;
}

uint8_t video_attr(int row, int col) {
  if (row < 0 || row >= VIDEO_ROWS || col < 0 || col >= VIDEO_COLS) return 0;
  return static_cast<uint8_t>(vm.vs.cells[row][col] >> 8);
}

std::string video_dump(bool with_attrs) {
  std::string out;
  for (int row = 0; row < VIDEO_ROWS; ++row) {
    out += '|';
    for (int c = 0; c < VIDEO_COLS; ++c) {
      const auto ch = static_cast<uint8_t>(vm.vs.cells[row][c] & 0xFF);
      out += (ch >= 0x20 && ch < 0x7F) ? static_cast<char>(ch) : '.';
    }
    out += "|\n";
  }
  if (!with_attrs) return out;
  for (int row = 0; row < VIDEO_ROWS; ++row) {
    for (int c = 0; c < VIDEO_COLS;) {
      const uint8_t a = video_attr(row, c);
      int n = 1;
      while (c + n < VIDEO_COLS && video_attr(row, c + n) == a) ++n;
      if (c > 0) out += ' ';
      out += hex_digit(a >> 4);
      out += hex_digit(a);
      out += '*';
      out += std::to_string(n);
      c += n;
    }
    out += '\n';
  }
  return out;
}

void video_set_bell(void (*bell)()) { vm.bell = bell; }

}  // namespace pc
