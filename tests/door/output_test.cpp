// Console output: the local writer, colours, cursor moves and clears, and the
// screen guard keeping all local output in rows 1 to 23.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "door/startup/run_open.h"
#include "door/console/console.h"
#include "door/serial/serial.h"
#include "door/door.h"
#include "tests/door/door_state_access.h"
#include "pc/cpu.h"
#include "pc/dos.h"
#include "pc/video.h"
#include "support/machine_fixture.h"

namespace {

class Output : public testing_pc::MachineTest {
 protected:
  void SetUp() override {
    MachineTest::SetUp();
    door_record_reset();
    door.display_on = 1;
    serial_state_reset();
    console_state_reset();
    local_set_attr(7);
    pc::dos_console_owned(true);
    run_open(0);  // hooks the guard on 10h and 21h
    // Recognisable rows: row r (0-based) is full of 'a' + r; the status rows say so.
    window_full_screen();
    for (int r = 0; r < 25; ++r) {
      local_set_cursor(r + 1, 1);
      const std::string text(r == 24 ? 79 : 80, static_cast<char>(r >= 23 ? 'S' : 'a' + r));
      console_status.status_drawing = 1;
      status_puts(text.c_str());
      console_status.status_drawing = 0;
    }
    window_protect_status();
  }
  void TearDown() override {
    serial_close();
    MachineTest::TearDown();
  }
  static char at(int row, int col) { return pc::video_row_text(row - 1)[col - 1]; }
  static bool status_rows_intact() {
    return pc::video_row_text(23) == std::string(80, 'S') &&
           pc::video_row_text(24).substr(0, 79) == std::string(79, 'S');
  }
};

TEST_F(Output, TextAtTheBottomRowScrollsTheWindowOnly) {
  local_set_cursor(23, 1);
  const std::string line(80, 'Z');
  door_puts(line.c_str());
  EXPECT_EQ(pc::video_row_text(0), std::string(80, 'b'));  // row 1 went up and out
  EXPECT_EQ(pc::video_row_text(21), std::string(80, 'Z'));
  EXPECT_EQ(pc::video_row_text(22), std::string(80, ' '));
  EXPECT_EQ(local_get_row(), 23);
  EXPECT_EQ(local_get_col(), 1);
  EXPECT_TRUE(status_rows_intact());
  door_puts("\r\nnext");
  EXPECT_EQ(pc::video_row_text(20), std::string(80, 'Z'));
  EXPECT_TRUE(status_rows_intact());
}

TEST_F(Output, CursorBelowTheWindowLandsOnItsBottomRow) {
  local_set_cursor(25, 10);
  EXPECT_EQ(local_get_row(), 23);
  EXPECT_EQ(local_get_col(), 10);
  EXPECT_EQ(pc::video_row_text(21), std::string(80, 'w'));  // scrolled once
  local_set_cursor(25, 1);  // the same row again does not scroll again
  EXPECT_EQ(pc::video_row_text(21), std::string(80, 'w'));
  EXPECT_TRUE(status_rows_intact());
}

TEST_F(Output, ClearScreenKeepsTheStatusArea) {
  door.ansi_enabled = 0;
  door.display_on = 0;  // the local clear happens all the same
  door_clear_screen();
  for (int r = 0; r < 23; ++r) EXPECT_EQ(pc::video_row_text(r), std::string(80, ' ')) << r;
  EXPECT_TRUE(status_rows_intact());
  door.ansi_enabled = 1;
  door.display_on = 1;
  door_puts("x");
  request_exit(exit_cause::stop);
  door_clear_screen();
  EXPECT_EQ(at(1, 1), 'x');
}

TEST_F(Output, DosWritesToHandleOneStayInTheWindow) {
  local_set_cursor(23, 1);
  uint16_t written = 0;
  const char text[] = "one\r\ntwo\r\n";
  EXPECT_EQ(pc::dos_write(1, text, sizeof text - 1, written), 0);
  EXPECT_EQ(written, sizeof text - 1);
  EXPECT_EQ(pc::video_row_text(20).substr(0, 3), "one");
  EXPECT_EQ(pc::video_row_text(21).substr(0, 3), "two");
  EXPECT_TRUE(status_rows_intact());
}

TEST_F(Output, ColourTableDrawsItsAttributesLocally) {
  door.caller_ansi = 1;
  door.ansi_enabled = 1;
  local_set_cursor(1, 1);
  door_set_color(7);
  for (int i = 1; i <= 15; ++i) {
    door_set_color(static_cast<int16_t>(i));
    door_puts_ansi("A");  // through the console's ANSI driver
    door_puts("P");       // plain, in screen_attribute
    EXPECT_EQ(pc::video_attr(0, 2 * (i - 1)), i) << i;
    EXPECT_EQ(pc::video_attr(0, 2 * (i - 1) + 1), i) << i;
  }
  // ESC[34;40m keeps the intensity that was set before it.
  door_set_color(14);
  door_puts_ansi(color_table[1]);
  door_puts_ansi("B");
  EXPECT_EQ(pc::video_attr(0, 30), 0x09);
  EXPECT_EQ(local_get_attr(), 0x09);  // the guard took the driver's attribute
}

TEST_F(Output, ColourForACallerWithoutAnsiIsGrey) {
  door.caller_ansi = 0;
  local_set_cursor(1, 1);
  door_set_color(14);
  EXPECT_EQ(local_get_attr(), 7);
  door.caller_ansi = 1;
  door_set_color(17);
  EXPECT_EQ(local_get_attr(), 7);
  door_set_color(-1);
  EXPECT_EQ(local_get_attr(), 7);
}

TEST_F(Output, GotoAndClearsNeedAnsi) {
  door.ansi_enabled = 1;
  door_goto(5, 12);
  EXPECT_EQ(local_get_row(), 5);
  EXPECT_EQ(local_get_col(), 12);
  door_goto(0, 5);
  door_goto(26, 1);
  door_goto(3, 81);
  EXPECT_EQ(local_get_row(), 5);
  EXPECT_EQ(local_get_col(), 12);
  door_clear_eol();
  EXPECT_EQ(pc::video_row_text(4), std::string(11, 'e') + std::string(69, ' '));
  door.ansi_enabled = 0;
  door_goto(1, 1);
  door_clear_line(3);
  EXPECT_EQ(local_get_row(), 5);
  EXPECT_EQ(pc::video_row_text(2), std::string(80, 'c'));
}

TEST_F(Output, DisplayOffLeavesTheScreenAlone) {
  door.display_on = 0;
  local_set_cursor(1, 1);
  door_puts("hidden");
  door_putc('!');
  EXPECT_EQ(pc::video_row_text(0), std::string(80, 'a'));
}

TEST_F(Output, BackspaceAndNewline) {
  local_set_cursor(2, 1);
  door_puts("abc");
  door_backspace(2);
  EXPECT_EQ(pc::video_row_text(1).substr(0, 4), "a  b");
  EXPECT_EQ(local_get_col(), 2);
  door_backspace(0);
  door_backspace(-3);
  EXPECT_EQ(local_get_col(), 2);
  door_newline();
  EXPECT_EQ(local_get_row(), 3);
  EXPECT_EQ(local_get_col(), 1);
}

TEST_F(Output, StatusWrapGoesToTheLastRow) {
  window_full_screen();
  local_set_cursor(24, 80);
  console_status.status_drawing = 1;
  status_puts("x");
  console_status.status_drawing = 0;
  EXPECT_EQ(local_get_row(), 25);
  EXPECT_EQ(local_get_col(), 1);
  window_protect_status();
  EXPECT_EQ(console_output.window_bottom, 22);
  EXPECT_EQ(local_get_row(), 23);
}

}  // namespace

namespace {

// Regression: long lines through the console driver wrap at the window's bottom
// with one cursor request for the row below each time; every wrap must scroll.
TEST_F(Output, AnsiTextWrappingTwiceAtTheBottomKeepsBothLines) {
  local_set_cursor(23, 1);
  const std::string text = std::string(80, 'X') + std::string(80, 'Y') + "Z";
  local_puts_ansi(text.c_str());
  EXPECT_EQ(pc::video_row_text(20), std::string(80, 'X'));
  EXPECT_EQ(pc::video_row_text(21), std::string(80, 'Y'));
  EXPECT_EQ(pc::video_row_text(22)[0], 'Z');
  EXPECT_TRUE(status_rows_intact());
}

// Hooks of programs loaded before the door (under the guard) and set while it runs
// (over it): each sees every character shown, from the first call after it is set.
std::vector<std::string> hook_log;
pc::saved_vector under_video, over_video, over_dos;
void log_call(const char* who, const pc::regs& r) {
  char buf[16];
  std::snprintf(buf, sizeof buf, "%s %02X", who, r.ah);
  hook_log.emplace_back(buf);
}
void video_under(pc::regs& r) {
  log_call("under", r);
  pc::chain(under_video, r);
}
void video_over(pc::regs& r) {
  log_call("over", r);
  pc::chain(over_video, r);
}
void dos_over(pc::regs& r) {
  log_call("dos", r);
  pc::chain(over_dos, r);
}

TEST_F(Output, HooksUnderAndOverTheGuardSeeEveryCharacter) {
  serial_close();  // the run opens again over a hook already on 10h
  under_video = pc::save_vector(pc::getvect(pc::VIDEO_INT));
  pc::setvect(pc::VIDEO_INT, video_under);
  run_open(0);
  local_set_cursor(1, 1);
  hook_log.clear();
  local_puts_ansi("x");
  EXPECT_EQ(hook_log, (std::vector<std::string>{"under 09", "under 02"}));

  over_video = pc::save_vector(pc::getvect(pc::VIDEO_INT));
  over_dos = pc::save_vector(pc::getvect(pc::DOS_INT));
  pc::setvect(pc::VIDEO_INT, video_over);
  pc::setvect(pc::DOS_INT, dos_over);
  hook_log.clear();
  local_puts_ansi("y");
  EXPECT_EQ(hook_log, (std::vector<std::string>{"dos 02", "over 09", "under 09", "over 02", "under 02"}));

  EXPECT_EQ(pc::video_row_text(0).substr(0, 2), "xy");

  pc::setvect(pc::VIDEO_INT, over_video.fn);
  pc::setvect(pc::DOS_INT, over_dos.fn);
  hook_log.clear();
  local_set_cursor(24, 1);  // the guard still scrolls the window and bends the move into it
  local_puts_ansi("z");
  EXPECT_EQ(hook_log, (std::vector<std::string>{"under 06", "under 02", "under 09", "under 02"}));
  EXPECT_EQ(pc::video_row_text(22)[0], 'z');
  EXPECT_TRUE(status_rows_intact());
}

}  // namespace
