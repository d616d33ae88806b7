// The sysop's hot keys: extended local keys taken inside every key poll before
// the door's own input sees them. Called only by local_key_poll.
#include "door/console/console.h"
#include "door/console/from_serial.h"
#include "door/console/from_startup.h"
#include "pc/cpu.h"
#include "pc/keyboard.h"

namespace {

void bios_teletype(const char* text) {
  for (; *text; ++text) {
    pc::regs r{};
    r.ah = 0x0E;
    r.al = static_cast<uint8_t>(*text);
    pc::int86(0x10, r);
  }
}

void display_toggle() {
  door.display_on = static_cast<uint16_t>(status_toggle(door.display_on, 0));
  if (!door.display_on) {
    local_screen_off();
    return;
  }
  local_set_cursor(1, 1);
  bios_teletype(console_messages[MSG_SCREEN_ON]);
  status_clear();
  status_refresh();
}

void sysop_flag_mark(uint16_t index) {
  console_status.sysop_flag_index = index;
  if (console_status.status_drawing) return;
  console_status.status_mode = 5;
  status_draw();
  console_status.status_drawing = 0;
}

bool pcboard_keys_allowed() {
  return door.drop_kind != drop_kind_t::door_sys && door.drop_kind != drop_kind_t::callinfo;
}

}  // namespace

bool hotkey_dispatch(uint16_t key_word) {
  console_status.sysop_flag_index = 2;
  switch (pc::key_scan(key_word)) {
    case pc::key_scan(pc::KEY_ALT_H):
      status_cycle();
      return true;
    case pc::key_scan(pc::KEY_F5):
      dos_shell();
      return true;
    case pc::key_scan(pc::KEY_F8):
      serial_io.exit_reason = EXIT_SYSOP_RETURN;
      serial_io.exit_requested = 1;
      return true;
    case pc::key_scan(pc::KEY_F9):
      display_toggle();
      return true;
    case pc::key_scan(pc::KEY_F10):
      sysop_chat();
      return true;
    default:
      break;
  }
  if (!pcboard_keys_allowed()) return false;
  switch (pc::key_scan(key_word)) {
    case pc::key_scan(pc::KEY_ALT_X):
      sysop_flag_mark(1);
      return true;
    case pc::key_scan(pc::KEY_ALT_N):
      sysop_flag_mark(0);
      return true;
    case pc::key_scan(pc::KEY_F3):
      door.printer_on = static_cast<uint16_t>(status_toggle(door.printer_on, 2));
      status_refresh();
      return true;
    case pc::key_scan(pc::KEY_F7):
      door.caller_alarm_on = static_cast<uint16_t>(status_toggle(door.caller_alarm_on, 6));
      console_status.alarm_mute = door.caller_alarm_on;
      status_refresh();
      return true;
    case pc::key_scan(pc::KEY_F4):
      door.page_bell_on = static_cast<uint16_t>(status_toggle(door.page_bell_on, 4));
      status_refresh();
      return true;
    default:
      return false;
  }
}

void sysop_chat() {
  door_clear_screen();
  console_status.screen_disturbed = 1;
  door_puts(console_messages[MSG_CHAT_ACTIVE]);
  door_newline();
  // Only the sysop's ESC ends it: no time check, no stop request, no refresh.
  for (;;) {
    if (const int c = serial_get_key()) {
      door_putc(static_cast<uint8_t>(c));
      if (c == '\r') door_putc('\n');
    }
    const uint16_t k = door_local_inkey();
    if (!k) continue;
    const uint8_t low = static_cast<uint8_t>(k & 0xFF);
    if (low == 27) break;
    if (low) {
      door_putc(low);
      if (low == '\r') door_putc('\n');
    }
  }
  door_clear_screen();
  door_puts(console_messages[MSG_CHAT_ENDED]);
}
