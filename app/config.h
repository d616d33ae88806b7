// The page state of the run and the 16-line configuration file: reading it, the
// action keywords of the page reasons, and the time windows (no-bell, comment and
// shell hours). Owned by the application; every page screen reads it.
#pragma once
#include <cstdint>

#include "app/page_outcome.h"

namespace pc {
struct tstream;
}

constexpr int CONFIG_LINES = 16;
// The configuration file's lines by number (page_state.line is 1-based; line 4 is not used).
enum config_line : int {
  CONFIG_DROP_FILE = 1,         // the BBS drop file, door_open's first argument
  CONFIG_BBS_NAME = 2,
  CONFIG_SYSOP_NAME = 3,
  CONFIG_LOG_FILE = 5,          // the activity log
  CONFIG_PAGE_CYCLES = 6,
  CONFIG_CHAT_SCREEN = 7,       // "LINE" selects the line chat
  CONFIG_REASON_1_ACTION = 8,   // action keywords of the two built-in reasons
  CONFIG_REASON_2_ACTION = 9,
  CONFIG_NO_BELL_HOURS = 10,    // time windows
  CONFIG_COMMENT_HOURS = 11,
  CONFIG_SHELL_HOURS = 12,
  CONFIG_SHELL_COMMAND = 13,
  CONFIG_CHAT_GREETING = 14,
  CONFIG_CHAT_FAREWELL = 15,
  CONFIG_SECOND_PATH = 16,      // door_open's second argument (the port override)
};
static_assert(CONFIG_SECOND_PATH == CONFIG_LINES);
constexpr int CONFIG_LINE_ROOM = 128;  // 127 characters and the NUL
constexpr int REASON_TEXT_ROOM = 50;   // 49 characters and the NUL
constexpr int REASON_ENTRIES = 9;      // two built in, up to seven from REASONS.DAT

// Where an action flag came from; the numbers are the stored values.
enum action_source : int { ACTION_NONE = 0, ACTION_BY_REASON = 1, ACTION_BY_HOURS = 999 };

struct page_reason {
  char text[REASON_TEXT_ROOM];
  int bell_pattern;
  bool comment;
  bool shell;
};

struct page_state_record {
  char line[CONFIG_LINES + 1][CONFIG_LINE_ROOM];  // 1-based: line[1] .. line[16]
  int page_cycles;
  bool split_chat;
  bool plain_caller;
  page_reason reasons[REASON_ENTRIES];  // entry 1 is reasons[0]
  int reason_count;                     // REASONS.DAT entries read, 0..7
  action_source no_bell;
  action_source leave_comment;
  action_source run_shell;
  int bell_pattern;
  char reason_text[REASON_TEXT_ROOM];  // the chosen reason as the log names it
  char summary[CONFIG_LINE_ROOM];      // the caller's summary as logged
  page_outcome outcome;  // how the page ended, once end_page has settled it
  pc::tstream* log;
  bool log_trouble_told;  // the sysop has had the one line about the log
  bool door_open;
  bool door_closed;
  bool ending;  // end_page is under way: a stop then lets it finish
};

extern page_state_record page_state;

// Resets the page state to its start values (reasons 1 and 2 with patterns 1 and 0).
void page_state_reset();

// Applies the action keyword at the start of text (BELL[,n], NOBELL, COMMENT,
// SHELL; without regard to case) to the reason.
void apply_action_keyword(const char* text, page_reason& reason);

struct time_window {
  int start_hour, start_minute, end_hour, end_minute;
};
// hh:mm-hh:mm. False when it does not parse completely or an hour is 0 or missing.
bool parse_time_window(const char* text, time_window& w);
// Whether h:m lies inside the window (which may run across midnight).
bool time_in_window(const time_window& w, int hour, int minute);

// Everything read_config derives from lines already in page_state, with the local
// time given: the normal-exit text, reasons 1 and 2, cycles, chat screen, windows.
void config_apply(int hour, int minute);

// Reads the configuration file into the page state and evaluates the time windows,
// printing the file's problems on standard output. No result; a file that cannot be
// opened at all ends the program with status 1 (there is nothing to run with).
void read_config(const char* path);
