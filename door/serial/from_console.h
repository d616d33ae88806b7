// What the serial layer calls in the console: the exit texts go out through the
// console's writers. The rest (the key polls of the waits, a caller's byte, the status redraw, the
// tone's mute) comes through the hooks the console registers (serial.h's
// serial_set_console). The console defines all of it (console.h includes this
// header).
#pragma once
#include <cstdint>

#include "door/console/colours.h"

void door_newline();
void door_putc(uint8_t c);
void door_set_color(int16_t index);
void local_puts(const char* text);
