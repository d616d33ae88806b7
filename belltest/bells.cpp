// The bell tester's patterns (the door's, with the tester's own differences in
// patterns 3, 4 and 6 and the low buzz 7), its player over the shared bell
// interpreter, and its console calls.
// Used by belltest's main only. Links the virtual PC alone, nothing of door/.
// Waits are delays in the idle wait; nothing spins.
#include "belltest/bells.h"

#include <cstring>

#include "pc/cpu.h"
#include "pc/dos.h"
#include "pc/idle.h"
#include "pc/regs.h"
#include "pc/signals.h"

namespace belltest {
namespace {

using enum op;

constexpr step PATTERN_1[] = {
    {tone, 600, 0}, {poll, 0, 0}, {wait, 500, 0}, {off, 0, 0},
    {loop, 300, 0}, {poll, 0, 0}, {wait, 10, 0},  {end, 0, 0},
};

constexpr step PATTERN_2[] = {
    {loop, 5, 0}, {tone, 900, 0}, {poll, 0, 0}, {wait, 50, 0}, {tone, 300, 0}, {poll, 0, 0},
    {wait, 5, 0}, {end, 0, 0},    {off, 0, 0},  {loop, 20, 0}, {poll, 0, 0},   {wait, 100, 0},
    {end, 0, 0},
};

// The closing silence is one wait: a key pressed in it ends the test only after it.
constexpr step PATTERN_3[] = {
    {loop, 30, 0}, {tone, 800, 0}, {poll, 0, 0}, {wait, 10, 0}, {end, 0, 0},   {loop, 20, 0},
    {tone, 300, 0}, {poll, 0, 0},  {wait, 10, 0}, {end, 0, 0},  {off, 0, 0},   {wait, 2000, 0},
};

// Short 50 ms tones, unlike the door's 250 ms.
constexpr step PATTERN_4[] = {
    {loop, 5, 0},   {tone, 500, 0}, {loop, 5, 0}, {poll, 0, 0}, {wait, 10, 0},  {end, 0, 0},
    {tone, 800, 0}, {loop, 5, 0},   {poll, 0, 0}, {wait, 10, 0}, {end, 0, 0},   {end, 0, 0},
    {off, 0, 0},    {loop, 15, 0},  {poll, 0, 0}, {wait, 100, 0}, {end, 0, 0},
};

constexpr step PATTERN_5[] = {
    {tone, 600, 0}, {poll, 0, 0}, {wait, 100, 0}, {tone, 1200, 0}, {poll, 0, 0}, {wait, 80, 0},
    {loop, 100, 0}, {off, 0, 0},  {poll, 0, 0},   {wait, 20, 0},   {end, 0, 0},
};

constexpr step PATTERN_RANDOM[] = {
    {tone_random, 1000, 100}, {wait_random, 1000, 0}, {poll, 0, 0}, {off, 0, 0},
    {loop, 100, 0},           {poll, 0, 0},           {wait, 10, 0}, {end, 0, 0},
};

constexpr step PATTERN_BUZZ[] = {
    {loop, 10, 0}, {tone, 80, 0}, {poll, 0, 0},  {wait, 100, 0}, {off, 0, 0},   {poll, 0, 0},
    {wait, 10, 0}, {end, 0, 0},   {off, 0, 0},   {loop, 10, 0},  {poll, 0, 0},  {wait, 100, 0},
    {end, 0, 0},
};

constexpr std::span<const step> PATTERNS[] = {PATTERN_1, PATTERN_2,      PATTERN_3,   PATTERN_4,
                                              PATTERN_5, PATTERN_RANDOM, PATTERN_BUZZ};

volatile bool break_seen = false;

// int 23h: Ctrl-Break raised by DOS from SIGINT or SIGTERM. Returning lets the
// program go on; the loops see the flag and end cleanly.
void break_isr(pc::regs&) { break_seen = true; }

// DOS 0Bh: is a key waiting? A poll of the idle rule.
bool key_waiting() {
  pc::regs r{};
  r.ah = 0x0B;
  pc::int86(0x21, r);
  return r.al != 0;
}

int dos_read_char() {
  pc::regs r{};
  r.ah = 0x07;
  pc::int86(0x21, r);
  return r.al;
}

// Takes a waiting key (both bytes of an extended one). True when one was taken.
bool poll_key() {
  if (stop_requested()) return true;
  if (!key_waiting()) return false;
  if (dos_read_char() == 0) dos_read_char();
  return true;
}

// A poll step: a key (or a stop) ends the test, the speaker quiet at once.
int poll_answer() {
  if (!poll_key()) return -1;
  pc::bell_quiet();
  return 1;
}

}  // namespace

std::span<const step> pattern_steps(int pattern) {
  if (pattern < FIRST_PATTERN || pattern > LAST_PATTERN) return {};
  return PATTERNS[pattern - 1];
}

void write_text(const char* text) {
  uint16_t written = 0;
  pc::dos_write(1, text, static_cast<uint16_t>(std::strlen(text)), written);
}

bool stop_requested() { return break_seen || pc::signal_hangup() || pc::signal_stop() || pc::signal_terminal_gone(); }

int read_key() {
  // Status polls until a key is there: each one is a DOS call, where a signal's
  // Ctrl-Break is raised, and each miss sleeps in the idle wait.
  while (!key_waiting()) {
    if (stop_requested()) return -1;
  }
  if (stop_requested()) return -1;
  return dos_read_char();
}

void play(int pattern) {
  const std::span<const step> steps = pattern_steps(pattern);
  pc::paced_polls paced;  // the pattern's waits do the waiting, not its polls
  for (int cycle = 0; cycle < CYCLES; ++cycle) {
    write_text("*  ");
    size_t i = 0;
    if (pc::bell_run(steps, i, poll_answer) >= 0) break;
  }
  pc::bell_quiet();
}

void install_break_handler() { pc::setvect(0x23, break_isr); }

}  // namespace belltest
