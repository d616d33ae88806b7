// The page history: one line for each page, for a sysop (or a script) who asks
// what happened, written by end_page through pc/history (TOLVANE_HISTORY and
// syslog). Tab-separated fields: local time in ISO 8601 with its offset, node,
// caller, reason, summary, outcome, seconds the page rang, seconds of chat. The
// door's CP437 texts are written as UTF-8 of their glyphs, control bytes as
// their glyphs too, and a tab inside a text as a blank, so a line always has
// its eight fields.
#pragma once
#include <cstddef>
#include <ctime>

struct history_fields {
  const char* when;  // history_time_text
  const char* node;
  const char* caller;
  const char* reason;
  const char* summary;
  const char* outcome;
  unsigned rang_seconds;
  unsigned chat_seconds;
};

// The line (no line end) in out, cut at a character's end to fit; its length.
size_t history_line(const history_fields& f, char* out, size_t size);

// "2027-01-01T03:41:59+01:00" for a local time and its offset east of UTC.
void history_time_text(const std::tm& local, long offset_seconds, char* out, size_t size);

// The line of the page that is ending, appended to the history and syslog.
void write_page_history();
