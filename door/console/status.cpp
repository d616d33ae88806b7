// Stand-in for the sysop status area and hot keys until they land: nothing is
// drawn, a refresh only clears its request, and no extended key is a hot key. The
// console texts are the real ones, since the prompts of the key input use them.
#include "door/console/console.h"

uint16_t status_mode = 1;
uint16_t status_drawing;
uint16_t status_refresh_due;
uint16_t sysop_flag_index = 2;
uint16_t alarm_mute;
uint16_t screen_disturbed;

const char* const console_messages[MSG_COUNT] = {
    "<Screen Display On>",
    "Warning, Time adjusted due to upcoming event!",
    " Press (Enter) to continue: ",
    "Press (ESC) to end chat mode. Sysop chat active. ",
    "\r\nSysop chat ended. ",
    "Sysop has exited to DOS, please standby ...",
    "Sysop has returned. Thanks for waiting. ",
    " (Enter) or (Y)es, (N)o, (NS)nonstop? ",
    "More: ",
};

bool hotkey_dispatch(uint16_t) {
  sysop_flag_index = 2;
  return false;
}
void status_draw() {}
void status_refresh() { status_refresh_due = 0; }
void status_clear() { status_refresh_due = 0; }
void status_cycle() {}
int status_toggle(int old_value, int) { return old_value ? 0 : 1; }
void sysop_flag_indicator(bool) {}
void local_screen_off() {}
void sysop_chat() {}
