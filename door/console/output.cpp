// Text output to both screens: the caller through the serial layer, the sysop's
// local screen through BIOS video (plain text, one cell at a time in
// screen_attribute) or through DOS console output (text with ANSI sequences, which
// the console's ANSI driver interprets). Colours, cursor moves and clears, and the
// text window that the screen guard enforces. Used by every part of the door and
// the application; it never interprets escape sequences itself.
#include <cstdio>

#include "door/console/console.h"
#include "door/console/console_state.h"
#include "door/console/from_serial.h"
#include "door/door.h"
#include "pc/cpu.h"
#include "pc/dos.h"
#include "pc/video.h"

console_output_state console_output;

const char* const color_table[COLOR_COUNT] = {
    "\x1b[0m",    "\x1b[34;40m", "\x1b[0;32m", "\x1b[0;36m", "\x1b[0;31m", "\x1b[0;35m",
    "\x1b[0;33m", "\x1b[0;37m",  "\x1b[1;30m", "\x1b[1;34m", "\x1b[1;32m", "\x1b[1;36m",
    "\x1b[1;31m", "\x1b[1;35m",  "\x1b[1;33m", "\x1b[1;37m", "\x1b[0;30;47m",
};

// What the caller gets: the same colours on a black background, so a terminal
// whose own background is white still shows the door's white text. Index 1 has
// its black already; index 16 keeps its grey.
const char* const caller_color_table[COLOR_COUNT] = {
    "\x1b[0;40m",   "\x1b[34;40m", "\x1b[0;32;40m", "\x1b[0;36;40m", "\x1b[0;31;40m", "\x1b[0;35;40m",
    "\x1b[0;33;40m", "\x1b[0;37;40m", "\x1b[1;30;40m", "\x1b[1;34;40m", "\x1b[1;32;40m", "\x1b[1;36;40m",
    "\x1b[1;31;40m", "\x1b[1;35;40m", "\x1b[1;33;40m", "\x1b[1;37;40m", "\x1b[0;30;47m",
};

namespace {

constexpr int STATUS_FIRST_ROW = 24;  // 0-based row of screen row 25
constexpr int LAST_COL = 79;

void video(pc::regs& r) { pc::int86(pc::VIDEO_INT, r); }

void teletype(uint8_t c) {
  pc::regs r{};
  r.ah = pc::VIDEO_TELETYPE;
  r.al = c;
  r.bh = 0;
  video(r);
}

void read_cursor(int& row, int& col) {
  pc::regs r{};
  r.ah = pc::VIDEO_READ_CURSOR;  // page 0
  r.bh = 0;
  video(r);
  row = r.dh;
  col = r.dl;
}

void set_cursor0(int row, int col) {
  pc::regs r{};
  r.ah = pc::VIDEO_SET_CURSOR;
  r.bh = 0;
  r.dh = static_cast<uint8_t>(row);
  r.dl = static_cast<uint8_t>(col);
  video(r);
}

void write_cell(uint8_t c) {
  pc::regs r{};
  r.ah = pc::VIDEO_WRITE_CELLS;
  r.al = c;
  r.bh = 0;
  r.bl = console_output.screen_attribute;
  r.cx = 1;
  video(r);
}

}  // namespace

void local_putc(uint8_t c) {
  if (c <= 31) {
    teletype(c);  // BEL, BS, CR, LF act; other controls show as their glyphs
    return;
  }
  write_cell(c);
  int row = 0, col = 0;
  read_cursor(row, col);
  if (col + 1 <= LAST_COL) {
    set_cursor0(row, col + 1);
  } else if (console_status.status_drawing) {
    set_cursor0(STATUS_FIRST_ROW, 0);
  } else {
    teletype('\r');
    teletype('\n');
  }
}

void local_puts(const char* text) {
  if (door.display_on != 1) return;
  for (; *text; ++text) local_putc(static_cast<uint8_t>(*text));
}

void local_puts_ansi(const char* text) {
  pc::dos_puts(text);
}

void status_puts(const char* text) {
  for (; *text; ++text) local_putc(static_cast<uint8_t>(*text));
}

void remote_puts(const char* text) {
  if (!run_end().carrier_lost) serial_put_string(text);
}

void door_puts(const char* text) {
  if (door.display_on == 1) local_puts(text);
  remote_puts(text);
}

void door_puts_ansi(const char* text) {
  if (door.display_on == 1) local_puts_ansi(text);
  remote_puts(text);
}

void door_putc(uint8_t c) {
  if (door.display_on == 1) local_putc(c);
  serial_put_byte(c);
}

void door_newline() { door_puts("\r\n"); }

// The local cursor stays on the cell, as many a caller's terminal holds its own
// there: the BIOS would move on, and on the window's last row scroll it. The
// writer places the cursor next.
void door_put_last_column(uint8_t c) {
  if (door.display_on == 1) write_cell(c);
  const char text[2] = {static_cast<char>(c), '\0'};
  remote_puts(text);
}

void door_backspace(int n) {
  for (int i = 0; i < n; ++i) door_puts("\b \b");
}

void door_clear_eol() {
  if (door.ansi_enabled) door_puts_ansi("\x1b[K");
}

void door_clear_line(int row) {
  if (!door.ansi_enabled) return;
  door_goto(row, 1);
  door_clear_eol();
}

void door_goto(int row, int col) {
  if (!door.ansi_enabled || row < 1 || row > 25 || col < 1 || col > 80) return;
  char seq[12];
  std::snprintf(seq, sizeof seq, "\x1b[%d;%dH", row, col);  // CUP - cursor position
  door_puts_ansi(seq);
}

void door_clear_screen() {
  if (run_end().exit_requested) return;
  if (door.ansi_enabled) {
    // ED erases in the current background: the caller's first screen is black too.
    if (!console_output.caller_background_set) remote_puts(caller_color_table[0]);
    console_output.caller_background_set = 1;
    door_puts_ansi("\x1b[2J");
  } else {
    remote_puts("\x0c");
    local_puts_ansi("\x1b[2J");
  }
}

void door_set_color(int16_t index) {
  if (!(door.caller_ansi & 1) || index < 0 || index >= COLOR_COUNT) index = COLOR_GREY;
  console_output.screen_attribute = static_cast<uint8_t>(index);
  if (!door.caller_ansi) return;
  if (door.display_on == 1) local_puts_ansi(color_table[index]);
  remote_puts(caller_color_table[index]);
}

void local_set_cursor(int row, int col) { set_cursor0(row - 1, col - 1); }

int local_get_row() {
  int row = 0, col = 0;
  read_cursor(row, col);
  return row + 1;
}

int local_get_col() {
  int row = 0, col = 0;
  read_cursor(row, col);
  return col + 1;
}

uint8_t local_get_attr() { return console_output.screen_attribute; }

void local_set_attr(int attr) { console_output.screen_attribute = static_cast<uint8_t>(attr & 0xFF); }

void window_full_screen() {
  {
    pc::irq_guard cli;
    console_output.window_bottom = 24;
  }
  local_set_cursor(23, 1);
}

void window_protect_status() {
  int row = 0, col = 0;
  read_cursor(row, col);
  if (row == 23 || row == 24) {
    row = 22;
    set_cursor0(row, col);
  }
  pc::irq_guard cli;
  console_output.window_bottom = static_cast<uint8_t>(row);
}
