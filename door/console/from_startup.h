// What the console calls in start-up: the Door record (read by every part), the
// time check of every key poll and the clock text of the status area. Start-up
// defines all of it (door_time.h includes this header).
#pragma once

#include "door/door.h"

void door_check_time();
void door_time_text(char* buffer);
