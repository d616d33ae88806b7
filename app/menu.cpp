// The page menu and REASONS.DAT. Called once per page by run_page, after the
// log header. Writes the chosen reason and the summary to the activity log. Must
// never show or log anything more once the stop request has ended the page.
#include "app/menu.h"

#include <cstdio>
#include <cstring>

#include "app/page_end.h"
#include "app/config.h"
#include "app/door_printf.h"
#include "door/console/console.h"
#include "door/serial/serial.h"
#include "pc/dos.h"
#include "pc/host/cp437.h"
#include "pc/tstream.h"

namespace {

constexpr const char* REASONS_FILE = "REASONS.DAT";
constexpr int MAX_FILE_REASONS = 7;
constexpr int REASON_TEXT_MAX = 49;  // characters; the entry holds the NUL too

// The revision stamp the program carries; the title shows its number.
constexpr const char REVISION_STAMP[] = "$Revision:   1.0  $";

// From the stamp's first digit to its last digit.
void version_text(char* out, size_t size) {
  const char* first = REVISION_STAMP;
  while (*first && !(*first >= '0' && *first <= '9')) ++first;
  const char* last = nullptr;
  for (const char* p = first; *p; ++p)
    if (*p >= '0' && *p <= '9') last = p;
  size_t n = last ? static_cast<size_t>(last - first + 1) : 0;
  if (n >= size) n = size - 1;
  std::memcpy(out, first, n);
  out[n] = '\0';
}

// count times the CP437 character c.
void put_repeated(uint8_t c, int count) {
  char run[81];
  if (count > 80) count = 80;
  std::memset(run, c, static_cast<size_t>(count));
  run[count] = '\0';
  door_puts(run);
}

void draw_title_box() {
  constexpr uint8_t TOP_LEFT = 218, TOP_RIGHT = 191, BOTTOM_LEFT = 192, BOTTOM_RIGHT = 217;
  constexpr uint8_t HORIZONTAL = 196;
  constexpr const char* VERTICAL = "\xB3";
  constexpr const char* INDENT = "                         ";  // 25 blanks
  char version[16];
  version_text(version, sizeof version);

  door_set_color(COLOR_YELLOW);
  door_puts(INDENT);
  put_repeated(TOP_LEFT, 1);
  put_repeated(HORIZONTAL, 29);
  put_repeated(TOP_RIGHT, 1);
  door_newline();

  door_set_color(COLOR_YELLOW);
  door_puts(INDENT);
  door_puts(VERTICAL);
  door_set_color(COLOR_WHITE);
  door_puts("           Tolvane           ");
  door_set_color(COLOR_YELLOW);
  door_puts(VERTICAL);
  door_newline();

  door_set_color(COLOR_YELLOW);
  door_puts(INDENT);
  door_puts(VERTICAL);
  door_puts("     ");
  door_set_color(COLOR_CYAN);
  door_puts("  by ");
  door_set_color(COLOR_LIGHT_CYAN);
  door_puts("Quennoch           ");
  door_set_color(COLOR_YELLOW);
  door_puts(VERTICAL);
  door_newline();

  door_set_color(COLOR_YELLOW);
  door_puts(INDENT);
  door_puts(VERTICAL);
  door_puts("       ");
  door_set_color(COLOR_MAGENTA);
  door_puts("  version: ");
  door_set_color(COLOR_LIGHT_MAGENTA);
  door_printf("%4.4s       ", version);
  door_set_color(COLOR_YELLOW);
  door_puts(VERTICAL);
  door_newline();

  door_set_color(COLOR_YELLOW);
  door_puts(INDENT);
  put_repeated(BOTTOM_LEFT, 1);
  put_repeated(HORIZONTAL, 29);
  put_repeated(BOTTOM_RIGHT, 1);
}

void menu_entry(const char* key, door_colour key_color, door_colour text_color, const char* text) {
  door_newline();
  door_set_color(key_color);
  door_puts(key);
  door_set_color(COLOR_CYAN);
  door_puts("...");
  door_set_color(text_color);
  door_puts(text);
}

// One line of the file with room for size - 1 bytes, its line end kept. The rest
// of a longer line is skipped, so one line of the file is always one reason; a
// NUL byte is read as a blank, so it cannot hide the rest of the line. False at
// the end of the file with nothing read.
bool read_reason_line(pc::tstream* s, char* line, int size) {
  int n = 0;
  int c = pc::ts_getc(s);
  if (c < 0) return false;
  for (; c >= 0; c = pc::ts_getc(s)) {
    if (n < size - 1) line[n++] = c == 0 ? ' ' : static_cast<char>(c);
    if (c == '\n') break;
  }
  line[n] = '\0';
  return true;
}

int wait_for_choice() {
  for (;;) {
    if (run_end().exit_requested) end_page(page_outcome::stopped);
    const int ch = door_wait_key() & 0xFF;
    if (ch == 'q' || ch == 'Q') return 0;
    const int n = ch - '0';
    if (n >= 1 && n <= page_state.reason_count + 2) return n;
  }
}

}  // namespace

void parse_reason_line(const char* line, page_reason& r) {
  r.text[0] = '\0';
  r.bell_pattern = 0;
  r.comment = false;
  r.shell = false;
  const char* comma = std::strchr(line, ',');
  const char* action = line;
  if (comma) {
    size_t n = static_cast<size_t>(comma - line);
    if (n > REASON_TEXT_MAX) n = REASON_TEXT_MAX;
    for (size_t i = 0; i < n; ++i) {
      const auto c = static_cast<uint8_t>(line[i]);
      // A control code would act on both screens when the menu shows the text.
      r.text[i] = pc::host::cp437_is_control(c) ? ' ' : static_cast<char>(c);
    }
    r.text[n] = '\0';
    action = comma + 1;
  }
  apply_action_keyword(action, r);
}

void read_reasons() {
  if (!pc::dos_exists(REASONS_FILE)) return;
  pc::tstream* s = pc::ts_open(REASONS_FILE, "r");
  if (!s) return;
  char line[128];
  // A last line without a line end is a reason like the others.
  while (!run_end().exit_requested && page_state.reason_count < MAX_FILE_REASONS && read_reason_line(s, line, sizeof line)) {
    page_state.reason_count++;
    parse_reason_line(line, page_state.reasons[page_state.reason_count + 1]);
  }
  pc::ts_close(s);
  if (run_end().exit_requested) end_page(page_outcome::stopped);
}

void apply_reason(int r) {
  const page_reason& reason = page_state.reasons[r - 1];
  if (reason.bell_pattern != 0 || page_state.no_bell == ACTION_BY_HOURS) {
    page_state.bell_pattern = reason.bell_pattern;
  } else {
    page_state.no_bell = ACTION_BY_REASON;
  }
  if (reason.comment && page_state.leave_comment != ACTION_BY_HOURS) page_state.leave_comment = ACTION_BY_REASON;
  if (reason.shell && page_state.run_shell != ACTION_BY_HOURS) page_state.run_shell = ACTION_BY_REASON;
}

menu_result page_menu() {
  door_clear_screen();
  draw_title_box();
  door_newline();
  door_newline();
  door_newline();
  door_set_color(COLOR_LIGHT_MAGENTA);
  door_puts("     Please select the reason for this page:");
  menu_entry("     1", COLOR_YELLOW, COLOR_LIGHT_RED, "Emergency Page");
  menu_entry("     2", COLOR_YELLOW, COLOR_WHITE, "Normal Chit Chat");
  read_reasons();
  for (int k = 1; k <= page_state.reason_count; ++k) {
    char key[16];
    std::snprintf(key, sizeof key, "     %d", k + 2);
    menu_entry(key, COLOR_YELLOW, COLOR_LIGHT_CYAN, page_state.reasons[k + 1].text);
  }
  door_newline();
  door_set_color(COLOR_YELLOW);
  door_puts("     Q");
  door_set_color(COLOR_CYAN);
  door_puts("...");
  door_set_color(COLOR_WHITE);
  door_printf("Quit back to %s", page_state.line[CONFIG_BBS_NAME]);

  const int r = wait_for_choice();
  if (r == 0) {
    door_newline();
    door_newline();
    page_log("Caller exited Tolvane without paging sysop\n");
    return MENU_QUIT;
  }
  if (run_end().exit_requested) end_page(page_outcome::stopped);

  door_newline();
  door_newline();
  if (!page_state.plain_caller) {
    for (int row = 8; row <= 23; ++row) door_clear_line(row);
    door_goto(8, 1);
  }
  door_set_color(COLOR_WHITE);
  door_puts("Your reasons for paging is: ");
  apply_reason(r);
  if (r == 1) {
    door_set_color(COLOR_LIGHT_RED);
    door_puts("EMERGENCY PAGE");
    std::strcpy(page_state.reason_text, "EMERGENCY PAGE");
  } else if (r == 2) {
    door_set_color(COLOR_LIGHT_CYAN);
    door_puts("Normal Chit Chat");
    std::strcpy(page_state.reason_text, "Normal Chit Chat");
  } else {
    door_set_color(COLOR_YELLOW);
    door_puts(page_state.reasons[r - 1].text);
    std::snprintf(page_state.reason_text, sizeof page_state.reason_text, "%s", page_state.reasons[r - 1].text);
  }
  page_log("Reason for Page: %s\n", page_state.reason_text);

  door_newline();
  door_newline();
  door_set_color(COLOR_LIGHT_GREEN);
  door_puts("     Please enter a single line summary explaining your page:");
  door_newline();
  door_set_color(COLOR_GREEN);
  door_puts(" --> ");
  door_set_color(COLOR_WHITE);
  // An empty entry is simply read again, without a new prompt.
  do {
    if (run_end().exit_requested) end_page(page_outcome::stopped);
    door_input_line();
    if (run_end().exit_requested) end_page(page_outcome::stopped);
  } while (input_line()[0] == '\0');

  door_newline();
  if (!page_state.plain_caller) {
    for (int row = 9; row <= 23; ++row) door_clear_line(row);
    door_goto(9, 40 - static_cast<int>(std::strlen(input_line()) / 2));
    door_set_color(COLOR_LIGHT_GREEN);
    door_puts(input_line());
  }
  page_log_summary(input_line());
  std::snprintf(page_state.summary, sizeof page_state.summary, "%s", input_line());
  return MENU_PAGED;
}
