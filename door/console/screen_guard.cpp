// The screen guard: hooked on int 10h and int 21h by the run's opening for the whole
// run, it keeps every local output (the door's, the ANSI driver's, a child
// program's) inside the text window, rows 1 to 23, so rows 24 and 25 stay the
// sysop's status area. It scrolls the window, never the screen. It passes requests
// on by calling the saved vectors directly (never int86 on its own vector, except
// to turn a DOS handle write into display-character calls that it guards itself).
#include "door/console/console.h"
#include "door/console/console_state.h"
#include "door/console/from_serial.h"
#include "pc/cpu.h"
#include "pc/dos.h"
#include "pc/video.h"

console_guard_state console_guard;

namespace {

void pass_video(pc::regs& r) { pc::chain(console_guard.saved_int10, r); }

void pass_dos(pc::regs& r) { pc::chain(console_guard.saved_int21, r); }

// The helpers below serve line feeds and handle writes only; out of line, they
// keep the hooks' path for every other call free of their stack frames.
[[gnu::noinline]] int cursor_row() {
  pc::regs r{};
  r.ah = pc::VIDEO_READ_CURSOR;  // page 0
  r.bh = 0;
  pass_video(r);
  return r.dh;
}

// BIOS 06h scroll up one line of the window, new line in attribute 07h.
[[gnu::noinline]] void scroll_window() {
  pc::regs r{};
  r.ah = pc::VIDEO_SCROLL_UP;
  r.al = 1;
  r.bh = 0x07;
  r.ch = console_output.window_top;
  r.cl = console_output.window_left;
  r.dh = console_output.window_bottom;
  r.dl = console_output.window_right;
  pass_video(r);
}

// Each byte of a handle write through 02h, so its line feeds obey the window too.
[[gnu::noinline]] void write_by_display_char(pc::regs& r) {
  const auto* bytes = static_cast<const uint8_t*>(r.ptr);
  const uint16_t count = r.cx;
  for (uint16_t i = 0; i < count; ++i) {
    pc::regs c{};
    c.ah = pc::DOS_FN_DISPLAY_CHAR;
    c.dl = bytes[i];
    pc::int86(pc::DOS_INT, c);
  }
  r.ax = count;
  r.flags &= static_cast<uint16_t>(~pc::FLAG_CF);
}

// ---- int 10h, by AH; what is not listed passes on as it is --------------------

// 02h below the window: the window's bottom row, scrolled once per run of such moves.
// Out of line, so the move inside the window needs no stack frame.
[[gnu::noinline]] void set_cursor_below_window(pc::regs& r) {
  if (r.dh != console_guard.window_last_row) {
    scroll_window();
    console_guard.window_last_row = r.dh;
  }
  r.dh = console_output.window_bottom;
  pass_video(r);
}

void guard_set_cursor(pc::regs& r) {  // 02h: below the window means the window's bottom row
  if (r.dh > console_output.window_bottom) return set_cursor_below_window(r);
  // A move inside the window ends a run of requests for the row below, so the
  // console driver's next wrap at the bottom scrolls again instead of overwriting
  // the line it has just written.
  console_guard.window_last_row = 0;
  console_guard.next_set_cursor(r);
}

void guard_scroll_up(pc::regs& r) {  // 06h: a whole-screen scroll or clear only touches the window
  if (r.dh >= console_output.window_bottom) r.dh = console_output.window_bottom;
  pass_video(r);
}

void guard_write_cells(pc::regs& r) {  // 09h: plain text goes on in that colour
  local_set_attr(r.bl);
  console_guard.next_write_cells(r);
}

void guard_teletype(pc::regs& r) {  // 0Eh: a LF on the window's bottom row scrolls the window
  if (r.al == '\n' && cursor_row() >= console_output.window_bottom) return scroll_window();
  pass_video(r);
}

constexpr pc::service video_guards[] = {
    {pc::VIDEO_SET_CURSOR, "set cursor position", guard_set_cursor},
    {pc::VIDEO_SCROLL_UP, "scroll up", guard_scroll_up},
    {pc::VIDEO_WRITE_CELLS, "write character and attribute", guard_write_cells},
    {pc::VIDEO_TELETYPE, "teletype output", guard_teletype},
};
static_assert(pc::services_sorted(video_guards));
constexpr pc::service_table video_guard = pc::make_service_table(video_guards, pass_video);

// ---- int 21h ---------------------------------------------------------------------

// 02h of a LF: on the window's bottom row it scrolls the window instead.
[[gnu::noinline]] void display_line_feed(pc::regs& r) {
  if (cursor_row() >= console_output.window_bottom) return scroll_window();
  pass_dos(r);
}

void guard_display_char(pc::regs& r) {  // 02h
  if (r.dl == '\n') return display_line_feed(r);
  console_guard.next_display_char(r);
}

void guard_write(pc::regs& r) {  // 40h: the console's handles byte by byte through 02h
  if (r.bx == 1 || r.bx == 2) return write_by_display_char(r);
  pass_dos(r);
}

constexpr pc::service dos_guards[] = {
    {pc::DOS_FN_DISPLAY_CHAR, "display character", guard_display_char},
    {pc::DOS_FN_WRITE, "write handle", guard_write},
};
static_assert(pc::services_sorted(dos_guards));
constexpr pc::service_table dos_guard = pc::make_service_table(dos_guards, pass_dos);

// The entry a pass to v for one AH reaches (a saved vector always has a table).
pc::handler entry_of(const pc::saved_vector& v, uint8_t ah) { return (*v.services)[ah]; }

}  // namespace

void screen_guard_pass_none(pc::regs&) {}

void screen_guard_video(pc::regs& r) { video_guard[r.ah](r); }

void screen_guard_dos(pc::regs& r) { dos_guard[r.ah](r); }

// Before the guard is set on the vectors: both hooks are tables alone, so calls
// reach their entries directly.
void screen_guard_chain(pc::handler video, pc::handler dos) {
  pc::services_register(screen_guard_video, &video_guard);
  pc::services_register(screen_guard_dos, &dos_guard);
  console_guard.saved_int10 = pc::save_vector(video);
  console_guard.saved_int21 = pc::save_vector(dos);
  console_guard.next_display_char = entry_of(console_guard.saved_int21, pc::DOS_FN_DISPLAY_CHAR);
  console_guard.next_set_cursor = entry_of(console_guard.saved_int10, pc::VIDEO_SET_CURSOR);
  console_guard.next_write_cells = entry_of(console_guard.saved_int10, pc::VIDEO_WRITE_CELLS);
}
