// Running another program from the door: the SHELL action's configured program
// (door_run_program) and the sysop's F5 shell. The timer work is suspended, the
// window opened to the whole screen, and afterwards the UART re-armed, the status
// area redrawn and the window protected again. Programs run as host children
// (argv split from the tail, never by a shell) on the sysop's terminal.
#include <cstring>

#include "door/console/console.h"
#include "door/console/console_state.h"
#include "door/console/from_serial.h"
#include "door/door.h"
#include "pc/cpu.h"
#include "pc/dos.h"
#include "pc/exec.h"
#include "pc/video.h"

console_programs_state console_programs;

namespace {

void screen_save(console_screen_copy& s) {
  s.row = local_get_row();
  s.col = local_get_col();
  for (int row = 1; row <= SHELL_SCREEN_ROWS; ++row) {
    for (int col = 1; col <= SHELL_SCREEN_COLS; ++col) {
      local_set_cursor(row, col);
      pc::regs r{};
      r.ah = pc::VIDEO_READ_CELL;
      pc::int86(pc::VIDEO_INT, r);
      s.cells[row - 1][col - 1] = r.ax;
    }
  }
  local_set_cursor(s.row, s.col);
}

void screen_put_back(const console_screen_copy& s) {
  if (!door.display_on) return;  // the sysop switched the local display off
  for (int row = 1; row <= SHELL_SCREEN_ROWS; ++row) {
    for (int col = 1; col <= SHELL_SCREEN_COLS; ++col) {
      local_set_cursor(row, col);
      pc::regs r{};
      r.ah = pc::VIDEO_WRITE_CELLS;  // cursor not moved
      r.al = static_cast<uint8_t>(s.cells[row - 1][col - 1] & 0xFF);
      r.bl = static_cast<uint8_t>(s.cells[row - 1][col - 1] >> 8);
      r.cx = 1;
      pc::int86(pc::VIDEO_INT, r);
    }
  }
  local_set_cursor(s.row, s.col);
}

// A DOS command tail: count byte, up to 126 characters, CR.
void make_tail(uint8_t (&tail)[128], const char* arguments) {
  size_t n = arguments ? std::strlen(arguments) : 0;
  if (n > 126) n = 126;
  tail[0] = static_cast<uint8_t>(n);
  if (n) std::memcpy(tail + 1, arguments, n);
  tail[n + 1] = '\r';
}

int16_t run(const char* program, const char* arguments, bool search_path) {
  uint8_t tail[128];
  make_tail(tail, arguments);
  if (pc::dos_exec(program, tail, search_path) != 0) return -1;
  return static_cast<int16_t>(pc::dos_exec_return_code());
}

}  // namespace

void program_prepare() {
  door_newline();
  timer_suspend();
  window_full_screen();
  console_programs.remembered_attr = console_output.screen_attribute;
  console_programs.comspec = pc::dos_getenv("COMSPEC");
}

void program_restore() {
  local_set_attr(console_programs.remembered_attr);
  if (uart_direct()) {
    pc::irq_guard off;
    uart_init();
  }
  timer_resume();
  status_clear();
  status_refresh();
  door_newline();
}

int16_t door_run_program(const char* program, const char* arguments) {
  screen_disturbed_mark();
  console_programs.shell_screen.held = false;  // the program draws over it
  program_prepare();
  const int16_t code = run(program, arguments, true);
  program_restore();
  return code;
}

void dos_shell() {
  screen_save(console_programs.shell_screen);
  door_newline();
  door_puts(console_messages[MSG_SHELL_EXIT]);
  program_prepare();
  if (console_programs.comspec && *console_programs.comspec) run(console_programs.comspec, nullptr, false);
  program_restore();
  door_puts(console_messages[MSG_SHELL_RETURN]);
  door_newline();
  // The sysop gets back the screen he left, whatever the shell wrote; the
  // caller's screen has the texts on it, so a split chat repaints that one.
  screen_put_back(console_programs.shell_screen);
  console_programs.shell_screen.held = true;
  screen_disturbed_mark();
}

bool shell_screen_restore() {
  if (!console_programs.shell_screen.held) return false;
  console_programs.shell_screen.held = false;
  screen_put_back(console_programs.shell_screen);
  return true;
}

void shell_screen_forget() { console_programs.shell_screen.held = false; }
