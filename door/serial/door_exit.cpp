// The end of the door run (door_close) and the sysop's hang-up (door_hangup),
// with the caller-facing exit texts (exit_message_table).
//
// Who calls: the application, door_close once at the end of the page,
// door_hangup from the chat screens. door_close has start-up write the drop file
// back (the hook run_open registers), shows the text for serial_end.exit_reason
// through the console's writers (the hooks console_attach_serial registers),
// drains and gives the port and the hooks back; it returns and never ends the
// process. The exit message is the last text sent.
#include <cstring>

#include "door/door.h"
#include "door/serial/serial.h"
#include "door/serial/serial_internal.h"
#include "pc/cpu.h"

namespace {

constexpr uint16_t EXIT_PREFIX_ROOM = 16;  // CR LF and the colour sequence

}  // namespace

serial_exit_state serial_exit;

const char* const exit_message_table[EXIT_REASON_COUNT] = {
    serial_exit.normal_text,
    "\r\n\aCARRIER LOST!!",
    "\r\n\aAutomatic disconnect, Keyboard Timeout!",
    "\r\n\aSysop has requested your return to the board...",
    "\r\n\a Returning to system, time Expired!",
};

void set_normal_exit_message(const char* text) {
  std::strncpy(serial_exit.normal_text, text ? text : "", EXIT_NORMAL_ROOM - 1);
  serial_exit.normal_text[EXIT_NORMAL_ROOM - 1] = '\0';
}

void door_close() {
  if (serial_port.run_hooks.drop_file_close) serial_port.run_hooks.drop_file_close();

  // Output that cannot leave (CTS low, a stalled drain, an XOFF still in force)
  // is not waited for: a caller who takes nothing cannot hold the node.
  if (serial_port.tx_blocked || serial_handler.xoff_received) tx_drop_held();

  const exit_plan plan = plan_exit(serial_end, serial_port.tx_blocked != 0);
  const bool ring = !door.local_mode && serial_port.port_active && !serial_port.fossil_active;
  if (plan.to_caller) {
    // The line end and colour go out as strings, which give up on the stop
    // request that brought us here: make room for them first.
    if (ring && !serial_port.tx_blocked && tx_space() < EXIT_PREFIX_ROOM) (void)tx_wait_room(true);
    console_newline();
    if (door.caller_ansi) console_exit_colour();
  } else {
    exit_reason_settle(plan.reason);
    if (plan.display_on) door.display_on = 1;  // the sysop sees why, even with the display off
  }

  // The reason as it is now: the key polls of the waits above may have changed it.
  const char* text = exit_message_table[exit_message_index(serial_end.exit_reason)];
  if (plan.to_caller) {
    for (const char* p = text; *p; ++p) {
      // A full ring must not cut the message short: wait for room first.
      if (ring && !serial_port.tx_blocked && !serial_end.carrier_lost && tx_space() == 0) (void)tx_wait_room(true);
      console_putc(static_cast<uint8_t>(*p));
    }
  } else {
    console_local_puts(text);
  }

  // The drain in serial_close stops early on a stop request: lower it meanwhile.
  const uint16_t requested = exit_request_hold();
  serial_close();
  exit_request_restore(requested);
}

void door_hangup() {
  if (!serial_port.port_active) return;
  dtr_lower();
  door_sleep_seconds(2);
  dtr_raise();
  door_sleep_seconds(2);
  modem_command("ATH1\r");
}
