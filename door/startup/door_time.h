// Time accounting of the run. The clock texts it keeps in the Door record are
// door/clock_text.h's.
#pragma once
#include <cstdint>

#include "door/clock_text.h"

int16_t hhmm_to_minutes(const char* text);
// Minutes of the day from the time text `from` to `to` (HH:MM...), a day ahead when
// `to` is earlier: 0..1439.
int16_t minutes_between(const char* from, const char* to);
int16_t minutes_elapsed();
int16_t door_time_left();
// The time check of every key poll (the console calls it through the hook
// run_open registers): the minutes left into PCBOARD.SYS, and the end of the run
// once the time and the credit minutes are used up.
void door_check_time();
// Called by door_open once the drop file is read:
void record_start();       // the run's start date and time, and the clock text
// A coming BBS event cuts the minutes left to those before it (and says so); the
// caller's credit minutes are set aside for the end of the run.
void event_adjust();
void old_layout_budget();  // old PCBOARD.SYS: minutes left = allowed - minutes since logon
