// What the serial layer calls in start-up: the Door record (read by every part),
// the wait of the hang-up, and the PCBOARD.SYS close of door_close. Start-up
// defines all of it (door_time.h and pcboard.h include this header).
#pragma once
#include <cstdint>

#include "door/door.h"

void door_sleep_seconds(int n);
void pcboard_close();
