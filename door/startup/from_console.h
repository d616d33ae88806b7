// What start-up calls in the console. door_open sets the first colour, writes the
// opening line ends and status area, empties the console's pending input and
// registers the file-display area and the console's hooks for serial; run_open
// hooks the screen guard and registers the time check of the key polls. It reads
// no console state. The console defines all of it (console.h declares it too, and
// seams.cpp compiles the two together so that they cannot drift).
#pragma once
#include <cstdint>

#include "door/console/colours.h"
#include "door/console/console_types.h"
#include "pc/regs.h"

void console_attach_serial();
// The time check every key poll runs (start-up's door_check_time).
void console_set_time_check(void (*check)());
void console_input_reset();
void door_newline();
void door_puts(const char* text);
void door_set_color(int16_t index);
void door_set_file_buffer(uint8_t* area, int size);
void local_set_attr(int attr);
void status_clear();
void status_refresh();
// The screen guard the run's opening hooks on 10h and 21h, and the handlers it
// found there, for the guard to pass requests on to.
void screen_guard_video(pc::regs& r);
void screen_guard_dos(pc::regs& r);
void screen_guard_chain(pc::handler video, pc::handler dos);
