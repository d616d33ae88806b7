// The sysop status area on screen rows 24 and 25: its main, key-help and port
// status screens, the clear form, the PCBoard toggles and the sysop-flag mark.
// Drawn through the local writer with the window opened to the whole screen, and
// never nested (status_drawing). Called by door_open, the key poll (refresh when
// due), the hot keys and the program runs.
#include <cstdio>
#include <cstring>

#include "door/clock_text.h"
#include "door/console/console.h"
#include "door/console/console_state.h"
#include "door/console/from_serial.h"
#include "door/door.h"
#include "pc/cpu.h"
#include "pc/video.h"

// Paints two rows of the local screen from the door record and the serial flags, and keeps the
// state that decides what they show. status_draw does the painting: it saves the cursor and
// attribute, opens the window, picks a screen by status_mode and puts cursor and attribute back.
// It raises status_drawing but leaves lowering it to its callers, which refuse to draw while it is
// raised. A change that can wait sets status_refresh_due instead, and status_refresh answers it
// with the main screen. The hooks handed to the serial code read and set this same state.
console_status_state console_status;

void console_state_reset() {
  console_output = console_output_state{};
  console_input = console_input_state{};
  console_status = console_status_state{};
  console_programs = console_programs_state{};
  console_guard = console_guard_state{};
  console_file = console_file_state{};
  console_attach_serial();
}

namespace {
constexpr door_colour EXIT_TEXT_COLOUR = COLOR_LIGHT_MAGENTA;  // door_close's exit texts
}  // namespace

void console_attach_serial() {
  // The lambdas capture nothing and read console_status when called, so they stay right after a
  // reset. The redraw hook only sets the due flag; calling it draws nothing.
  serial_set_console(serial_console_hooks{
      .wait_poll = door_wait_poll,
      .inkey = door_inkey,
      .caller_key = key_from_caller,
      .status_redraw = [] { console_status.status_refresh_due = true; },
      .alarm_muted = [] { return console_status.alarm_mute == 1; },
      .newline = door_newline,
      .putc = door_putc,
      .exit_colour = [] { door_set_color(EXIT_TEXT_COLOUR); },
      .local_puts = local_puts,
  });
}

// Indexed by message number, so the order here must follow the MSG_ values. An entry missing at
// the end would leave a null pointer, not a compile error.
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

namespace {

constexpr uint8_t ATTR_STATUS = 0x70;
constexpr uint8_t ATTR_NODE = 0x0B;
// The colours of ATTR_STATUS with bit 7, the blink bit, set.
constexpr uint8_t ATTR_MARK = 0xF0;
constexpr int SYSOP_FLAG_OFFSET = 8;
// The caller has gone: told to the sysop right of the caller's name, in colour 12
// (bright red), blinking as the sysop-flag mark does.
constexpr uint8_t ATTR_CARRIER_LOST = 0x8C;
constexpr const char* CARRIER_LOST_TEXT = "CARRIER LOST!!";
constexpr int CLOCK_COLUMN = 69;  // row 24: the clock's first column

// Appends text to a row text without passing its 80 columns.
void row_add(char* row, const char* text) {
  // The row must already end in a NUL and have room for 81 bytes. With 78 characters in it, adding
  // "ABCD" keeps only "AB".
  size_t len = std::strlen(row);
  while (*text && len < 80) row[len++] = *text++;
  row[len] = '\0';
}

// Only lengthens: a row already at or past width stays as it is, so a caller that needs an exact
// width must also cut.
void row_pad(char* row, size_t width) {
  size_t len = std::strlen(row);
  while (len < width && len < 80) row[len++] = ' ';
  row[len] = '\0';
}

// Exactly n characters of text, blank-padded.
void row_fixed(char* row, const char* text, size_t n) {
  // Holds 15 characters and the NUL, so a larger n is cut to 15.
  char field[16] = {};
  size_t i = 0;
  for (; i < n && i < sizeof field - 1 && text[i]; ++i) field[i] = text[i];
  for (; i < n && i < sizeof field - 1; ++i) field[i] = ' ';
  row_add(row, field);
}

void bios_write_cell(uint8_t ch, uint8_t attr) {
  pc::regs r{};
  r.ah = pc::VIDEO_WRITE_CELLS;
  r.al = ch;
  r.bh = 0;
  r.bl = attr;
  r.cx = 1;
  pc::int86(pc::VIDEO_INT, r);
}

uint8_t bios_read_char() {
  pc::regs r{};
  r.ah = pc::VIDEO_READ_CELL;
  r.bh = 0;
  pc::int86(pc::VIDEO_INT, r);
  return r.al;
}

void put_at(int row, int col, const char* text, uint8_t attr) {
  local_set_cursor(row, col);
  local_set_attr(attr);
  status_puts(text);
}

// Columns that draw_node_cell fills: the text and one blank, or none for an empty text. Three
// blanks, the start value of node_text, give 4. The row layouts below count on the two functions
// agreeing.
int node_cell_width() {
  const size_t n = std::strlen(door.node_text);
  return static_cast<int>(n ? n + 1 : 0);
}

void draw_node_cell() {
  local_set_cursor(24, 1);
  local_set_attr((door.drop_kind == drop_kind_t::generic || door.pcboard_old_layout) ? ATTR_STATUS : ATTR_NODE);
  status_puts(door.node_text);
  if (door.node_text[0]) status_puts(" ");
  local_set_attr(ATTR_STATUS);
}

void draw_clear() {
  local_set_attr(ATTR_STATUS);
  local_set_cursor(24, 1);
  char blanks[81];
  std::memset(blanks, ' ', 80);
  blanks[80] = '\0';
  status_puts(blanks);
  local_set_cursor(25, 1);
  blanks[79] = '\0';
  status_puts(blanks);
  // The last cell without moving the cursor, so the screen does not scroll.
  bios_write_cell(' ', ATTR_STATUS);
}

// The mark from column col, cut short rather than reach the clock.
void carrier_lost_mark(int col) {
  char text[16];
  // One column before the clock stays blank. From column 60 the room is 69 - 1 - 60 = 8, so
  // "CARRIER " fills columns 60 to 67.
  int room = CLOCK_COLUMN - 1 - col;
  if (room <= 0) return;
  std::snprintf(text, sizeof text, "%.*s", room, CARRIER_LOST_TEXT);
  put_at(24, col, text, ATTR_CARRIER_LOST);
  // The sysop-flag cell drawn next takes the current attribute when it is blank, so the blinking
  // red must not stay set.
  local_set_attr(ATTR_STATUS);
}

void draw_main() {
  // The two row texts, built afresh for each drawing.
  char row24[81] = "";
  char row25[81] = "";
  if (door.drop_kind != drop_kind_t::generic) {
    row_add(row24, "(");
    row_add(row24, door.connect_speed);
    row_add(row24, (door.error_corrected && !door.local_mode) ? "E) " : ") ");
  }
  row_add(row24, door.user_record_number == 1 ? "SYSOP" : door.caller_name);
  // Screen column of the name's last character, taken before the city is added. A 4-column node
  // cell and 15 characters of text give 19, and the mark then starts at 21, after one blank.
  const int name_end = node_cell_width() + static_cast<int>(std::strlen(row24));
  // Once the caller has gone the mark takes the city's place.
  if (door.city[0] && !run_end().carrier_lost) {
    row_add(row24, " - ");
    row_add(row24, door.city);
  }
  // Node cell and text together fill columns 1 to 68. With a 4-column cell the text gets 64, and
  // the two times with their blanks add 12, which makes 80.
  row_pad(row24, static_cast<size_t>(68 - node_cell_width()));
  // A long name and city can pass that width, which row_pad does not shorten; without the cut the
  // clock would move right.
  row24[68 - node_cell_width()] = '\0';
  row_fixed(row24, door.clock_time, 5);
  row_add(row24, " ");
  row_fixed(row24, door.logon_time, 5);
  row_add(row24, " ");

  row_add(row25, door.start_date);
  if (door.drop_kind == drop_kind_t::callinfo || door.drop_kind == drop_kind_t::door_sys ||
      door.drop_kind == drop_kind_t::dorinfo || door.drop_kind == drop_kind_t::door32) {
    row_add(row25, "  Sec=");
    row_add(row25, door.security_text);
  }
  row_add(row25, "          ");
  if (door.drop_kind == drop_kind_t::pcboard || door.drop_kind == drop_kind_t::generic) {
    if (door.caller_alarm_on) row_add(row25, "(A)");
    if (door.page_bell_on) row_add(row25, "(B)");
    if (door.printer_on) row_add(row25, "(P)");
  }
  row_pad(row25, 45);
  row_add(row25, "ALT-H=Help");
  // The last text is 7 characters, so the row ends at column 79 and the cursor never wraps off the
  // bottom row.
  row_pad(row25, 72);
  row_add(row25, "TOLVANE");

  local_set_attr(ATTR_STATUS);
  status_puts(row24);  // its 80th column wraps the cursor to row 25, column 1
  status_puts(row25);
  if (run_end().carrier_lost) carrier_lost_mark(name_end + 2);
  // The fresh row has a blank in column 74, between the two times, so a flip here puts the mark on
  // instead of taking it off.
  sysop_flag_indicator(console_status.sysop_flag_index != SYSOP_FLAG_NONE);
}

// The first text goes on from where the node cell left the cursor. Neither row is blanked here;
// status_cycle clears both before it draws.
void draw_key_help() {
  status_puts(" Alt ->  N=Next X=DOS H=Com port status");
  put_at(25, 3, " F3=Print F4=Page F5=Shell F7=CallAlarm F8=Exit Door F9=Screen F10=Chat",
         ATTR_STATUS);
}

void draw_port_status() {
  // Polls the line before serial_flags is read for the display below.
  modem_status();
  char text[40];
  std::snprintf(text, sizeof text, " DTE Baud: %s", door.dte_speed);
  status_puts(text);
  // A long node number and a six-digit speed reach column 21: the next field
  // moves right rather than cover the speed's last digits.
  const int speed_end = node_cell_width() + static_cast<int>(std::strlen(text));
  std::snprintf(text, sizeof text, " ErrCorr: %s", door.error_corrected ? "Yes" : "No");
  // A 2-column node cell and "38400" end at 18, so the field stays at column 20; a 6-column cell
  // and "115200" end at 23 and move it to 24.
  put_at(24, speed_end < 20 ? 20 : speed_end + 1, text, ATTR_STATUS);
  std::snprintf(text, sizeof text, " Carrier : %s", door.connect_speed);
  put_at(25, 3, text, ATTR_STATUS);
  const char* uart = door.connect_speed[0] == 'L' ? "N/A" : tx_fifo_on() ? "16550A FIFO enabled" : "8250/16450";
  std::snprintf(text, sizeof text, " Uart   : %s", uart);
  put_at(25, 20, text, ATTR_STATUS);
  const serial_line_flags flags = serial_flags();
  char lines[] = " CTS:   DCD:  ";
  // Positions 6 and 13 are the blanks kept for the two digits. CTS is shown from the transmitter's
  // blocked state, inverted: blocked reads 0.
  lines[6] = flags.tx_blocked ? '0' : '1';
  lines[13] = flags.dcd ? '1' : '0';
  put_at(24, 50, lines, ATTR_STATUS);
  char lines2[] = " DSR:   DTR:  ";
  lines2[6] = flags.dsr ? '1' : '0';
  lines2[13] = flags.dtr ? '1' : '0';
  put_at(25, 50, lines2, ATTR_STATUS);
  if (flags.xoff) put_at(25, 67, "FLOW", ATTR_MARK);
  if (flags.tx_full) put_at(24, 67, "TQUEUE FULL", ATTR_MARK);
}

}  // namespace

// Leaves status_drawing set, so the caller must clear it afterwards or later drawing requests are
// refused. It does not test the flag or display_on itself.
void status_draw() {
  const int save_row = local_get_row();
  const int save_col = local_get_col();
  const uint8_t save_attr = console_output.screen_attribute;
  console_status.status_drawing = 1;
  window_full_screen();
  if (console_status.status_mode != STATUS_CLEAR) draw_node_cell();
  switch (console_status.status_mode) {
    case STATUS_KEY_HELP:
      draw_key_help();
      break;
    case STATUS_PORT:
      draw_port_status();
      break;
    case STATUS_FLAG_MARK:
      // The mark is a one-time request: the mode returns to main so the next draw or cycle starts
      // from there. Only the node cell and the mark are written.
      console_status.status_mode = STATUS_MAIN;
      sysop_flag_indicator(true);
      break;
    case STATUS_CLEAR:
      draw_clear();
      break;
    default:
      // Also catches a mode that status_cycle has counted past the known screens, which is how the
      // cycle comes round to the main screen.
      console_status.status_mode = STATUS_MAIN;
      door_time_text(door.clock_time);
      draw_main();
      break;
  }
  window_protect_status();
  local_set_cursor(save_row, save_col);
  local_set_attr(save_attr);
}

void status_refresh() {
  if (!console_status.status_drawing && door.display_on == 1) {
    console_status.status_mode = STATUS_MAIN;
    status_draw();
    console_status.status_drawing = 0;
  }
  // Cleared even when nothing was drawn, so a request made while the display is off is dropped,
  // not kept for later.
  console_status.status_refresh_due = 0;
}

void status_clear() {
  if (console_status.status_drawing || door.display_on != 1) return;
  // The mode is put back after the clearing, so status_cycle can step on from the screen that was
  // showing.
  const uint16_t keep = console_status.status_mode;
  console_status.status_mode = STATUS_CLEAR;
  status_draw();
  console_status.status_mode = keep;
  console_status.status_refresh_due = 0;
  console_status.status_drawing = 0;
}

void status_cycle() {
  if (console_status.status_drawing || door.display_on != 1) return;
  status_clear();
  ++console_status.status_mode;
  status_draw();
  console_status.status_drawing = 0;
}

// Returns the flipped flag, 0 or 1, and leaves storing it to the caller. When both bytes lie
// inside the held image they are changed too: an old value of 0 returns 1 and writes "-1", any
// other returns 0 and writes " 0". Without an image only the return value counts.
int status_toggle(int old_value, int offset) {
  const int now = old_value ? 0 : 1;
  if (door.pcboard_image && offset >= 0 && offset + 1 < door.pcboard_image_length) {
    door.pcboard_image[offset] = now ? '-' : ' ';
    door.pcboard_image[offset + 1] = now ? '1' : '0';
  }
  return now;
}

// With flip, compares the character on screen with the wanted letter: N over N becomes a blank, N
// over X or a blank becomes N, and the result goes into the held image. Without flip, the image's
// byte is shown, or a blank if there is none. Does nothing with the display off or a text drop
// file.
void sysop_flag_indicator(bool flip) {
  if (door.display_on != 1 || door.text_drop_file != 0) return;
  uint8_t* stored = (door.pcboard_image && door.pcboard_image_length > SYSOP_FLAG_OFFSET)
                        ? door.pcboard_image + SYSOP_FLAG_OFFSET
                        : nullptr;
  local_set_cursor(24, 74);
  uint8_t mark;
  if (flip) {
    const uint8_t wanted = console_status.sysop_flag_index == SYSOP_FLAG_N ? 'N' : 'X';
    mark = bios_read_char() == wanted ? ' ' : wanted;
    if (stored) *stored = mark;
  } else {
    mark = stored ? *stored : ' ';
  }
  bios_write_cell(mark, mark == ' ' ? console_output.screen_attribute : ATTR_MARK);
}

void local_screen_off() {
  window_full_screen();
  local_set_cursor(1, 1);
  pc::regs r{};
  r.ah = pc::VIDEO_SCROLL_UP;
  // A scroll count of 0 blanks the whole window, here all 25 rows counted from 0. That wipes the
  // status rows too, hence the refresh asked for below.
  r.al = 0;
  r.bh = 0x07;
  r.cx = 0;
  r.dh = 24;
  r.dl = 79;
  pc::int86(pc::VIDEO_INT, r);
  console_status.status_refresh_due = 1;
}

void status_refresh_drop() { console_status.status_refresh_due = false; }

void sysop_flag_mark(sysop_flag index) {
  // Stored before the drawing test, so a mark asked for during a drawing is not lost: the next
  // main screen shows it.
  console_status.sysop_flag_index = index;
  if (console_status.status_drawing) return;
  console_status.status_mode = STATUS_FLAG_MARK;
  status_draw();
  console_status.status_drawing = false;
}

// Changes neither the screen nor the held image; the next main screen shows the byte stored in the
// image.
void sysop_flag_unmark() { console_status.sysop_flag_index = SYSOP_FLAG_NONE; }

void alarm_mute_set(uint16_t muted) { console_status.alarm_mute = muted; }

void screen_disturbed_mark() { console_status.screen_disturbed = true; }

// Reads and clears in one step, so each disturbance is reported to one caller only.
bool screen_disturbed_take() {
  const bool was = console_status.screen_disturbed;
  console_status.screen_disturbed = false;
  return was;
}

void screen_disturbed_clear() { console_status.screen_disturbed = false; }
