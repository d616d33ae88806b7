// The Door record: the one record of the caller, the line, the terminal flags,
// the time budget and the drop-file bookkeeping, filled by door_open and read by
// every part of the door runtime. Text fields are fixed arrays of n characters
// plus the terminating NUL; flags are 16-bit words holding 0 or 1.
//
// Who writes it. door_record_reset (door_record.cpp) sets the start values; then
// the drop file's reader fills what the file holds: drop_text.cpp (its table of
// line and reader per kind) or pcboard.cpp (PCBOARD.SYS). Each group below names
// the writers after that. The Door record is the one record of door/ that more
// than one file writes: it is the drop file's image, filled by the reader of the
// kind found, and the layers check of one writer does not cover it.
#pragma once
#include <cstdint>

enum class drop_kind_t : uint8_t { none, pcboard, callinfo, door_sys, generic, dorinfo, door32 };

// DOOR32.SYS line 1: how the BBS passed the caller's line.
constexpr int16_t COMM_LOCAL = 0;   // the caller sits at the console
constexpr int16_t COMM_SERIAL = 1;  // the handle is a tty
constexpr int16_t COMM_TELNET = 2;  // the handle is a telnet socket

struct door_record {
  // Caller identity: the drop file's reader; node_text also door_open.cpp (the
  // DORINFOx.DEF name's node), page_length also the application (below).
  char caller_name[26];
  char first_name[16];
  char password[13];
  char security_text[6];
  uint8_t security_level;
  char city[25];
  char node_text[6];  // room for a five-digit node number (PCBOARD.SYS node 255)
  int16_t user_record_number;
  char birthday[9];
  char protocol_text[16];
  char uploads_text[6];
  char downloads_text[6];
  char messages_text[6];
  uint8_t page_length;  // the application sets 0 around a screen that is one page (page_end.cpp)

  // Line and terminal: the reader; local_mode door_open.cpp (from the speed) and
  // com_port, local_mode port_override.cpp (configuration line 16). During the
  // run the four switches (display, printer, page bell, caller alarm) are the
  // sysop's hot keys (hotkeys.cpp); door_exit.cpp turns the display on for the
  // message of a caller who has gone.
  int16_t com_port;
  uint16_t local_mode;
  char connect_speed[7];  // room for six digits (115200)
  char dte_speed[7];
  uint16_t caller_ansi;
  uint16_t ansi_capable;
  uint16_t ansi_enabled;
  uint16_t error_corrected;
  uint16_t display_on;
  uint16_t printer_on;
  uint16_t page_bell_on;
  uint16_t caller_alarm_on;

  // Time: the reader, then door_time.cpp (the budget, the event cut, the clock
  // texts); drop_text.cpp takes logon_time from the clock when the file has none;
  // pcboard_close (pcboard.cpp) adds the credit minutes to the saved ones.
  int16_t minutes_left;
  int16_t credit_minutes;
  int16_t saved_credit_minutes;
  int16_t time_allowed;
  char logon_time[6];
  char event_time[6];
  uint16_t event_active;
  uint16_t event_skip;
  char start_time[9];
  char clock_time[9];
  char start_date[9];

  // Drop-file bookkeeping: drop_kind door_open.cpp, the rest the reader (the held
  // PCBOARD.SYS image: pcboard.cpp; status.cpp marks the sysop's toggles in it).
  drop_kind_t drop_kind;
  uint16_t pcboard_old_layout;
  uint16_t text_drop_file;
  uint8_t* pcboard_image;
  uint16_t pcboard_image_length;
  uint16_t pcboard_handle;
  bool pcboard_handle_open;

  // DOOR32.SYS: the line the BBS passed (drop_text.cpp)
  int16_t comm_type;    // COMM_LOCAL, COMM_SERIAL, COMM_TELNET (anything else is refused)
  int32_t comm_handle;  // its descriptor; COMM_HANDLE_NONE, COMM_HANDLE_MALFORMED
};
constexpr int32_t COMM_HANDLE_NONE = -1;       // the line is blank
constexpr int32_t COMM_HANDLE_MALFORMED = -2;  // not digits with blanks or CR around them

extern door_record door;

// Start values of a fresh run: empty texts, zeros, page_length 23, node_text three
// blanks, no comm handle.
void door_record_reset();

// start_error codes of door_open and the messages the application prints for them.
enum start_error : int {
  START_OK = 0,
  START_NO_DROP_FILE = 1,
  START_READ_ERROR = 2,
  START_UNKNOWN_KIND = 3,
  START_USERS_FILE = 4,
  START_BAD_USER_RECORD = 5,
  START_USER_READ = 6,
  START_PORT_SYNTAX = 7,
  START_NO_FOSSIL = 8,
  START_NO_MEMORY = 9,
};
extern const char* const start_error_messages[10];

// Brings the door run up (the drop file, local mode, port override, start time,
// port, status area). Both texts are the caller's; drop_file_path is upper-cased.
int door_open(char* drop_file_path, char* second_path);
