// The page history line: its fields, their text, and the write at the end of a page.
#include "app/page_history.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "app/config.h"
#include "app/page_notify.h"
#include "app/page_outcome.h"
#include "door/startup/door.h"
#include "pc/clock.h"
#include "pc/history.h"
#include "pc/host/cp437.h"

namespace {

constexpr size_t HISTORY_LINE_MAX = 1024;  // eight fields of the door's texts, as UTF-8

struct line_out {
  char* out;
  size_t size;
  size_t length;
  bool full;
};

void put(line_out& l, const char* bytes, size_t n) {
  if (l.full || l.length + n + 1 > l.size) {
    l.full = true;  // nothing after a character that did not fit
    return;
  }
  std::memcpy(l.out + l.length, bytes, n);
  l.length += n;
  l.out[l.length] = '\0';
}

// A text of the door: each byte as the UTF-8 of its CP437 glyph, a tab as a blank.
void put_text(line_out& l, const char* text) {
  for (const char* p = text ? text : ""; *p; ++p) {
    const auto c = static_cast<uint8_t>(*p);
    char glyph[4];
    if (c == '\t') {
      put(l, " ", 1);
      continue;
    }
    put(l, glyph, static_cast<size_t>(pc::host::cp437_to_utf8(c, glyph)));
  }
}

void put_field(line_out& l, const char* text, bool first = false) {
  if (!first) put(l, "\t", 1);
  put_text(l, text);
}

// Now as the DOS clock has it (the log's time), with the offset the host's zone
// has at that local time.
void now_text(char* out, size_t size) {
  int hundredths = 0;
  const std::tm local = pc::clock_local_now(hundredths);
  std::tm probe = local;
  probe.tm_isdst = -1;
  const std::time_t t = std::mktime(&probe);
  std::tm zoned{};
  const long offset = t != static_cast<std::time_t>(-1) && localtime_r(&t, &zoned) ? zoned.tm_gmtoff : 0;
  history_time_text(local, offset, out, size);
}

}  // namespace

void history_time_text(const std::tm& local, long offset_seconds, char* out, size_t size) {
  const char sign = offset_seconds < 0 ? '-' : '+';
  const long off = std::labs(offset_seconds) / 60;
  std::snprintf(out, size, "%04d-%02d-%02dT%02d:%02d:%02d%c%02ld:%02ld", local.tm_year + 1900, local.tm_mon + 1,
                local.tm_mday, local.tm_hour, local.tm_min, local.tm_sec, sign, off / 60, off % 60);
}

size_t history_line(const history_fields& f, char* out, size_t size) {
  if (size == 0) return 0;
  out[0] = '\0';
  line_out l{out, size, 0, false};
  put_field(l, f.when, true);
  put_field(l, f.node);
  put_field(l, f.caller);
  put_field(l, f.reason);
  put_field(l, f.summary);
  put_field(l, f.outcome);
  char n[16];
  std::snprintf(n, sizeof n, "%u", f.rang_seconds);
  put_field(l, n);
  std::snprintf(n, sizeof n, "%u", f.chat_seconds);
  put_field(l, n);
  return l.length;
}

void write_page_history() {
  char when[40];
  now_text(when, sizeof when);
  char node[sizeof door.node_text];
  page_node_digits(node, sizeof node);
  const history_fields f{when,
                         node,
                         door.caller_name,
                         page_state.reason_text,
                         page_state.summary,
                         page_outcome_name(page_state.outcome),
                         page_ring_seconds(),
                         page_chat_seconds()};
  char line[HISTORY_LINE_MAX];
  history_line(f, line, sizeof line);
  pc::history_append(line);
}
