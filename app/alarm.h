// The page alarm: the sysop's answer keys on the local screen, the caller's
// progress marks, and the bell patterns on the PC speaker.
#pragma once
#include <cstdint>
#include <span>

// One step of a bell pattern. loop n repeats the steps up to its matching end
// n times; the random steps draw pc::random(range) (plus base for a tone).
enum class bell_op : uint8_t { tone, tone_random, off, wait, wait_random, poll, loop, end };

struct bell_step {
  bell_op op;
  uint16_t arg;   // Hz, ms, repeat count or random range
  uint16_t base;  // added to a random tone
};

enum : int { BELL_SILENT = 0, BELL_RANDOM = 6 };

// The steps of one cycle of a pattern: 0 the silent one, 1 to 5, 6 the random.
std::span<const bell_step> bell_pattern_steps(int pattern);

// Which table entry a page plays: silent when no_bell is set, 1 to 5 as they
// are, every other value the random pattern.
int bell_pattern_index(bool no_bell, int bell_pattern);

// 0 ask for a comment (C, or no answer), 1 chat (A), 2 back to the board (Q).
int page_alarm();

// The speaker through timer channel 2 and port 61h.
void alarm_tone(unsigned hz);  // 18 Hz or below is not played
void alarm_quiet();
