// The door's console: text output to both screens with colour and cursor control
// and the local screen guard; key input from both keyboards with line editing,
// prompts and file display; the sysop status area and hot keys; running programs.
// Rows and columns in arguments are 1-based.
#pragma once
#include <cstdint>

#include "pc/regs.h"

// The state records (one per file) are in console_state.h, which only the
// console's own files include; the message ids and the file area's size are in
// console_types.h. What start-up uses of the console is listed in its seam header
// (door/startup/from_console.h), which start-up's seams.cpp compiles beside this
// header so that the two cannot drift.
#include "door/console/colours.h"
#include "door/console/console_types.h"

// ---- Output, colour and cursor ----
extern const char* const color_table[COLOR_COUNT];
// The colour table as the caller gets it: each colour on a black background.
extern const char* const caller_color_table[COLOR_COUNT];

void door_puts(const char* text);
void door_puts_ansi(const char* text);
void door_putc(uint8_t c);
void remote_puts(const char* text);
void local_puts(const char* text);
void local_putc(uint8_t c);
void local_puts_ansi(const char* text);
void status_puts(const char* text);
void door_newline();
void door_put_last_column(uint8_t c);  // a printable character in column 80
void door_backspace(int n);
void door_clear_eol();
void door_clear_line(int row);
void door_goto(int row, int col);
void door_clear_screen();
void door_set_color(int16_t index);
void local_set_cursor(int row, int col);
int local_get_row();
int local_get_col();
uint8_t local_get_attr();
void local_set_attr(int attr);
void window_full_screen();
// Something other than the door drew on the screen (a program, the shell): a
// screen that keeps its own picture takes the mark and redraws.
void screen_disturbed_mark();
bool screen_disturbed_take();
void screen_disturbed_clear();
void window_protect_status();
// The screen guard, hooked on 10h and 21h by the run's opening for the whole run;
// screen_guard_chain takes the handlers it found there, to pass requests on to.
void screen_guard_video(pc::regs& r);
void screen_guard_dos(pc::regs& r);
void screen_guard_chain(pc::handler video, pc::handler dos);

// ---- Key input, line editor, prompts, file display ----
// The line the editor took last, where the last key came from, and whether that
// was the sysop.
const char* input_line();
enum : uint16_t { KEY_SOURCE_NONE = 0, KEY_SOURCE_LOCAL = 1, KEY_SOURCE_REMOTE = 2 };
uint16_t last_key_source();
bool key_was_local();
// The editor's line emptied (a file display took its words).
void input_line_clear();
// The serial layer took a caller's key (its hook): the last key came from the line.
void key_from_caller();
uint16_t door_inkey();
// The key poll of a wait for the line (the drains and the wait for room): the
// stop check, the time check, the status refresh and the hot keys run as in
// door_inkey; a caller's byte stays queued, and the sysop's other key is kept for
// the next door_inkey (or door_local_inkey). True while such a key is kept, so a
// wait the caller holds can give way to the sysop.
bool door_wait_poll();
// One poll of the sysop's keyboard (hot keys first): what it found.
enum local_key : int {
  LOCAL_KEY_NONE = 0,      // no key, or a hot key took it
  LOCAL_KEY_ASCII = 1,     // an ordinary key: its code is the last local key
  LOCAL_KEY_EXTENDED = 2,  // an extended key no hot key took: scan code x 256
};
local_key local_key_poll();
uint16_t door_local_inkey();
// What door_wait_key returns when the stop request ends the wait. It is Ctrl-A's
// code: the wait's callers take the stop from run_end().exit_requested, so the
// value only has to be no menu key, and 1 is what they were written against.
constexpr uint16_t WAIT_KEY_STOPPED = 1;
uint16_t door_wait_key();
void door_get_string(char* buffer, int n);
void door_input_line();
int door_next_word();
void door_prompt_pair(const char* text, const char* hint);
void door_prompt_read(const char* text, const char* hint);
void door_press_enter();
// The answer at the More prompt: go on without pausing again (NS), one more
// page, or stop (N, or Ctrl-K).
enum more_answer : int { MORE_NONSTOP = 0, MORE_CONTINUE = 1, MORE_STOP = 2 };
more_answer door_more_prompt();
int door_show_file(const char* name);
// The file-display work area registered by door_open (FILE_AREA_BYTES).
void door_set_file_buffer(uint8_t* area, int size);
// Empties the console's pending-input state (door_open, before the first prompt).
void console_input_reset();

// ---- Status area, hot keys, local screens ----
// Every console record back to its start value (tests; a run starts with them).
void console_state_reset();

// The console's hooks for the serial layer's waits and exit texts (serial_set_console).
void console_attach_serial();
// The time check every key poll runs, registered by the run's opening.
void console_set_time_check(void (*check)());

bool hotkey_dispatch(uint16_t key_word);
void status_draw();
void status_refresh();
// A refresh asked for so far is not needed (a prompt starts, a file page has drawn).
void status_refresh_drop();
void status_clear();
void status_cycle();
int status_toggle(int old_value, int offset);
void sysop_flag_indicator(bool flip);
// The sysop flag a hot key marks (its mark drawn unless the status area is being
// drawn), and none marked.
enum sysop_flag : uint16_t { SYSOP_FLAG_N = 0, SYSOP_FLAG_X = 1, SYSOP_FLAG_NONE = 2 };
void sysop_flag_mark(sysop_flag index);
void sysop_flag_unmark();
// The local warning tone of the inactivity limit is muted (it follows the caller's alarm).
void alarm_mute_set(uint16_t muted);
void local_screen_off();
void sysop_chat();

// ---- Running programs ----
int16_t door_run_program(const char* program, const char* arguments);
void program_prepare();
void program_restore();
void dos_shell();
// The sysop's screen from before the last F5 shell (rows 1-23 and the cursor),
// which the shell itself puts back: a chat that repaints after the shell puts it
// back again. False, and nothing drawn, when no shell has run since the last
// call, or a program run or the F10 chat has drawn over the screen since.
bool shell_screen_restore();
void shell_screen_forget();
