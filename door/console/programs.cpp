// Running another program from the door: the SHELL action's configured program
// (door_run_program) and the sysop's F5 shell. The timer work is suspended, the
// window opened to the whole screen, and afterwards the UART re-armed, the status
// area redrawn and the window protected again. Programs run as host children
// (argv split from the tail, never by a shell) on the sysop's terminal.
#include <cstring>

#include "door/console/console.h"
#include "door/console/from_serial.h"
#include "pc/cpu.h"
#include "pc/dos.h"
#include "pc/exec.h"

namespace {

uint8_t remembered_attr;
const char* comspec;

// A DOS command tail: count byte, up to 126 characters, CR.
void make_tail(uint8_t (&tail)[128], const char* arguments) {
  size_t n = arguments ? std::strlen(arguments) : 0;
  if (n > 126) n = 126;
  tail[0] = static_cast<uint8_t>(n);
  if (n) std::memcpy(tail + 1, arguments, n);
  tail[n + 1] = '\r';
}

int16_t run(const char* program, const char* arguments, bool search_path) {
  uint8_t tail[128];
  make_tail(tail, arguments);
  if (pc::dos_exec(program, tail, search_path) != 0) return -1;
  return static_cast<int16_t>(pc::dos_exec_return_code());
}

}  // namespace

void program_prepare() {
  door_newline();
  {
    pc::irq_guard off;
    serial_tick.timer_suspended = 1;
  }
  window_full_screen();
  remembered_attr = console_output.screen_attribute;
  comspec = pc::dos_getenv("COMSPEC");
}

void program_restore() {
  local_set_attr(remembered_attr);
  if (serial_port.port_active && !serial_port.fossil_active) {
    pc::irq_guard off;
    uart_init();
  }
  {
    pc::irq_guard off;
    serial_tick.timer_suspended = 0;
  }
  status_clear();
  status_refresh();
  door_newline();
}

int16_t door_run_program(const char* program, const char* arguments) {
  console_status.screen_disturbed = 1;
  program_prepare();
  const int16_t code = run(program, arguments, true);
  program_restore();
  return code;
}

void dos_shell() {
  door_newline();
  door_puts(console_messages[MSG_SHELL_EXIT]);
  program_prepare();
  if (comspec && *comspec) run(comspec, nullptr, false);
  program_restore();
  door_puts(console_messages[MSG_SHELL_RETURN]);
  door_newline();
  // The shell and its texts wrote over the whole screen: a chat repaints.
  console_status.screen_disturbed = 1;
}
