// The configuration file and the page state. read_config reads the 16 lines
// through the door's text streams (so drive letters and the case-insensitive
// lookup apply), prints what is wrong with the file on standard output (and a
// diagnostic line with the system's reason when it cannot be opened) and goes
// on; config_apply then derives the reasons, cycles, chat screen and the time
// windows. Parsing never reads outside a line: a binary or over-long file gives
// split or empty lines, never a fault. Called once, before the door is opened.
#include "app/config.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <strings.h>

#include "app/dos_print.h"
#include "door/serial/serial.h"
#include "door/startup/drop_text.h"
#include "pc/dos.h"
#include "pc/host/diagnostics.h"
#include "pc/tstream.h"

page_state_record page_state;

namespace {

constexpr int DEFAULT_CYCLES = 10;

bool starts_with(const char* text, const char* keyword) {
  return strncasecmp(text, keyword, std::strlen(keyword)) == 0;
}

int leading_number(const char* text) { return drop_number(text, -1, INT32_MIN, INT32_MAX); }

// Bytes put back by the line reader (at most two: a CR and what followed it).
struct pushback {
  int byte[2];
  int count;
};

int next_byte(pc::tstream* s, pushback& pb) {
  if (pb.count > 0) return pb.byte[--pb.count];
  return pc::ts_getc(s);
}

// One configuration line with room for 127 characters: the line end (LF, or CR
// LF) is removed; a longer line is cut and its rest becomes the next line.
// Returns false at the end of the file with nothing read.
bool read_line(pc::tstream* s, char* out, pushback& pb) {
  int n = 0;
  bool any = false;
  for (;;) {
    const int c = next_byte(s, pb);
    if (c < 0) break;
    any = true;
    if (c == '\n') {
      if (n > 0 && out[n - 1] == '\r') --n;
      break;
    }
    if (n == CONFIG_LINE_ROOM - 1) {
      if (c == '\r') {
        // A CR LF right after the 127th character still ends this line.
        const int after = next_byte(s, pb);
        if (after == '\n') break;
        if (after >= 0) pb.byte[pb.count++] = after;
      }
      pb.byte[pb.count++] = c;
      break;
    }
    out[n++] = static_cast<char>(c);
  }
  out[n] = '\0';
  return any;
}

}  // namespace

void page_state_reset() {
  std::memset(&page_state, 0, sizeof page_state);
  page_state.page_cycles = DEFAULT_CYCLES;
  page_state.split_chat = true;
  std::strcpy(page_state.reasons[0].text, "Emergency Page");
  page_state.reasons[0].bell_pattern = 1;
  std::strcpy(page_state.reasons[1].text, "Normal Chit Chat");
}

void apply_action_keyword(const char* text, page_reason& reason) {
  if (starts_with(text, "BELL")) {
    const char* comma = std::strchr(text, ',');
    reason.bell_pattern = comma ? leading_number(comma + 1) : 0;
  } else if (starts_with(text, "NOBELL")) {
    reason.bell_pattern = 0;
  } else if (starts_with(text, "COMMENT")) {
    reason.comment = true;
  } else if (starts_with(text, "SHELL")) {
    reason.shell = true;
  }
}

bool parse_time_window(const char* text, time_window& w) {
  auto has_digits = [](const char* from, const char* to) {
    const char* p = from;
    while (p < to && *p == ' ') ++p;
    if (p < to && (*p == '+' || *p == '-')) ++p;
    return p < to && *p >= '0' && *p <= '9';
  };
  const char* colon1 = std::strchr(text, ':');
  if (!colon1) return false;
  const char* dash = std::strchr(colon1 + 1, '-');
  if (!dash) return false;
  const char* colon2 = std::strchr(dash + 1, ':');
  if (!colon2) return false;
  w.start_hour = drop_number(text, static_cast<int>(colon1 - text), INT32_MIN, INT32_MAX);
  w.start_minute = leading_number(colon1 + 1);
  w.end_hour = drop_number(dash + 1, static_cast<int>(colon2 - dash - 1), INT32_MIN, INT32_MAX);
  w.end_minute = leading_number(colon2 + 1);
  // An hour of 0, or none at all, leaves the window out.
  if (!has_digits(text, colon1) || !has_digits(dash + 1, colon2)) return false;
  return w.start_hour != 0 && w.end_hour != 0;
}

bool time_in_window(const time_window& w, int h, int m) {
  const int sh = w.start_hour, sm = w.start_minute, eh = w.end_hour, em = w.end_minute;
  if (h == sh && m >= sm) return true;
  if (h == eh && m <= em) return true;
  if (eh >= sh) return h > sh && h < eh;
  return h > sh || h < eh;
}

void config_apply(int hour, int minute) {
  char normal[EXIT_NORMAL_ROOM];
  // The runtime keeps 43 characters for this text: the name is cut so that the
  // line ends always fit.
  std::snprintf(normal, sizeof normal, "returning to %.26s\n\n\n\r", page_state.line[CONFIG_BBS_NAME]);
  set_normal_exit_message(normal);

  apply_action_keyword(page_state.line[CONFIG_REASON_1_ACTION], page_state.reasons[0]);
  apply_action_keyword(page_state.line[CONFIG_REASON_2_ACTION], page_state.reasons[1]);

  const int cycles = leading_number(page_state.line[CONFIG_PAGE_CYCLES]);
  page_state.page_cycles = cycles < 1 || cycles > 100 ? DEFAULT_CYCLES : cycles;
  page_state.split_chat = !starts_with(page_state.line[CONFIG_CHAT_SCREEN], "LINE");

  const struct {
    config_line line;
    action_source* flag;
  } windows[] = {{CONFIG_NO_BELL_HOURS, &page_state.no_bell},
                 {CONFIG_COMMENT_HOURS, &page_state.leave_comment},
                 {CONFIG_SHELL_HOURS, &page_state.run_shell}};
  for (const auto& window : windows) {
    time_window w{};
    if (parse_time_window(page_state.line[window.line], w) && time_in_window(w, hour, minute))
      *window.flag = ACTION_BY_HOURS;
  }
}

void read_config(const char* path) {
  page_state_reset();
  // Each message ends its line: a BBS's log shows them one to a line.
  if (!pc::dos_exists(path)) dos_print("%s does not exist in this directory\n", path);
  pc::tstream* s = pc::ts_open(path, "r");
  if (!s) {
    // Nothing to read from: the run cannot go on without its configuration.
    char why[128];
    std::snprintf(why, sizeof why, "%s", pc::dos_last_error_text());
    dos_print("Error opening %s for reading\n", path);
    pc::host::diag_printf("%s: the configuration file cannot be opened: %s", path, why);
    std::exit(1);
  }
  int lines_read = 0;
  pushback pb{};
  for (int n = 1; n <= CONFIG_LINES; ++n) {
    if (lines_read == n - 1 && read_line(s, page_state.line[n], pb)) {
      ++lines_read;
      continue;
    }
    page_state.line[n][0] = '\0';
  }
  // A short file is said once, by its own name; the missing lines are empty.
  if (lines_read < CONFIG_LINES)
    dos_print("%s ended after only %d line...It should have %d\n", path, lines_read, CONFIG_LINES);
  pc::ts_close(s);

  int hour = 0, minute = 0, second = 0, hundredths = 0;
  pc::dos_get_time(hour, minute, second, hundredths);
  config_apply(hour, minute);
}
