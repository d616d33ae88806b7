// The chat screens. Called by run_page after the sysop answered the page; one
// loop serves both, and Ctrl-S switches the screen it shows. Both sides' keys arrive
// through door_inkey, so the chat works the same with a remote caller. Typed
// keys, names and the configured texts are only ever values of a literal
// format. The chat ends on the sysop's keys, never on the stop request, except
// once the caller has hung up: then it ends by itself, at once when no sysop can
// press a key, else a minute later, and the sysop's keys end it without the
// waits meant for the caller (the farewell's pause, the modem's hang-up).
#include "app/chat.h"

#include <cctype>
#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "app/page_end.h"
#include "app/page_outcome.h"
#include "app/config.h"
#include "app/door_printf.h"
#include "door/console/console.h"
#include "door/serial/serial.h"
#include "door/door.h"
#include "door/startup/door_time.h"
#include "pc/clock.h"
#include "pc/console.h"

namespace {

constexpr int WORD_ROOM = 79;
constexpr int LINE_END_COLUMN = 80;

// The divider's parts: each name between its two triangles, cut so that the
// sysop's ends before the hint and the caller's closing triangle is at most in
// column 80.
constexpr int DIVIDER_SYSOP_COLUMN = 10;
constexpr int DIVIDER_HINT_COLUMN = 35;
constexpr int DIVIDER_CALLER_COLUMN = 60;
constexpr int DIVIDER_SYSOP_ROOM = DIVIDER_HINT_COLUMN - DIVIDER_SYSOP_COLUMN - 2;     // 23
constexpr int DIVIDER_CALLER_ROOM = LINE_END_COLUMN - DIVIDER_CALLER_COLUMN - 1;       // 19

// The chat's own keys, as ASCII (pc's KEY_* are BIOS key words).
enum : int {
  CHAT_KEY_CTRL_C = 3,
  CHAT_KEY_BS = 8,
  CHAT_KEY_CR = 13,
  CHAT_KEY_CTRL_S = 19,
  CHAT_KEY_CTRL_U = 21,
  CHAT_KEY_CTRL_X = 24,
  CHAT_KEY_CTRL_Z = 26,
  CHAT_KEY_ESCAPE = 27,
};

// One side of a chat. The window rows are used by the split screen only.
struct chat_side {
  int column;
  char word[WORD_ROOM + 1];
  int word_length;
  int row;
  bool full;
  int first_row;
  int last_row;
};

// The word always goes with the column: a side back at column 1 has no word.
void side_home_column(chat_side& s) {
  s.column = 1;
  s.word_length = 0;
}

void side_reset_window(chat_side& s) {
  s.row = s.first_row;
  s.full = false;
  side_home_column(s);
}

bool begins_with_none(const char* line) {
  constexpr const char* NONE = "NONE";
  for (int i = 0; i < 4; ++i)
    if (std::toupper(static_cast<uint8_t>(line[i])) != NONE[i]) return false;  // stops at the NUL too
  return true;
}

void put_char(uint8_t c) { door_printf("%c", c); }

// ---- Split screen ----

// Moves a side to a fresh row of its window, always leaving one blank row ahead.
void split_new_line(chat_side& s) {
  if (s.full) {
    s.row = s.first_row;
    s.full = false;
  } else {
    s.row++;
  }
  door_clear_line(s.row);
  side_home_column(s);
  door_goto(s.row, 1);
  if (s.row != s.last_row) {
    door_clear_line(s.row + 1);
    door_goto(s.row, 1);
  }
  if (s.row == s.last_row) s.full = true;
}

enum class chat_screen { line, split };

// The line screen's cursor column, which both sides share (each side's column
// counts its own text only).
int line_column = 1;

void new_line(chat_side& s, chat_screen screen) {
  if (screen == chat_screen::split) {
    split_new_line(s);
  } else {
    door_newline();
    side_home_column(s);
    line_column = 1;
  }
}

// Erases the side's word and writes it again at the start of a new line. The
// cursor is just after the word, or (last_column) on its last character, which
// is in column 80: there no backspace is relied on, the word is cleared from its
// first column.
void carry_word(chat_side& s, chat_screen screen, bool last_column) {
  const int length = s.word_length;
  char carried[WORD_ROOM + 1];
  std::memcpy(carried, s.word, static_cast<size_t>(length));
  carried[length] = '\0';
  if (!last_column) {
    door_backspace(length);
  } else if (length > 0) {
    if (screen == chat_screen::split) {
      door_goto(s.row, LINE_END_COLUMN + 1 - length);
    } else {
      for (int i = 1; i < length; ++i) door_puts("\b");
    }
    door_clear_eol();
  }
  new_line(s, screen);
  door_printf("%s", carried);
  s.column += length;
  if (screen == chat_screen::line) line_column += length;
  s.word_length = 0;
}

// The key has been written; carry a word that reaches the line end over.
void wrap_after(chat_side& s, uint8_t c, chat_screen screen, bool last_column = false) {
  if (c == ' ') {
    s.word_length = 0;
  } else if (s.word_length < WORD_ROOM) {
    s.word[s.word_length++] = static_cast<char>(c);
  }
  s.column++;
  if (s.column >= LINE_END_COLUMN) {
    carry_word(s, screen, last_column);
  } else if (last_column) {
    // The line screen's row was filled by both sides' text.
    door_newline();
    line_column = 1;
  }
}

// Column 80 is written, but nothing after it relies on the terminal's wrap: one
// terminal holds the cursor on that cell, another has moved on to the next row.
// The split screen places the cursor at its row; the line screen, whose row is
// not known, has the caller's terminal save the cursor before the cell and put
// it back after it, on column 80 either way.
void put_last_column(chat_side& s, uint8_t c, chat_screen screen) {
  const bool line = screen == chat_screen::line;
  if (line) remote_puts("\x1b[s");
  door_put_last_column(c);
  if (line) {
    remote_puts("\x1b[u");
    line_column++;
  }
  wrap_after(s, c, screen, true);
}

void type_char(chat_side& s, uint8_t c, chat_screen screen) {
  if ((screen == chat_screen::split ? s.column : line_column) >= LINE_END_COLUMN) {
    if (c >= 32 && door.ansi_enabled) {
      put_last_column(s, c, screen);
      return;
    }
    // Without cursor positioning column 80 is left empty: the next line starts
    // before the character.
    new_line(s, screen);
  }
  put_char(c);
  if (screen == chat_screen::line) line_column++;
  wrap_after(s, c, screen);
}

void backspace(chat_side& s, chat_screen screen) {
  door_backspace(1);
  if (s.word_length > 0) s.word_length--;
  if (s.column > 1) s.column--;
  if (screen == chat_screen::line && line_column > 1) line_column--;
}

void enter(chat_side& s, chat_screen screen) { new_line(s, screen); }

void pause_3s() { door_sleep_seconds(3); }

// The carrier watch has seen the caller go.
bool caller_gone() { return run_end().carrier_lost != 0; }

void return_to_board() {
  set_normal_exit_message("");
  if (!caller_gone()) page_log("Sysop pressed Ctrl-X to return caller to board\n");
}

void hung_up_line() { page_log("Caller hung up during chat\n"); }

[[noreturn]] void bit_bucket() {
  page_chat_ended();
  if (caller_gone()) {
    // Nobody to hang up on: the end must not wait for the modem's pauses.
    hung_up_line();
    end_page(page_outcome::hung_up_chat);
  }
  door_hangup();
  set_normal_exit_message("User sent to Bit Bucket!");
  page_log("Sysop pressed Ctrl-Z to send user to the Bit bucket\n");
  end_page(page_outcome::bit_bucket);
}

void local_printf_at(int row, int column, const char* format, ...) __attribute__((format(printf, 3, 4)));
void local_printf_at(int row, int column, const char* format, ...) {
  char text[256];
  va_list ap;
  va_start(ap, format);
  std::vsnprintf(text, sizeof text, format, ap);
  va_end(ap);
  local_set_cursor(row, column);
  local_puts(text);
}

// The pause lets the caller read the farewell; a caller who has gone reads nothing.
void farewell_pause() {
  if (!caller_gone()) pause_3s();
}

void split_farewell(chat_side& sysop) {
  sysop.row = (sysop.row == 10 || sysop.row == 11) ? 1 : sysop.row + 1;
  door_clear_line(sysop.row);
  side_home_column(sysop);
  door_goto(sysop.row, 1);
  door_set_color(COLOR_LIGHT_CYAN);
  chat_message(page_state.line[CONFIG_CHAT_FAREWELL]);
  farewell_pause();
  for (int row = sysop.row + 1; row <= 23; ++row) door_clear_line(row);
  door_goto(15, 1);
}

}  // namespace

bool chat_message_text(const char* line, const char* first_name, char* out, size_t size) {
  if (size == 0) return false;
  out[0] = '\0';
  if (begins_with_none(line)) return false;
  const char* marker = std::strstr(line, "*USER*");
  if (!marker) {
    std::snprintf(out, size, "%s", line);
    return true;
  }
  char name[sizeof door.first_name];
  std::snprintf(name, sizeof name, "%s", first_name);
  for (size_t i = 0; name[i]; ++i) {
    const auto c = static_cast<uint8_t>(name[i]);
    name[i] = static_cast<char>(i == 0 ? std::toupper(c) : std::tolower(c));
  }
  std::snprintf(out, size, "%.*s%s%s", static_cast<int>(marker - line), line, name, marker + 6);
  return true;
}

bool chat_message(const char* line) {
  char text[256];
  if (!chat_message_text(line, door.first_name, text, sizeof text)) return false;
  door_set_color(COLOR_LIGHT_CYAN);
  door_printf("%s", text);
  return true;
}

void chat_divider() {
  char shade[80];
  std::memset(shade, 176, 79);
  shade[79] = '\0';
  door_goto(12, 1);
  door_set_color(COLOR_CYAN);
  door_puts(shade);
  door_goto(12, DIVIDER_SYSOP_COLUMN);
  door_set_color(COLOR_LIGHT_MAGENTA);
  door_puts("\x1E");
  door_set_color(COLOR_LIGHT_CYAN);
  door_printf("%.*s", DIVIDER_SYSOP_ROOM, page_state.line[CONFIG_SYSOP_NAME]);
  door_set_color(COLOR_LIGHT_MAGENTA);
  door_puts("\x1E");
  door_goto(12, DIVIDER_CALLER_COLUMN);
  door_set_color(COLOR_LIGHT_MAGENTA);
  door_puts("\x1F");
  door_set_color(COLOR_LIGHT_CYAN);
  door_printf("%.*s", DIVIDER_CALLER_ROOM, door.caller_name);
  door_set_color(COLOR_LIGHT_MAGENTA);
  door_puts("\x1F");
  door_goto(12, DIVIDER_HINT_COLUMN);
  door_set_color(COLOR_LIGHT_RED);
  local_puts("ESC to Exit");
}

void caller_info_panel() {
  char blanks[79];
  std::memset(blanks, ' ', 78);
  blanks[78] = '\0';
  for (int row = 1; row <= 11; ++row) {
    local_set_cursor(row, 1);
    local_puts(blanks);
  }
  door_set_color(COLOR_LIGHT_CYAN);
  char stars[sizeof door.password];
  const size_t n = std::strlen(door.password);
  std::memset(stars, '*', n);
  stars[n] = '\0';
  local_printf_at(1, 10, "Name: %s", door.caller_name);
  local_printf_at(2, 10, "Security Level: %s  Password: %s", door.security_text, stars);
  if (door.drop_kind == drop_kind_t::door_sys) {
    local_printf_at(3, 10, "Total Downloads: %s  Total Uploads: %s  Total Messages: %s", door.downloads_text,
                    door.uploads_text, door.messages_text);
    local_printf_at(4, 10, "Caller's Birthday: %s  Default File Protocol: %s", door.birthday,
                    door.protocol_text);
    local_printf_at(5, 10, "Time Remaining: %d minutes", door_time_left());
  }
}

namespace {

// One chat, whichever screen shows it. The split screen's windows are set when
// it opens; the line screen uses the columns only.
struct chat_run {
  chat_screen screen;
  chat_side sysop;
  chat_side caller;
  uint64_t caller_gone_ms;  // machine time the chat saw the caller go; 0 while there
};

// How long a sysop who can still press a key keeps a chat whose caller has gone.
constexpr uint64_t CHAT_AFTER_HANG_UP_MS = 60000;

// A sysop at the console's terminal, or attached to its socket.
bool sysop_can_press_a_key() { return pc::console_current() != pc::console_mode::none || pc::console_attached(); }

enum class chat_next { stay, switch_screen, end };

// Both sides start afresh on either screen; resumed leaves the greeting out (the
// other screen handed over).
void open_screen(chat_run& ch, chat_screen screen, bool resumed) {
  ch.screen = screen;
  ch.sysop = chat_side{};
  ch.caller = chat_side{};
  if (screen == chat_screen::line) {
    side_home_column(ch.sysop);
    side_home_column(ch.caller);
    door_newline();
    door_newline();
    local_puts("Press ESC to end chat\n\n\r");
    if (!resumed && chat_message(page_state.line[CONFIG_CHAT_GREETING])) door_newline();
    line_column = 1;
    return;
  }
  ch.sysop.first_row = 1;
  ch.sysop.last_row = 11;
  ch.caller.first_row = 13;
  ch.caller.last_row = 23;
  side_reset_window(ch.sysop);
  side_reset_window(ch.caller);
  screen_disturbed_clear();  // whatever used the screen before, this one starts afresh
  door_clear_screen();
  chat_divider();
  door_goto(ch.sysop.row, ch.sysop.column);
  if (!resumed && !begins_with_none(page_state.line[CONFIG_CHAT_GREETING])) {
    door_goto(1, 1);
    chat_message(page_state.line[CONFIG_CHAT_GREETING]);
    ch.sysop.row = 2;
    side_home_column(ch.sysop);
  }
}

void split_repaint(chat_run& ch) {
  door_clear_screen();
  chat_divider();
  side_reset_window(ch.sysop);
  side_reset_window(ch.caller);
  // After the sysop's shell his screen comes back with the talk on it; each side
  // starts again at the top of its window, with the row below it clear, as when
  // a window starts over.
  if (shell_screen_restore()) {
    for (const chat_side* s : {&ch.sysop, &ch.caller}) {
      door_clear_line(s->first_row);
      door_clear_line(s->first_row + 1);
    }
  }
}

// A typed key: the line screen passes control characters through as text, the
// split screen shows printable ones only.
void type_key(chat_run& ch, chat_side& side, uint8_t c) {
  if (ch.screen == chat_screen::line || c >= 32) type_char(side, c, ch.screen);
}

chat_next sysop_key(chat_run& ch, uint8_t c) {
  const bool split = ch.screen == chat_screen::split;
  door_set_color(COLOR_WHITE);
  if (split) door_goto(ch.sysop.row, ch.sysop.column);
  switch (c) {
    case CHAT_KEY_BS: backspace(ch.sysop, ch.screen); break;
    case CHAT_KEY_CR: enter(ch.sysop, ch.screen); break;
    case CHAT_KEY_CTRL_C:
      if (!split) {
        type_key(ch, ch.sysop, c);
        break;
      }
      for (int row = 1; row <= 23; ++row)
        if (row != 12) door_clear_line(row);
      chat_divider();
      side_reset_window(ch.sysop);
      side_reset_window(ch.caller);
      break;
    case CHAT_KEY_CTRL_S:
      // A caller without ANSI cannot have the split screen.
      if (split || !page_state.plain_caller) return chat_next::switch_screen;
      break;
    case CHAT_KEY_CTRL_U:
      caller_info_panel();
      if (split) {
        ch.sysop.row = 7;
      } else {
        local_set_cursor(23, 1);
        door_newline();
        line_column = 1;
      }
      side_home_column(ch.sysop);
      break;
    case CHAT_KEY_CTRL_X: return_to_board(); return chat_next::end;
    case CHAT_KEY_CTRL_Z: bit_bucket();
    case CHAT_KEY_ESCAPE:
      if (split) {
        split_farewell(ch.sysop);
      } else {
        door_newline();
        door_newline();
        chat_message(page_state.line[CONFIG_CHAT_FAREWELL]);
        farewell_pause();
      }
      return chat_next::end;
    default: type_key(ch, ch.sysop, c); break;
  }
  return chat_next::stay;
}

void caller_key(chat_run& ch, uint8_t c) {
  if (ch.screen == chat_screen::split) door_goto(ch.caller.row, ch.caller.column);
  door_set_color(COLOR_YELLOW);
  switch (c) {
    case CHAT_KEY_BS: backspace(ch.caller, ch.screen); break;
    case CHAT_KEY_CR: enter(ch.caller, ch.screen); break;
    default: type_key(ch, ch.caller, c); break;
  }
}

// After the caller's hang-up: the chat is over once nobody can answer it, a
// minute has passed, or the sysop pressed F8 (the stop request's own key).
bool ends_after_hang_up(chat_run& ch) {
  if (!caller_gone()) return false;
  const uint64_t now = pc::machine_ms();
  if (!ch.caller_gone_ms) ch.caller_gone_ms = now ? now : 1;
  return !sysop_can_press_a_key() || now - ch.caller_gone_ms >= CHAT_AFTER_HANG_UP_MS ||
         run_end().exit_reason == EXIT_SYSOP_RETURN;
}

// The chat's one loop; Ctrl-S changes the screen it shows, not the loop.
page_outcome run_chat(chat_screen screen, bool resumed) {
  chat_run ch{};
  page_chat_started();
  open_screen(ch, screen, resumed);
  for (;;) {
    if (ends_after_hang_up(ch)) {
      sysop_key(ch, CHAT_KEY_ESCAPE);  // as the sysop's ESC would end it
      break;
    }
    if (ch.screen == chat_screen::split && screen_disturbed_take()) {
      split_repaint(ch);
    }
    const uint16_t key = door_inkey();
    const auto c = static_cast<uint8_t>(key & 0xFF);
    if (c == 0) continue;  // nothing, or an extended key: never text
    if (!key_was_local()) {
      caller_key(ch, c);
      continue;
    }
    const chat_next next = sysop_key(ch, c);
    if (next == chat_next::end) break;
    switch (next) {
      case chat_next::stay:
      case chat_next::end: break;
      case chat_next::switch_screen:
        if (ch.screen == chat_screen::split) {
          page_state.split_chat = false;
          door_clear_screen();
          open_screen(ch, chat_screen::line, true);
        } else {
          page_state.split_chat = true;
          open_screen(ch, chat_screen::split, true);
        }
        break;
    }
  }
  page_chat_ended();
  if (!caller_gone()) return page_outcome::answered;
  hung_up_line();
  return page_outcome::hung_up_chat;
}

}  // namespace

page_outcome line_chat(bool resumed) { return run_chat(chat_screen::line, resumed); }

page_outcome split_chat_screen(bool resumed) { return run_chat(chat_screen::split, resumed); }
