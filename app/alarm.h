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

// The alarm's results: the sysop's answer, or the caller's hang-up.
enum alarm_result : int { ALARM_COMMENT = 0, ALARM_CHAT = 1, ALARM_BOARD = 2, ALARM_HUNG_UP = 3 };

// ALARM_COMMENT (C, or no answer), ALARM_CHAT (A), ALARM_BOARD (Q), or
// ALARM_HUNG_UP once the carrier watch has seen the caller go.
alarm_result page_alarm();
