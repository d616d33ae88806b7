// What the serial layer calls in the console. The exit texts go out through the
// console's writers; the waits for the line poll keys through door_wait_poll and
// door_inkey; serial_open hooks the screen guard on 10h and 21h. The handlers set
// console_status.status_refresh_due (the status row tells at the next key poll),
// the tick reads console_status.alarm_mute, and a caller's byte sets
// console_input.key_source. The console defines all of it (console.h includes
// this header).
#pragma once
#include <cstdint>

#include "door/console/colours.h"
#include "door/console/console_state.h"
#include "pc/regs.h"

uint16_t door_inkey();
bool door_wait_poll();
void door_newline();
void door_putc(uint8_t c);
void door_set_color(int16_t index);
void local_puts(const char* text);
void screen_guard_video(pc::regs& r);
void screen_guard_dos(pc::regs& r);
