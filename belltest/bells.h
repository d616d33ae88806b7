// The bell tester's own bell patterns and the player that runs one test. The
// tester carries its own tables; the interpreter is the virtual PC's (pc/bells.h),
// so nothing of door/ is linked.
#pragma once
#include <cstdint>
#include <span>

#include "pc/bells.h"

namespace belltest {

using op = pc::bell_op;
using step = pc::bell_step;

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

// Installs the Ctrl-Break handler (int 23h): a signal ends the tester cleanly.
void install_break_handler();

}  // namespace belltest
