// The values the serial layer's calls take and return, for its callers: the
// hooks the layers above register, the line's flags, what a probe and the modem
// lines find. None of its state.
#pragma once
#include <cstdint>

// What modem_status finds on the line: output may go, must hold (CTS low), or the
// carrier is gone (DCD low while watched, or CTS and DCD both low).
enum class modem_line : uint8_t { send = 0, hold = 1, carrier_gone = 3 };
constexpr modem_line MODEM_SEND = modem_line::send;
constexpr modem_line MODEM_HOLD = modem_line::hold;
constexpr modem_line MODEM_CARRIER_GONE = modem_line::carrier_gone;

// The room of the normal exit text, its NUL included (set_normal_exit_message).
constexpr int EXIT_NORMAL_ROOM = 44;

// fossil_probe: a driver answered on the port (its mode is on), or none did.
enum fossil_probe_result : int { FOSSIL_FOUND = 0, FOSSIL_ABSENT = 1 };

// The line's flags for the status screen.
struct serial_line_flags {
  bool tx_blocked, dcd, dsr, dtr, xoff, tx_full;
};

// What the serial layer asks of the console, registered by the console (as the
// machine's devices register their idle hooks): the key polls of its waits for
// the line, abort_check's key, a byte from the caller, the status row's redraw,
// the inactivity tone's mute, and the writers of door_close's exit texts. Until
// one is registered, none of it happens.
struct serial_console_hooks {
  bool (*wait_poll)();  // true when the sysop pressed a key
  uint16_t (*inkey)();
  void (*caller_key)();
  void (*status_redraw)();
  bool (*alarm_muted)();
  // The exit texts: a line end and bytes to both screens (and the line), the
  // exit texts' colour, and a text to the local screen alone.
  void (*newline)();
  void (*putc)(uint8_t c);
  void (*exit_colour)();
  void (*local_puts)(const char* text);
};

// What the close of a run asks of start-up, registered by the run's opening: the
// drop file's write-back door_close begins with, and the release of the run's own
// vectors (tick, screen guard, Ctrl-Break) serial_close calls right after the port.
struct serial_run_hooks {
  void (*drop_file_close)();
  void (*release)();
};
