// The door's console: text output to both screens with colour and cursor control
// and the local screen guard; key input from both keyboards with line editing,
// prompts and file display; the sysop status area and hot keys; running programs.
// Rows and columns in arguments are 1-based.
#pragma once
#include <cstdint>

#include "pc/regs.h"

// The records below hold the console's state, one per file: the file named above
// a record owns it and is the only one to define it. Others read and set the
// fields; console_state_reset puts every record back to its start value.

// ---- Output, colour and cursor ----
// Output (output.cpp): the colour of local output and the text window.
struct console_output_state {
  uint8_t screen_attribute = 0;
  uint8_t window_top = 0, window_left = 0, window_right = 79, window_bottom = 22;  // 0-based
  uint8_t window_last_row = 0;
};
extern console_output_state console_output;
extern const char* const color_table[17];

void door_puts(const char* text);
void door_puts_ansi(const char* text);
void door_putc(uint8_t c);
void remote_puts(const char* text);
void local_puts(const char* text);
void local_putc(uint8_t c);
void local_puts_ansi(const char* text);
void status_puts(const char* text);
void door_newline();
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
void window_protect_status();

// ---- Key input, line editor, prompts, file display ----
enum : uint16_t { KEY_SOURCE_NONE = 0, KEY_SOURCE_LOCAL = 1, KEY_SOURCE_REMOTE = 2 };
// Input (input.cpp): where the last key came from, the line editor's line and the
// word scanner's last word.
struct console_input_state {
  uint16_t key_source = KEY_SOURCE_NONE;
  uint16_t local_ext_key = 0;
  char input_buffer[128] = {};
  char word_buffer[128] = {};
  uint16_t word_scan_active = 0;
};
extern console_input_state console_input;

uint16_t door_inkey();
// The key poll of a wait for the line (the drains and the wait for room): the
// stop check, the time check, the status refresh and the sysop's keys run as in
// door_inkey, but a caller's byte stays queued for the next read.
void door_wait_poll();
int local_key_poll();
uint16_t door_local_inkey();
uint16_t door_wait_key();
void door_get_string(char* buffer, int n);
void door_input_line();
int door_next_word();
void door_prompt_pair(const char* text, const char* hint);
void door_prompt_read(const char* text, const char* hint);
void door_press_enter();
int door_more_prompt();
int door_show_file(const char* name);
// The file-display work area registered by door_open (4098 bytes).
void door_set_file_buffer(uint8_t* area, int size);
// Empties the console's pending-input state (door_open, before the first prompt).
void console_input_reset();

// ---- Status area, hot keys, local screens ----
// Status area (status.cpp): the page shown, the redraw flags, the sysop flag
// mark, the caller alarm's mute and whether a local screen covered the door's.
struct console_status_state {
  uint16_t status_mode = 1;
  uint16_t status_drawing = 0;
  uint16_t status_refresh_due = 0;
  uint16_t sysop_flag_index = 2;
  uint16_t alarm_mute = 0;
  uint16_t screen_disturbed = 0;
};
extern console_status_state console_status;

// Every console record back to its start value (tests; a run starts with them).
void console_state_reset();

enum console_message_id {
  MSG_SCREEN_ON,
  MSG_TIME_ADJUSTED,
  MSG_PRESS_ENTER,
  MSG_CHAT_ACTIVE,
  MSG_CHAT_ENDED,
  MSG_SHELL_EXIT,
  MSG_SHELL_RETURN,
  MSG_MORE_HINT,
  MSG_MORE_PROMPT,
  MSG_COUNT
};
extern const char* const console_messages[MSG_COUNT];

bool hotkey_dispatch(uint16_t key_word);
void status_draw();
void status_refresh();
void status_clear();
void status_cycle();
int status_toggle(int old_value, int offset);
void sysop_flag_indicator(bool flip);
void local_screen_off();
void sysop_chat();

// ---- Running programs ----
int16_t door_run_program(const char* program, const char* arguments);
void program_prepare();
void program_restore();
void dos_shell();
