// door_open: the one entry point that brings a door run up. It tells the drop-file
// kind from the name, has the matching reader fill the Door record, decides local
// mode, applies a port override, records the start, opens the port, draws the
// status area and settles the caller's minutes. Called once by the application.
// It prints nothing: a failure is only its start_error code, and it leaves the
// screen as it found it (the console goes back to the host's standard output so
// the application's message reaches the BBS's log).
#include <cstring>

#include "door/console/console.h"
#include "door/serial/serial.h"
#include "door/startup/door.h"
#include "door/startup/door_time.h"
#include "door/startup/drop_text.h"
#include "door/startup/pcboard.h"
#include "door/startup/port_override.h"
#include "pc/dos.h"

namespace {

constexpr int FILE_AREA_BYTES = 4098;
uint8_t file_area[FILE_AREA_BYTES];

struct kind_rule {
  const char* marker;
  drop_kind_t kind;
};
// Tested in this order over the whole upper-cased path, directories included.
constexpr kind_rule kind_rules[] = {
    {"PCBOARD", drop_kind_t::pcboard},     {"CALLINFO.BBS", drop_kind_t::callinfo},
    {"DORINFO", drop_kind_t::dorinfo},     {"DOOR.SYS", drop_kind_t::door_sys},
    {"GENERIC.SYS", drop_kind_t::generic},
};

void upper_case(char* s) {
  for (; *s; ++s)
    if (*s >= 'a' && *s <= 'z') *s = static_cast<char>(*s - 'a' + 'A');
}

// Holds the screen for the door; gives it back unless the start succeeded.
struct console_claim {
  bool kept = false;
  console_claim() { pc::dos_console_owned(true); }
  ~console_claim() {
    if (!kept) pc::dos_console_owned(false);
  }
};

}  // namespace

int door_open(char* drop_file_path, char* second_path) {
  console_claim claim;
  door_record_reset();
  local_set_attr(7);
  upper_case(drop_file_path);

  for (const kind_rule& rule : kind_rules) {
    const char* at = std::strstr(drop_file_path, rule.marker);
    if (!at) continue;
    door.drop_kind = rule.kind;
    if (rule.kind == drop_kind_t::dorinfo) {
      door.node_text[0] = at[7];  // the character after DORINFO (NUL at the end)
      door.node_text[1] = '\0';
    }
    break;
  }
  if (door.drop_kind == drop_kind_t::none) return START_UNKNOWN_KIND;

  const int read = door.drop_kind == drop_kind_t::pcboard ? pcboard_read(drop_file_path)
                                                           : drop_text_read(drop_file_path);
  if (read != START_OK) return read;

  door.local_mode = std::strchr(door.connect_speed, 'L') ? 1 : 0;
  if (!door.local_mode) {
    const int r = port_override(second_path);
    if (r != START_OK) return r;
  }

  claim.kept = true;
  door_set_file_buffer(file_area, FILE_AREA_BYTES);
  record_start();
  serial_open(door.com_port);
  status_clear();
  input_buffer[0] = '\0';
  console_input_reset();
  status_refresh();
  event_adjust();
  door_newline();
  if (door.pcboard_old_layout) old_layout_budget();
  return START_OK;
}
