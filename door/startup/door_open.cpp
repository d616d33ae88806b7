// door_open: the one entry point that brings a door run up. It tells the drop-file
// kind from the name, has the matching reader fill the Door record, decides local
// mode, has the caller's line bound as the drop file tells it, applies a port
// override, records the start, opens the port, draws the status area and settles
// the caller's minutes. Called once by the application. It prints nothing: a
// failure is its start_error code, whose message the application prints for the
// BBS's log, plus a diagnostic line for the sysop that names the file (or the comm
// handle) and the system's reason; it leaves the screen as it found it (the console
// goes back to the host's standard output so the message reaches the log).
#include <cstdio>
#include <cstring>

#include "door/door.h"
#include "door/startup/door_time.h"
#include "door/startup/drop_text.h"
#include "door/startup/from_console.h"
#include "door/startup/from_serial.h"
#include "door/startup/pcboard.h"
#include "door/startup/port_override.h"
#include "door/startup/run_open.h"
#include "pc/boot.h"
#include "pc/dos.h"
#include "pc/host/diagnostics.h"

namespace {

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

// The drop file for a diagnostic line: as found on disk, else as the sysop wrote it.
void diag_path(const char* dos_path, const char* configured, char* out, size_t size) {
  if (!pc::dos_resolve_path(dos_path, out, size, true)) std::snprintf(out, size, "%s", configured);
}

// Bytes in the file, or -1 when it cannot be opened or measured.
int32_t file_size(const char* dos_path) {
  uint16_t h = 0;
  if (pc::dos_open(dos_path, pc::DOS_READ | pc::DOS_DENY_NONE, h) != 0) return -1;
  uint32_t size = 0;
  const bool measured = pc::dos_seek(h, 0, pc::DOS_SEEK_END, size) == 0;
  pc::dos_close(h);
  return measured ? static_cast<int32_t>(size) : -1;
}

// Which file and why, beside the start error's message. Called right after the
// failing reader, whose failed file service the DOS layer still remembers.
void report_drop_failure(int code, const char* dos_path, const char* configured) {
  char why[128];
  std::snprintf(why, sizeof why, "%s", pc::dos_last_error_text());
  char path[512];
  diag_path(dos_path, configured, path, sizeof path);
  switch (code) {
    case START_NO_DROP_FILE:
      pc::host::diag_printf("%s: the drop file cannot be opened: %s", path, why);
      break;
    case START_READ_ERROR:
      // PCBOARD.SYS stays held by the reader; its content is what failed.
      if (door.drop_kind == drop_kind_t::pcboard)
        pc::host::diag_printf("%s: no PCBOARD.SYS record (empty, too short for its layout, or no caller's name)",
                              path);
      else if (file_size(dos_path) == 0)
        pc::host::diag_printf("%s: the drop file is empty", path);
      else
        pc::host::diag_printf("%s: the drop file cannot be read: %s", path, why);
      break;
    case START_NO_MEMORY: pc::host::diag_printf("%s: no memory to read the drop file", path); break;
    default: break;
  }
}

void report_override_failure(int code, const char* second_path) {
  if (code == START_PORT_SYNTAX)
    pc::host::diag_printf("configuration line 16 \"%s\": a port override is PORT:AAAA:X (UART base in hex, IRQ 2-7)"
                          " or PORT:F:n (FOSSIL port n)",
                          second_path);
  else if (code == START_NO_FOSSIL)
    pc::host::diag_printf("configuration line 16 \"%s\": no FOSSIL driver answers (TOLVANE_FOSSIL=1 installs it)",
                          second_path);
}

// The caller's line as the drop file tells it, bound now that it is known. A
// DOOR32.SYS handle that cannot be the line makes the drop file unreadable.
int bind_caller_line(const char* drop_file_path) {
  pc::caller_line c;
  const bool remote = !door.local_mode;
  c.port = remote ? door.com_port : 0;  // local mode: no line at all
  // A drop file that gives the caller ANSI lets TOLVANE_CHARSET=auto ask the terminal.
  c.may_probe = door.ansi_enabled != 0;
  // The file as the sysop finds it on disk, not the upper-cased DOS path.
  char path[512];
  if (!pc::dos_resolve_path(drop_file_path, path, sizeof path, true))
    std::snprintf(path, sizeof path, "%s", drop_file_path);
  if (door.drop_kind == drop_kind_t::door32 && remote) {
    if (door.comm_type != COMM_SERIAL && door.comm_type != COMM_TELNET) {
      pc::host::diag_printf("%s: comm type %d is not 0 (local), 1 (serial) or 2 (telnet)", path, door.comm_type);
      return START_READ_ERROR;
    }
    c.handle = door.comm_handle;
    c.kind = door.comm_type == COMM_TELNET ? pc::caller_handle::telnet_socket : pc::caller_handle::tty;
  }
  const pc::host::handle_fault f = pc::boot_bind_caller_line(c);
  if (f == pc::host::handle_fault::none) return START_OK;
  if (door.comm_handle == COMM_HANDLE_NONE)
    pc::host::diag_printf("%s: line 2 names no comm handle", path);
  else if (door.comm_handle < 0)
    pc::host::diag_printf("%s: line 2 is not a comm handle (the number of a descriptor the BBS passed)", path);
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
  char configured[256];
  std::snprintf(configured, sizeof configured, "%s", drop_file_path);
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
  if (door.drop_kind == drop_kind_t::none) {
    pc::host::diag_printf("%s: not a drop-file name the door knows (PCBOARD.SYS, DOOR.SYS, DORINFOx.DEF,"
                          " CALLINFO.BBS, GENERIC.SYS, DOOR32.SYS)",
                          configured);
    return START_UNKNOWN_KIND;
  }

  const int read = door.drop_kind == drop_kind_t::pcboard ? pcboard_read(drop_file_path)
                                                           : drop_text_read(drop_file_path);
  if (read != START_OK) {
    report_drop_failure(read, drop_file_path, configured);
    return read;
  }

  door.local_mode = std::strchr(door.connect_speed, 'L') ? 1 : 0;
  const int bound = bind_caller_line(drop_file_path);
  if (bound != START_OK) return bound;
  if (!door.local_mode) {
    const int r = port_override(second_path);
    if (r != START_OK) {
      report_override_failure(r, second_path);
      return r;
    }
  }

  claim.kept = true;
  door_set_file_buffer(file_area, FILE_AREA_BYTES);
  record_start();
  console_attach_serial();
  run_open(door.com_port);
  status_clear();
  console_input_reset();
  status_refresh();
  event_adjust();
  door_newline();
  if (door.pcboard_old_layout) old_layout_budget();
  return START_OK;
}
