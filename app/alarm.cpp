// The page alarm and its bell patterns. Called once per page by run_page; the
// caller switches the speaker off afterwards. The patterns are data: one
// constexpr table of steps per pattern, run by the bell interpreter (pc/bells.h).
// Waits are delays in the machine's idle wait; the alarm never spins. It does
// not end on the stop request (only the sysop's key or the last cycle end it),
// except when the caller has hung up: ringing for nobody keeps the node.
#include "app/alarm.h"

#include <cctype>

#include "app/config.h"
#include "app/door_printf.h"
#include "app/page_notify.h"
#include "app/page_outcome.h"
#include "door/console/console.h"
#include "door/serial/serial.h"
#include "pc/bells.h"
#include "pc/idle.h"
#include "pc/random.h"
#include "pc/console.h"
#include "pc/speaker.h"

namespace {

using pc::bell_step;
using enum pc::bell_op;

constexpr bell_step SILENT[] = {{loop, 200, 0}, {poll, 0, 0}, {wait, 10, 0}, {end, 0, 0}};

constexpr bell_step PATTERN_1[] = {
    {tone, 600, 0}, {poll, 0, 0}, {wait, 500, 0}, {off, 0, 0},
    {loop, 300, 0}, {poll, 0, 0}, {wait, 10, 0},  {end, 0, 0},
};

constexpr bell_step PATTERN_2[] = {
    {loop, 5, 0},   {tone, 900, 0}, {poll, 0, 0},   {wait, 50, 0}, {tone, 300, 0}, {poll, 0, 0},
    {wait, 5, 0},   {end, 0, 0},    {off, 0, 0},    {loop, 20, 0}, {poll, 0, 0},   {wait, 100, 0},
    {end, 0, 0},
};

constexpr bell_step PATTERN_3[] = {
    {loop, 30, 0}, {tone, 800, 0}, {poll, 0, 0},     {wait, 10, 0}, {end, 0, 0},
    {loop, 20, 0}, {tone, 300, 0}, {poll, 0, 0},     {wait, 10, 0}, {end, 0, 0},
    {off, 0, 0},   {wait, 1000, 0}, {poll, 0, 0},    {wait, 1000, 0},
};

constexpr bell_step PATTERN_4[] = {
    {loop, 5, 0},  {tone, 500, 0}, {loop, 5, 0},   {poll, 0, 0}, {wait, 50, 0}, {end, 0, 0},
    {tone, 800, 0}, {loop, 5, 0},  {poll, 0, 0},   {wait, 50, 0}, {end, 0, 0},  {end, 0, 0},
    {off, 0, 0},   {loop, 15, 0},  {poll, 0, 0},   {wait, 100, 0}, {end, 0, 0},
};

constexpr bell_step PATTERN_5[] = {
    {tone, 600, 0},  {poll, 0, 0}, {wait, 100, 0}, {tone, 1200, 0}, {poll, 0, 0}, {wait, 80, 0},
    {loop, 100, 0},  {off, 0, 0},  {poll, 0, 0},   {wait, 20, 0},   {end, 0, 0},
};

constexpr bell_step PATTERN_RANDOM[] = {
    {poll, 0, 0}, {tone_random, 1000, 100}, {poll, 0, 0}, {wait_random, 1500, 0}, {poll, 0, 0},
    {off, 0, 0},  {loop, 100, 0},          {poll, 0, 0}, {wait, 10, 0},          {end, 0, 0},
};

constexpr std::span<const pc::bell_step> PATTERNS[] = {SILENT,    PATTERN_1, PATTERN_2, PATTERN_3,
                                                   PATTERN_4, PATTERN_5, PATTERN_RANDOM};

// The carrier watch has seen the caller go: asked between the pattern's waits
// too, so the alarm ends within a piece of a wait of it.
int alarm_caller_gone() { return run_end().carrier_lost ? ALARM_HUNG_UP : -1; }

// The sysop's answer to a poll, or -1 to go on. Keys from the caller, and every
// other key, are taken and dropped.
int alarm_poll() {
  const uint16_t key = door_inkey();
  if (alarm_caller_gone() >= 0) return ALARM_HUNG_UP;
  if (key == 0 || !key_was_local()) return -1;
  switch (std::toupper(key & 0xFF)) {
    case 'A': return ALARM_CHAT;
    case 'C': return ALARM_COMMENT;
    case 'Q': return ALARM_BOARD;
    default: return -1;
  }
}

}  // namespace

std::span<const pc::bell_step> bell_pattern_steps(int pattern) {
  if (pattern < 0 || pattern > BELL_RANDOM) pattern = BELL_RANDOM;
  return PATTERNS[pattern];
}

int bell_pattern_index(bool no_bell, int bell_pattern) {
  if (no_bell) return BELL_SILENT;
  if (bell_pattern >= 1 && bell_pattern <= 5) return bell_pattern;
  return BELL_RANDOM;
}

alarm_result page_alarm() {
  page_notify(page_event::page);
  door_set_color(COLOR_LIGHT_CYAN);
  local_puts("\n\n\n\rHey sysop, you're being paged...\n\r");
  local_puts("press <A> to answer and chat with caller\n\r");
  local_puts("press <C> to ask caller to leave a comment\n\r");
  local_puts("press <Q> to abort page and send caller back to the board\n\n\r");
  door_newline();
  door_set_color(COLOR_WHITE);
  door_puts("PAGING: ");

  const int pattern = bell_pattern_index(page_state.no_bell != ACTION_NONE, page_state.bell_pattern);
  if (pattern == BELL_RANDOM) pc::randomize();
  const std::span<const pc::bell_step> steps = bell_pattern_steps(pattern);
  pc::paced_polls paced;  // the pattern's waits do the waiting, not its polls
  // Shown to tolvane-console --list.
  pc::console_set_status("reason", page_state.reason_text);
  pc::console_set_status("summary", page_state.summary);
  pc::console_set_status("ringing", "1");
  page_ring_started();
  const struct ringing_guard {
    ~ringing_guard() {
      pc::console_set_status("ringing", "0");
      page_ring_ended();
    }
  } ringing;
  for (int cycle = 1; cycle <= page_state.page_cycles; ++cycle) {
    door_puts("*  ");
    size_t i = 0;
    const int answer = pc::bell_run(steps, i, alarm_poll, alarm_caller_gone);
    if (answer >= 0) return static_cast<alarm_result>(answer);
  }
  return ALARM_COMMENT;
}
