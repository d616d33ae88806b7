// Time accounting of the run: the start of the run, the event cut and credit
// minutes at start-up, minutes left, and the time-expired stop raised from the
// console's key polls (the hook run_open registers). Everything runs in the main
// flow; the clock is the DOS clock read through the clock texts (door/clock_text.h),
// so the manual machine clock drives it in tests. Seconds never count: all
// arithmetic is in whole minutes of the day.
#include "door/startup/door_time.h"

#include "door/clock_text.h"
#include "door/door.h"
#include "door/startup/drop_text.h"
#include "door/startup/pcboard.h"
#include "door/startup/from_console.h"
#include "door/startup/from_serial.h"

namespace {

constexpr int MINUTES_PER_DAY = 1440;

// Minutes from a to b on the clock face, a day ahead when b is earlier.
int minutes_until(int from, int to) {
  int d = to - from;
  if (d < 0) d += MINUTES_PER_DAY;
  return d;
}

}  // namespace

int16_t hhmm_to_minutes(const char* text) {
  // Hours are the first two characters, minutes the fourth and fifth; a short text
  // simply has fewer digits (the reader stops at its NUL).
  const int h = drop_number(text, 2, 0, 99);
  int m = 0;
  if (text[0] && text[1] && text[2]) m = drop_number(text + 3, 2, 0, 99);
  return static_cast<int16_t>(h * 60 + m);
}

int16_t minutes_between(const char* from, const char* to) {
  return static_cast<int16_t>(minutes_until(hhmm_to_minutes(from), hhmm_to_minutes(to)));
}

int16_t minutes_elapsed() {
  door_time_text(door.clock_time);
  return minutes_between(door.start_time, door.clock_time);
}

int16_t door_time_left() {
  return static_cast<int16_t>(door.minutes_left - minutes_elapsed());
}

void door_check_time() {
  const int16_t t = door_time_left();
  if (!door.text_drop_file && !door.pcboard_old_layout)
    pcboard_put_minutes_left(t);
  if (door.credit_minutes + t < 0) {
    request_exit(exit_cause::time_expired);
  }
}

void record_start() {
  door_date_text(door.start_date);
  door_time_text(door.clock_time);
  door_time_text(door.start_time);
}

void event_adjust() {
  if (door.event_active == 1 && door.event_skip != 1 && !door.pcboard_old_layout &&
      !door.text_drop_file) {
    const int to_event = minutes_between(door.clock_time, door.event_time);
    if (door.minutes_left > to_event) {
      door.minutes_left = static_cast<int16_t>(to_event);
      door_newline();
      door_set_color(COLOR_LIGHT_RED);
      door_puts(console_messages[MSG_TIME_ADJUSTED]);
    }
  }
  door.saved_credit_minutes = door.credit_minutes;
  door.credit_minutes = 0;
}

void old_layout_budget() {
  door_time_text(door.clock_time);
  const int since_logon = minutes_between(door.logon_time, door.clock_time);
  door.minutes_left = static_cast<int16_t>(door.time_allowed - since_logon);
}
