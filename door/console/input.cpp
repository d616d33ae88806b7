// Key input from both keyboards: the key poll door_inkey (time check, status
// refresh, a sysop's key that a wait for the line kept, the sysop's keys with their
// hot keys first, then the caller's byte), the wait poll that keeps such a key, the
// key wait, the line editor into the shared input line, the word scanner, the
// two-colour prompts, the press-Enter and More prompts. Used by the application
// and the rest of the runtime. Nothing here blocks except through the polls of the
// machine (int 16h 01h and the serial layer's status), and every loop gives up as
// soon as run_end().exit_requested is set.
#include <cstring>

#include "door/console/console.h"
#include "door/console/console_state.h"
#include "door/console/from_serial.h"
#include "door/door.h"
#include "pc/cpu.h"
#include "pc/keyboard.h"

console_input_state console_input;

namespace {

constexpr int INPUT_MAX = 127;

bool is_separator(char c) { return c == ' ' || c == ';'; }

// Upper case of a byte: ASCII letters, and the CP437 lower-case letters whose
// upper case the code page also has (c cedilla, u/e acute and diaereses, a ring,
// ae, o diaeresis, n tilde). Others stay as they are.
uint8_t upper_cp437(uint8_t c) {
  if (c >= 'a' && c <= 'z') return static_cast<uint8_t>(c - 'a' + 'A');
  switch (c) {
    case 0x87: return 0x80;  // ç Ç
    case 0x81: return 0x9A;  // ü Ü
    case 0x82: return 0x90;  // é É
    case 0x84: return 0x8E;  // ä Ä
    case 0x86: return 0x8F;  // å Å
    case 0x91: return 0x92;  // æ Æ
    case 0x94: return 0x99;  // ö Ö
    case 0xA4: return 0xA5;  // ñ Ñ
    default: return c;
  }
}

}  // namespace

void console_input_reset() {
  console_input.input_buffer[0] = '\0';
  console_input.key_source = KEY_SOURCE_NONE;
  console_input.local_ext_key = 0;
  console_input.last_local_key = 0;
  console_input.held_key = console_input.held_key_ext = 0;
  console_input.key_held = false;
  console_input.word_scan_active = 0;
  console_input.word_pos = console_input.word_end = 0;
}

void console_set_time_check(void (*check)()) { console_input.time_check = check; }

local_key local_key_poll() {
  console_input.local_ext_key = 0;
  pc::regs r{};
  r.ah = pc::KBD_STATUS;  // ZF set when none is waiting
  pc::int86(pc::KBD_INT, r);
  if (pc::zero(r)) {
    console_input.last_local_key = 0;
    return LOCAL_KEY_NONE;
  }
  r = pc::regs{};
  r.ah = pc::KBD_READ;
  pc::int86(pc::KBD_INT, r);
  if (r.al != 0) {
    console_input.last_local_key = r.al;
    idle_reset();
    return LOCAL_KEY_ASCII;
  }
  console_input.local_ext_key = 1;
  if (hotkey_dispatch(r.ax)) {
    console_input.local_ext_key = 0;
    console_input.key_source = KEY_SOURCE_LOCAL;
    console_input.last_local_key = 0;
    idle_reset();
    return LOCAL_KEY_NONE;
  }
  console_input.last_local_key = static_cast<uint16_t>(r.ah << 8);
  idle_reset();
  return LOCAL_KEY_EXTENDED;
}

namespace {

// The sysop's key kept by a wait for the line, handed on as local_key_poll would
// have: true when there was one.
bool take_held_key(uint16_t& key) {
  if (!console_input.key_held) return false;
  console_input.key_held = 0;
  console_input.local_ext_key = console_input.held_key_ext;
  console_input.key_source = KEY_SOURCE_LOCAL;
  key = console_input.held_key;
  return true;
}

}  // namespace

uint16_t door_inkey() {
  if (door_stop_check()) return 0;  // a stop from the system takes no more keys
  if (console_input.time_check) console_input.time_check();
  if (console_status.status_refresh_due) status_refresh();
  console_input.key_source = KEY_SOURCE_NONE;
  if (uint16_t key; take_held_key(key)) return key;
  if (local_key_poll() != LOCAL_KEY_NONE) {
    console_input.key_source = KEY_SOURCE_LOCAL;
    return console_input.last_local_key;
  }
  return static_cast<uint16_t>(serial_get_key() & 0xFF);
}

bool door_wait_poll() {
  if (door_stop_check()) return console_input.key_held != 0;
  if (console_input.time_check) console_input.time_check();
  if (console_status.status_refresh_due) status_refresh();
  // One key is kept; later ones wait in the keyboard's own buffer.
  if (console_input.key_held) return true;
  if (local_key_poll() == LOCAL_KEY_NONE) return false;
  console_input.held_key = console_input.last_local_key;
  console_input.held_key_ext = console_input.local_ext_key;
  console_input.key_held = 1;
  return true;
}

uint16_t door_local_inkey() {
  if (door_stop_check()) return 0;
  if (uint16_t key; take_held_key(key)) return key;
  if (local_key_poll() == LOCAL_KEY_NONE) return 0;
  console_input.key_source = KEY_SOURCE_LOCAL;
  return console_input.last_local_key;
}

uint16_t door_wait_key() {
  status_refresh_drop();
  for (;;) {
    const uint16_t k = door_inkey();
    if (run_end().exit_requested) return WAIT_KEY_STOPPED;
    if (k) return k;
  }
}

void door_get_string(char* buffer, int n) {
  if (n < 0) n = 0;
  console_input.word_scan_active = 0;
  std::memset(buffer, 0, static_cast<size_t>(n) + 1);
  int length = 0;
  status_refresh_drop();
  for (;;) {
    uint8_t k = static_cast<uint8_t>(door_inkey() & 0xFF);
    if (console_input.key_source == KEY_SOURCE_LOCAL && console_input.local_ext_key == 1) {
      console_input.key_source = KEY_SOURCE_NONE;
      k = '\r';  // an extended key no hot key took ends the line like Enter
    }
    if (k == '\r') return;
    if (k == '\b') {
      if (length > 0) {
        door_backspace(1);
        buffer[--length] = '\0';
      }
    } else if (k >= 32) {
      if (length >= n) {
        door_puts("\a");
      } else {
        buffer[length++] = static_cast<char>(k);
        const char echo[2] = {static_cast<char>(k), '\0'};
        door_puts(echo);
      }
    }
    if (run_end().exit_requested) return;
  }
}

void door_input_line() {
  door_get_string(console_input.input_buffer, INPUT_MAX);
  for (char* p = console_input.input_buffer; *p; ++p) *p = static_cast<char>(upper_cp437(static_cast<uint8_t>(*p)));
}

int door_next_word() {
  if (console_input.input_buffer[0] == '\0') return 0;
  if (!console_input.word_scan_active) {
    // Separators become NULs in place; the scan then walks the pieces.
    console_input.word_end = static_cast<int>(strnlen(console_input.input_buffer, INPUT_MAX));
    for (int i = 0; i < console_input.word_end; ++i)
      if (is_separator(console_input.input_buffer[i])) console_input.input_buffer[i] = '\0';
    console_input.word_pos = 0;
  }
  while (console_input.word_pos < console_input.word_end && console_input.input_buffer[console_input.word_pos] == '\0') ++console_input.word_pos;
  if (console_input.word_pos >= console_input.word_end) {
    console_input.word_scan_active = 0;
    console_input.word_buffer[0] = '\0';
    console_input.input_buffer[0] = 0;
    return 0;
  }
  int n = 0;
  while (console_input.word_pos < console_input.word_end && console_input.input_buffer[console_input.word_pos] != '\0')
    console_input.word_buffer[n++] = console_input.input_buffer[console_input.word_pos++];
  console_input.word_buffer[n] = '\0';
  console_input.word_scan_active = 1;
  console_input.input_buffer[0] = 1;
  return 1;
}

void door_prompt_pair(const char* text, const char* hint) {
  const uint8_t remembered = local_get_attr();
  door_set_color(COLOR_YELLOW);
  door_puts(text);
  door_set_color(COLOR_LIGHT_GREEN);
  door_puts(hint);
  door_set_color(remembered);
}

void door_prompt_read(const char* text, const char* hint) {
  door_prompt_pair(text, hint);
  door_input_line();
  while (console_input.local_ext_key && !run_end().exit_requested) {
    console_input.input_buffer[0] = '\0';
    door_input_line();
  }
}

void door_press_enter() {
  const char* prompt = console_messages[MSG_PRESS_ENTER];
  door_puts(prompt);
  while (door_inkey() != '\r' && !run_end().exit_requested) {
  }
  const int n = static_cast<int>(std::strlen(prompt));
  for (int i = 0; i < n + 1; ++i) {
    if (door.ansi_enabled)
      door_puts_ansi(" \x1b[2D");
    else
      door_puts(" \b\b");
  }
}

more_answer door_more_prompt() {
  const char* more = console_messages[MSG_MORE_PROMPT];
  const char* hint = console_messages[MSG_MORE_HINT];
  door_prompt_read(more, hint);
  const size_t shown = std::strlen(console_input.input_buffer) + std::strlen(more) + std::strlen(hint);
  door_backspace(static_cast<int>(shown));
  if (console_input.input_buffer[0] == 'N' && console_input.input_buffer[1] == 'S') return MORE_NONSTOP;
  if (!door_next_word()) return MORE_CONTINUE;
  if (console_input.word_buffer[0] == 'N') return MORE_STOP;
  if (ctrl_k_seen()) return MORE_STOP;
  return MORE_CONTINUE;
}

const char* input_line() { return console_input.input_buffer; }

void input_line_clear() { console_input.input_buffer[0] = '\0'; }

void key_from_caller() { console_input.key_source = KEY_SOURCE_REMOTE; }

uint16_t last_key_source() { return console_input.key_source; }

bool key_was_local() { return console_input.key_source == KEY_SOURCE_LOCAL; }
