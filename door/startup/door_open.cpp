// door_open: the one entry point that brings a door run up. It tells the drop-file
// kind from the name, has the matching reader fill the Door record, decides local
// mode, has the caller's line bound as the drop file tells it, applies a port
// override, records the start, opens the port, draws the status area and settles
// the caller's minutes. Called once by the application. It prints nothing but a
// diagnostic line about a comm handle it cannot use: a failure is its start_error
// code, and it leaves the screen as it found it (the console goes back to the
// host's standard output so the application's message reaches the BBS's log).
#include <cstdio>
#include <cstring>

#include "door/console/console.h"
#include "door/serial/serial.h"
#include "door/startup/door.h"
#include "door/startup/door_time.h"
#include "door/startup/drop_text.h"
#include "door/startup/pcboard.h"
#include "door/startup/port_override.h"
#include "pc/boot.h"
#include "pc/dos.h"
#include "pc/host/diagnostics.h"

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
    {"GENERIC.SYS", drop_kind_t::generic},  {"DOOR32.SYS", drop_kind_t::door32},
};

void upper_case(char* s) {
  for (; *s; ++s)
    if (*s >= 'a' && *s <= 'z') *s = static_cast<char>(*s - 'a' + 'A');
}

// The caller's line as the drop file tells it, bound now that it is known. A
// DOOR32.SYS handle that cannot be the line makes the drop file unreadable.
int bind_caller_line(const char* drop_file_path) {
  pc::caller_line c;
  c.port = door.com_port;
  c.remote = !door.local_mode;
  // The file as the sysop finds it on disk, not the upper-cased DOS path.
  char path[512];
  if (!pc::dos_resolve_path(drop_file_path, path, sizeof path, true))
    std::snprintf(path, sizeof path, "%s", drop_file_path);
  if (door.drop_kind == drop_kind_t::door32 && c.remote) {
    if (door.comm_type != COMM_SERIAL && door.comm_type != COMM_TELNET) {
      pc::host::diag_printf("%s: comm type %d is not 0 (local), 1 (serial) or 2 (telnet)", path, door.comm_type);
      return START_READ_ERROR;
    }
    c.handle = door.comm_handle;
    c.kind = door.comm_type == COMM_TELNET ? pc::caller_handle::telnet_socket : pc::caller_handle::tty;
  }
  const pc::host::handle_fault f = pc::boot_bind_caller_line(c);
  if (f == pc::host::handle_fault::none) return START_OK;
  if (door.comm_handle < 0)
    pc::host::diag_printf("%s: line 2 names no comm handle", path);
  else
    pc::host::diag_printf("%s: comm handle %d %s", path, static_cast<int>(door.comm_handle),
                          pc::host::handle_fault_text(f));
  return START_READ_ERROR;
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
  const int bound = bind_caller_line(drop_file_path);
  if (bound != START_OK) return bound;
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
