// What start-up calls in the console. door_open sets the first colour, writes the
// opening line ends and status area, empties the console's pending input and
// registers the file-display area and the console's hooks for serial; run_open
// hooks the screen guard. It reads no
// console state. The console defines all of it (console.h includes this header).
#pragma once
#include <cstdint>

#include "door/console/colours.h"
#include "pc/regs.h"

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
void console_attach_serial();
void console_input_reset();
void door_newline();
void door_puts(const char* text);
void door_set_color(int16_t index);
constexpr int FILE_AREA_BYTES = 4098;  // the file-display work area door_open registers
void door_set_file_buffer(uint8_t* area, int size);
void local_set_attr(int attr);
void status_clear();
void status_refresh();
// The screen guard the run's opening hooks on 10h and 21h, and the handlers it
// found there, for the guard to pass requests on to.
void screen_guard_video(pc::regs& r);
void screen_guard_dos(pc::regs& r);
void screen_guard_chain(pc::handler video, pc::handler dos);
