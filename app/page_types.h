// The page state and the formatted print as the page's screens see them. The
// configuration part of the application owns both (app/config.h,
// app/door_printf.h); this header only forwards to them, and carries the same
// declarations while a tree is built without that part.
#pragma once

#if __has_include("app/config.h")
#include "app/config.h"
#else
#include <cstdint>

#include "pc/tstream.h"

enum action_source : int { none = 0, by_reason = 1, by_hours = 999 };

struct page_reason {
  char text[50];
  int bell_pattern;
  bool comment;
  bool shell;
};

struct page_state {
  char lines[16][128];
  int page_cycles;
  bool split_chat;
  bool plain_caller;
  page_reason reasons[9];
  int reason_count;
  action_source no_bell;
  action_source leave_comment;
  action_source run_shell;
  int bell_pattern;
  pc::tstream* log;
  bool door_open_flag;
  bool door_closed_flag;
};

extern page_state page;
void apply_action_keyword(const char* text, page_reason& r);
#endif

#if __has_include("app/door_printf.h")
#include "app/door_printf.h"
#else
void door_printf(const char* format, ...) __attribute__((format(printf, 1, 2)));
#endif

// Configuration line n (1 to 16) of the page state.
inline const char* page_config_line(int n) { return page.lines[n - 1]; }
