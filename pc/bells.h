// Bell patterns as data: one table of steps per pattern, played on the PC speaker
// (timer channel 2 and port 61h) by one small interpreter. The door's page alarm
// and the bell tester each carry their own tables and their own key poll; both
// run them here. Waits are delays in the machine's idle wait; nothing spins.
#pragma once
#include <cstddef>
#include <cstdint>
#include <span>

namespace pc {

// loop n repeats the steps up to its matching end n times; the random steps draw
// pc::random(range) (plus base for a tone).
enum class bell_op : uint8_t { tone, tone_random, off, wait, wait_random, poll, loop, end };

struct bell_step {
  bell_op op;
  uint16_t arg;   // Hz, ms, repeat count or random range
  uint16_t base;  // added to a random tone
};

void bell_tone(unsigned hz);  // 18 Hz or below is not played
void bell_quiet();

// The player's answer to a poll step: -1 to go on, any other value ends the run.
using bell_poll = int (*)();

// Runs steps[i..] up to the matching end (or the table's end); the answer of a
// poll, or -1 when the steps ran out without one. With between_waits, each wait
// is slept in pieces of at most BELL_WAIT_PIECE_MS and asked between them, so an
// answer that does not wait for the pattern's next poll ends even a long wait.
constexpr unsigned BELL_WAIT_PIECE_MS = 50;
int bell_run(std::span<const bell_step> steps, size_t& i, bell_poll on_poll, bell_poll between_waits = nullptr);

}  // namespace pc
