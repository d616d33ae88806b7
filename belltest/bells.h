// The bell tester's own bell patterns and the player that runs one test.
// Nothing here is shared with the door: the tester carries its own table.
#pragma once
#include <cstdint>
#include <span>

namespace belltest {

enum class op : uint8_t { tone, tone_random, off, wait, wait_random, poll, loop, end };

struct step {
  op kind;
  uint16_t arg;   // Hz, ms, repeat count or random range
  uint16_t base;  // added to a random tone
};

constexpr int FIRST_PATTERN = 1;
constexpr int LAST_PATTERN = 7;
constexpr int CYCLES = 10;

// One cycle of pattern 1 to 7 (7 is the low buzz, 6 the random pattern).
std::span<const step> pattern_steps(int pattern);

// Writes text to standard output through DOS (write to handle 1).
void write_text(const char* text);

// A key from the console without echo (DOS 07h); waits. Returns -1 when the
// program must end instead (Ctrl-Break from a signal, the terminal gone).
int read_key();

// True once a signal asked the tester to end.
bool stop_requested();

// 10 cycles of the pattern, each starting with "*  "; a key ends the test at
// the next poll (the key is taken). The speaker is off afterwards.
void play(int pattern);

// The speaker through timer channel 2 and port 61h.
void speaker_tone(unsigned hz);  // 18 Hz or below is not played
void speaker_quiet();

// Installs the Ctrl-Break handler (int 23h): a signal ends the tester cleanly.
void install_break_handler();

}  // namespace belltest
