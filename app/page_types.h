// The page state and the formatted print as the page's screens see them. The
// configuration part of the application owns both (app/config.h,
// app/door_printf.h); this header forwards to them, and carries the same
// declarations while a tree is built without that part.
#pragma once

#if __has_include("app/config.h")
#include "app/config.h"
#else
#include <cstdint>

namespace pc {
struct tstream;
}

enum action_source : int { ACTION_NONE = 0, ACTION_BY_REASON = 1, ACTION_BY_HOURS = 999 };

struct page_reason {
  char text[50];
  int bell_pattern;
  bool comment;
  bool shell;
};

struct page_state_record {
  char line[17][128];  // 1-based: line[1] .. line[16]
  int page_cycles;
  bool split_chat;
  bool plain_caller;
  page_reason reasons[9];  // entry 1 is reasons[0]
  int reason_count;
  action_source no_bell;
  action_source leave_comment;
  action_source run_shell;
  int bell_pattern;
  pc::tstream* log;
  bool door_open;
  bool door_closed;
};

extern page_state_record page_state;
void page_state_reset();
void apply_action_keyword(const char* text, page_reason& reason);
void read_config(const char* path);
#endif

#if __has_include("app/door_printf.h")
#include "app/door_printf.h"
#else
void door_printf(const char* format, ...) __attribute__((format(printf, 1, 2)));
#endif
