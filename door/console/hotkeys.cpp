// The sysop's hot keys: extended local keys taken inside every key poll before
// the door's own input sees them. Called only by local_key_poll.
#include <cstddef>
#include <iterator>

#include "door/console/console.h"
#include "door/console/console_state.h"
#include "door/console/from_serial.h"
#include "door/door.h"
#include "pc/cpu.h"
#include "pc/keyboard.h"
#include "pc/video.h"

namespace {

// Where each toggle sits in the PCBOARD.SYS record: status_toggle writes it
// there as " 0" or "-1".
constexpr int PCB_DISPLAY = 0;
constexpr int PCB_PRINTER = 2;
constexpr int PCB_PAGE_BELL = 4;
constexpr int PCB_CALLER_ALARM = 6;

uint16_t toggled(uint16_t flag, int offset) { return static_cast<uint16_t>(status_toggle(flag, offset)); }

void bios_teletype(const char* text) {
  for (; *text; ++text) {
    pc::regs r{};
    r.ah = pc::VIDEO_TELETYPE;
    r.al = static_cast<uint8_t>(*text);
    pc::int86(pc::VIDEO_INT, r);
  }
}

void return_to_board() {
  request_exit(exit_cause::sysop_return);
}

void display_toggle() {
  door.display_on = toggled(door.display_on, PCB_DISPLAY);
  if (!door.display_on) {
    local_screen_off();
    return;
  }
  local_set_cursor(1, 1);
  bios_teletype(console_messages[MSG_SCREEN_ON]);
  status_clear();
  status_refresh();
}

void mark_sysop_x() { sysop_flag_mark(SYSOP_FLAG_X); }
void mark_sysop_n() { sysop_flag_mark(SYSOP_FLAG_N); }

void printer_toggle() { door.printer_on = toggled(door.printer_on, PCB_PRINTER); }

void caller_alarm_toggle() {
  door.caller_alarm_on = toggled(door.caller_alarm_on, PCB_CALLER_ALARM);
  alarm_mute_set(door.caller_alarm_on);  // the local warning tone follows the caller's alarm
}

void page_bell_toggle() { door.page_bell_on = toggled(door.page_bell_on, PCB_PAGE_BELL); }

// The lower keys change the caller's PCBOARD.SYS record: with DOOR.SYS or
// CALLINFO.BBS they are not hot keys and reach the door as extended keys.
enum class drop_files : uint8_t { all, pcboard };

// What is redrawn after the action: the action's own drawing, or the status row.
enum class redraw : uint8_t { by_action, status_row };

struct hotkey {
  uint16_t key;  // matched by its scan code
  drop_files works_with;
  void (*act)();
  redraw then;
};

// Every key in the table is taken when it works with the run's drop file; any
// other extended key is not. F1, F2 and F6 have no function.
constexpr hotkey HOTKEYS[] = {
    // key          drop files          action               redraw
    {pc::KEY_ALT_H, drop_files::all,     status_cycle,        redraw::by_action},  // next status screen
    {pc::KEY_F5,    drop_files::all,     dos_shell,           redraw::by_action},
    {pc::KEY_F8,    drop_files::all,     return_to_board,     redraw::by_action},
    {pc::KEY_F9,    drop_files::all,     display_toggle,      redraw::by_action},  // local display off, on
    {pc::KEY_F10,   drop_files::all,     sysop_chat,          redraw::by_action},
    {pc::KEY_ALT_X, drop_files::pcboard, mark_sysop_x,        redraw::by_action},  // sysop flag X, or off
    {pc::KEY_ALT_N, drop_files::pcboard, mark_sysop_n,        redraw::by_action},  // sysop flag N, or off
    {pc::KEY_F3,    drop_files::pcboard, printer_toggle,      redraw::status_row},
    {pc::KEY_F7,    drop_files::pcboard, caller_alarm_toggle, redraw::status_row},
    {pc::KEY_F4,    drop_files::pcboard, page_bell_toggle,    redraw::status_row},
};
static_assert([] {
  for (size_t i = 0; i < std::size(HOTKEYS); ++i)
    for (size_t j = i + 1; j < std::size(HOTKEYS); ++j)
      if (pc::key_scan(HOTKEYS[i].key) == pc::key_scan(HOTKEYS[j].key)) return false;
  return true;
}());

bool works_with_this_drop_file(drop_files d) {
  return d == drop_files::all || (door.drop_kind != drop_kind_t::door_sys && door.drop_kind != drop_kind_t::callinfo);
}

}  // namespace

bool hotkey_dispatch(uint16_t key_word) {
  sysop_flag_unmark();
  for (const hotkey& h : HOTKEYS) {
    if (pc::key_scan(h.key) != pc::key_scan(key_word)) continue;
    if (!works_with_this_drop_file(h.works_with)) return false;
    h.act();
    if (h.then == redraw::status_row) status_refresh();
    return true;
  }
  return false;
}

void sysop_chat() {
  door_clear_screen();
  screen_disturbed_mark();
  shell_screen_forget();  // this chat draws over what a shell left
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
