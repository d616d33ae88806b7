// Time accounting of the run and the clock texts (HH:MM:SS, MM/DD/YY).
#pragma once
#include <cstdint>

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
void record_start();          // door_open step 8
void event_adjust();          // door_open step 11
void old_layout_budget();     // door_open step 13
void pcboard_put_word(int16_t value, int offset);
