// Time accounting of the run and the clock texts (HH:MM:SS, MM/DD/YY).
#pragma once
#include <cstdint>

// What the console and the serial layer use of it is listed in their seam headers.
#include "door/console/from_startup.h"
#include "door/serial/from_startup.h"

void door_time_text(char* buffer);   // at least 9 bytes
void door_date_text(char* buffer);   // at least 9 bytes
int16_t hhmm_to_minutes(const char* text);
// Minutes of the day from the time text `from` to `to` (HH:MM...), a day ahead when
// `to` is earlier: 0..1439.
int16_t minutes_between(const char* from, const char* to);
int16_t minutes_elapsed();
int16_t door_time_left();
void door_check_time();
void door_sleep_seconds(int n);
// Called by door_open once the drop file is read:
void record_start();       // the run's start date and time, and the clock text
// A coming BBS event cuts the minutes left to those before it (and says so); the
// caller's credit minutes are set aside for the end of the run.
void event_adjust();
void old_layout_budget();  // old PCBOARD.SYS: minutes left = allowed - minutes since logon
