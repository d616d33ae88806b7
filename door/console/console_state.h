// The console's state records. Only the console's own files include it (and the
// tests' one access header): the serial layer, start-up and the application reach
// the console through the functions of console.h and the seams.
#pragma once
#include <cstdint>

#include "door/console/console.h"
#include "pc/cpu.h"
#include "pc/regs.h"

// The records here hold the console's state, one per file: the file named above
// a record defines it and is the only one to write its fields; the others read
// them and change them through that file's functions (console.h).
// console_state_reset (status.cpp) puts every record back to its start value.
// The layers check holds it.

// Output (output.cpp): the colour of local output and the text window.
struct console_output_state {
  uint8_t screen_attribute = 0;
  uint8_t window_top = 0, window_left = 0, window_right = 79, window_bottom = 22;  // 0-based
  bool caller_background_set = false;  // the caller's black background was sent before a clear
};
extern console_output_state console_output;

// Input (input.cpp): where the last key came from, the line editor's line and the
// word scanner's last word.
struct console_input_state {
  uint16_t key_source = KEY_SOURCE_NONE;
  uint16_t local_ext_key = 0;
  char input_buffer[128] = {};
  char word_buffer[128] = {};
  bool word_scan_active = false;
  // The word scanner's place in input_buffer and the end of the line it scans.
  int word_pos = 0;
  int word_end = 0;
  // The sysop's last key from the keyboard: its ASCII, or scan code x 256.
  uint16_t last_local_key = 0;
  // A key the sysop pressed while a wait for the line polled (door_wait_poll):
  // kept for the next door_inkey or door_local_inkey, never thrown away.
  uint16_t held_key = 0;
  uint16_t held_key_ext = 0;
  bool key_held = false;
  // Start-up's time check, run by every key poll (registered by the run's opening).
  void (*time_check)() = nullptr;
};
extern console_input_state console_input;

// Status area (status.cpp): the page shown, the redraw flags, the sysop flag
// mark, the caller alarm's mute and whether a local screen covered the door's.
// The status area's screens (status_cycle steps through them; past the port
// status it is the main one again).
enum status_screen : uint16_t {
  STATUS_MAIN = 1,
  STATUS_KEY_HELP = 2,
  STATUS_PORT = 3,
  STATUS_FLAG_MARK = 5,  // draws the sysop flag's mark, then the main screen again
  STATUS_CLEAR = 6,
};
struct console_status_state {
  uint16_t status_mode = STATUS_MAIN;
  bool status_drawing = false;
  bool status_refresh_due = false;
  uint16_t sysop_flag_index = SYSOP_FLAG_NONE;
  uint16_t alarm_mute = 0;
  bool screen_disturbed = false;
};
extern console_status_state console_status;

// Programs (programs.cpp): what a program run puts back after it, and the
// sysop's screen from before the F5 shell: rows 1-23 (the status area draws its
// own rows) and the cursor, read and written through BIOS 08h and 09h.
constexpr int SHELL_SCREEN_ROWS = 23;
constexpr int SHELL_SCREEN_COLS = 80;
struct console_screen_copy {
  uint16_t cells[SHELL_SCREEN_ROWS][SHELL_SCREEN_COLS] = {};  // high byte attribute, low byte character
  int row = 0, col = 0;
  bool held = false;  // taken by the last shell, and no other program or chat has drawn since
};
struct console_programs_state {
  uint8_t remembered_attr = 0;
  const char* comspec = nullptr;
  console_screen_copy shell_screen;
};
extern console_programs_state console_programs;

// File display (file_display.cpp): the work area door_open registered; none
// (nullptr) until then, and the display reads into its own.
struct console_file_state {
  uint8_t* work_area = nullptr;
  int work_size = 0;
};
extern console_file_state console_file;

// Screen guard (screen_guard.cpp): the 10h and 21h handlers found when the run
// hooked the guard, which it passes requests on to, and the row below the window
// a run of cursor moves asked for (0: none), which scrolled the window once.
// The calls made for every character shown (21h 02h, 10h 02h and 09h) pass on
// through their entries, taken once from the saved handlers (a saved table never
// changes): one indirect jump each. Before the guard is chained they do nothing.
void screen_guard_pass_none(pc::regs& r);
struct console_guard_state {
  pc::saved_vector saved_int10;
  pc::saved_vector saved_int21;
  pc::handler next_display_char = screen_guard_pass_none;
  pc::handler next_set_cursor = screen_guard_pass_none;
  pc::handler next_write_cells = screen_guard_pass_none;
  uint8_t window_last_row = 0;
};
extern console_guard_state console_guard;
