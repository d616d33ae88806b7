// Page outcomes: names, exit statuses and how the stop request settles them;
// the page's ring and chat times.
#include "app/page_outcome.h"

#include <cstddef>
#include <iterator>

#include "pc/clock.h"

namespace {

struct outcome_row {
  page_outcome outcome;
  const char* name;
  int status;
};

// The exit status table: the BBS's view of each outcome.
using enum page_outcome;
constexpr outcome_row OUTCOMES[] = {
    // outcome        name               status
    {quit,            "quit",            0},
    {answered,        "answered",        0},
    {comment,         "comment",         0},
    {sent_back,       "sent_back",       0},
    {bit_bucket,      "bit_bucket",      2},
    {shell,           "shell",           999},
    {hung_up_ringing, "hung_up_ringing", 1},
    {hung_up_chat,    "hung_up_chat",    1},
    {idle_timeout,    "idle_timeout",    1},
    {time_expired,    "time_expired",    1},
    {stopped,         "stopped",         1},
};
static_assert([] {
  for (size_t i = 0; i < std::size(OUTCOMES); ++i)
    if (static_cast<size_t>(OUTCOMES[i].outcome) != i) return false;
  return std::size(OUTCOMES) == static_cast<size_t>(stopped) + 1;
}());

const outcome_row& row_of(page_outcome o) {
  const auto i = static_cast<size_t>(o);
  return OUTCOMES[i < std::size(OUTCOMES) ? i : static_cast<size_t>(stopped)];
}

unsigned seconds_between(uint64_t start_ms, uint64_t end_ms) {
  if (start_ms == 0) return 0;
  const uint64_t end = end_ms ? end_ms : pc::machine_ms();
  return end > start_ms ? static_cast<unsigned>((end - start_ms) / 1000) : 0;
}

// Machine time is 0 at boot: a time taken then still counts as reached.
uint64_t now_ms() {
  const uint64_t t = pc::machine_ms();
  return t ? t : 1;
}

}  // namespace

page_times page_clock;

const char* page_outcome_name(page_outcome o) { return row_of(o).name; }

int page_outcome_status(page_outcome o) { return row_of(o).status; }

page_outcome page_outcome_settled(page_outcome own, const page_stop_facts& stop) {
  if (stop.system_stop) return stopped;
  // The comment screen's wait and the menu's reads give up on the stop request:
  // a timeout or the end of the caller's time ended the page, not what the screen
  // was for. Any other stop (F8, a hang-up) leaves the comment a comment.
  if ((own == comment || own == stopped) && stop.exit_requested) {
    if (stop.idle_timed_out) return idle_timeout;
    if (stop.time_expired) return time_expired;
  }
  return own;
}

void page_ring_started() { page_clock.ring_start_ms = now_ms(); }
void page_ring_ended() {
  if (page_clock.ring_start_ms && !page_clock.ring_end_ms) page_clock.ring_end_ms = now_ms();
}
void page_chat_started() { page_clock.chat_start_ms = now_ms(); }
void page_chat_ended() {
  if (page_clock.chat_start_ms && !page_clock.chat_end_ms) page_clock.chat_end_ms = now_ms();
}

uint64_t page_ring_start_ms() { return page_clock.ring_start_ms; }
unsigned page_ring_seconds() { return seconds_between(page_clock.ring_start_ms, page_clock.ring_end_ms); }
unsigned page_chat_seconds() { return seconds_between(page_clock.chat_start_ms, page_clock.chat_end_ms); }
