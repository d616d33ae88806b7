// The page alarm: the sysop's answer keys on the local screen, the caller's
// progress marks, and the bell patterns on the PC speaker.
#pragma once
#include <cstdint>
#include <span>

#include "pc/bells.h"

enum : int { BELL_SILENT = 0, BELL_RANDOM = 6 };

// The steps of one cycle of a pattern: 0 the silent one, 1 to 5, 6 the random.
std::span<const pc::bell_step> bell_pattern_steps(int pattern);

// Which table entry a page plays: silent when no_bell is set, 1 to 5 as they
// are, every other value the random pattern.
int bell_pattern_index(bool no_bell, int bell_pattern);

// 0 ask for a comment (C, or no answer), 1 chat (A), 2 back to the board (Q).
int page_alarm();
