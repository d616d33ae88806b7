// The end of a page. Owns the activity-log format (its header and its last
// line) and the comment screen. Called by run_page, by the menu when the stop
// request ends the page, and by the chats on Ctrl-Z. Never truncates the log: it
// is opened for appending, one DOS write per line, so nodes sharing it never
// interleave inside a line. A log that cannot be opened or written costs the page
// nothing, but the sysop is told once per run, with the system's reason.
#include "app/page_end.h"

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "app/config.h"
#include "app/door_printf.h"
#include "app/page_history.h"
#include "app/page_notify.h"
#include "app/page_outcome.h"
#include "app/start.h"
#include "door/console/console.h"
#include "door/serial/serial.h"
#include "door/door.h"
#include "door/startup/door_time.h"
#include "pc/dos.h"
#include "pc/host/cp437.h"
#include "pc/host/diagnostics.h"
#include "pc/tstream.h"

namespace {

constexpr const char* COMMENT_FILE = "comment.ans";
constexpr size_t LOG_TEXT_MAX = 256;  // longer than any drop-file field or typed line

// The one line per run about a log the page goes on without (or without the rest of).
void tell_log_trouble() {
  if (page_state.log_trouble_told) return;
  page_state.log_trouble_told = true;
  pc::host::diag_printf("tolvane: activity log %s cannot be written: %s", page_state.line[CONFIG_LOG_FILE],
                        pc::dos_last_error_text());
}

// A drop-file or caller text as the log keeps it: a control byte (a CR, an
// ESC) would act on whatever shows the log, so it becomes a blank, as in reasons.
const char* log_text(const char* text, char* out, size_t size) {
  size_t n = 0;
  for (const char* p = text; *p && n + 1 < size; ++p) {
    const auto c = static_cast<unsigned char>(*p);
    out[n++] = pc::host::cp437_is_control(c) ? ' ' : static_cast<char>(c);
  }
  out[n] = '\0';
  return out;
}

void log_equals_line() {
  char line[61];
  std::memset(line, '=', 60);
  line[60] = '\0';
  page_log("%s\n", line);
}

}  // namespace

void page_log_summary(const char* summary) {
  char text[LOG_TEXT_MAX];
  page_log("  %s\n", log_text(summary, text, sizeof text));
}

void log_time_text(char* out, size_t size) {
  int year, month, day, hour, minute, second, hundredths;
  pc::dos_get_date(year, month, day);
  pc::dos_get_time(hour, minute, second, hundredths);
  std::snprintf(out, size, "%02d:%02d:%02d   %02d/%02d/%02d", hour, minute, second, month, day, year);
}

void page_log(const char* format, ...) {
  if (!page_state.log) return;
  va_list ap;
  va_start(ap, format);
  pc::ts_vprintf(page_state.log, format, ap);
  va_end(ap);
  if (pc::ts_error(page_state.log)) tell_log_trouble();
}

void write_log_header() {
  const char* path = page_state.line[CONFIG_LOG_FILE];
  page_state.log = path[0] ? pc::ts_open(path, "a") : nullptr;
  if (!page_state.log) {
    if (path[0]) tell_log_trouble();
    return;
  }
  char when[40];
  log_time_text(when, sizeof when);
  log_equals_line();
  char text[LOG_TEXT_MAX];
  page_log("Caller:  %s\n", log_text(door.caller_name, text, sizeof text));
  page_log("Time of page: %s\n", when);
  page_log("Page Screen Type: %s\n", page_state.plain_caller ? "normal" : "split");
  page_log("Node (if applicable): %s\n", log_text(door.node_text, text, sizeof text));
  page_log("Security level: %s\n", log_text(door.security_text, text, sizeof text));
}

void comment_screen() {
  if (!page_state.plain_caller && pc::dos_exists(COMMENT_FILE)) {
    door_clear_screen();
    const uint8_t saved = door.page_length;
    door.page_length = 0;  // the screen is one page; no More pause inside it
    door_show_file(COMMENT_FILE);
    door.page_length = saved;
    door_sleep_seconds(3);
    door_goto(23, 24);
    door_set_color(COLOR_LIGHT_BLUE);
  } else {
    if (page_state.plain_caller) {
      door_newline();
      door_newline();
    } else {
      for (int row = 8; row <= 23; ++row) door_clear_line(row);
      door_goto(10, 1);
    }
    door_set_color(COLOR_LIGHT_CYAN);
    door_puts("                I'm sorry, the sysop is currently unavailable");
    door_newline();
    door_puts("           Your reasons for paging have been saved in the log file");
    door_newline();
    door_newline();
    door_set_color(COLOR_YELLOW);
    door_puts("        Please leave a comment for the sysop when I return to the board");
    door_newline();
    door_puts("                    If you still have a question or comment");
    for (int i = 0; i < 4; ++i) door_newline();
    door_set_color(COLOR_LIGHT_BLUE);
    door_puts("                        ");
  }
  door_press_enter();
}

bool split_command_line(const char* line, char* program, size_t program_size, const char** arguments) {
  *arguments = nullptr;
  if (program_size == 0) return false;
  const char* blank = std::strchr(line, ' ');
  size_t n = blank ? static_cast<size_t>(blank - line) : std::strlen(line);
  if (n >= program_size) n = program_size - 1;
  std::memcpy(program, line, n);
  program[n] = '\0';
  if (blank) *arguments = blank + 1;
  return program[0] != '\0';
}

void stop_page() {
  // An end already under way finishes by itself, quickly now (no program, no
  // pauses, no output waits) and with the stop's status.
  if (page_state.ending) return;
  end_page(page_outcome::stopped);
}

page_outcome settled_outcome(page_outcome own) {
  const page_stop_facts stop{system_stop_seen(), run_end().exit_requested != 0,
                             run_end().idle_timed_out != 0, run_end().exit_reason == EXIT_TIME_EXPIRED};
  return page_outcome_settled(own, stop);
}

void end_page(page_outcome own) {
  page_state.ending = true;
  page_ring_ended();
  page_chat_ended();
  page_state.outcome = settled_outcome(own);
  char when[40];
  log_time_text(when, sizeof when);
  page_log("Page Ended: %s\n", when);
  if (page_state.log) {
    if (pc::ts_close(page_state.log) != 0) tell_log_trouble();
    page_state.log = nullptr;
  }
  page_notify(page_event::ended);
  write_page_history();
  if (page_state.run_shell != ACTION_NONE && !door_stop_check()) {
    // Run after the log is closed and before the door is: the program finds the
    // port still held and the log free.
    char program[128];
    const char* arguments = nullptr;
    if (split_command_line(page_state.line[CONFIG_SHELL_COMMAND], program, sizeof program, &arguments)) {
      door_run_program(program, arguments);
    }
  }
  close_door_once();
  // A stop from the system that came while the page was ending ends it so too.
  std::exit(page_outcome_status(door_stop_check() ? page_outcome::stopped : page_state.outcome));
}
