// Running a program and the F5 shell: the exit code, the status area and window
// restored, and what the caller sees (only the door's own messages).
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "door/startup/run_open.h"
#include "door/console/console.h"
#include "door/serial/serial.h"
#include "door/door.h"
#include "door/startup/door_time.h"
#include "tests/door/door_state_access.h"
#include "pc/cpu.h"
#include "pc/dos.h"
#include "pc/keyboard.h"
#include "pc/video.h"
#include "serial_fixture.h"

using door_test::SerialDoor;

namespace {

class Programs : public SerialDoor {
 protected:
  void SetUp() override {
    SerialDoor::SetUp();
    door.minutes_left = 100;
    std::strcpy(door.start_date, "12/22/26");
    record_start();
    pc::dos_console_owned(true);
    attach();
    run_open(1);
    ASSERT_EQ(port_active(), 1);
    status_refresh();
    pump();
    line.take_output();
  }
  std::string sent() {
    pump();
    return line.take_output();
  }
  static bool status_shown() { return pc::video_row_text(24).find("TOLVANE") != std::string::npos; }
};

TEST_F(Programs, RunProgramGivesTheExitCodeAndRestoresTheScreen) {
  local_set_attr(0x0E);
  const int16_t code = door_run_program("/bin/sh", "-c \"exit 7\"");
  EXPECT_EQ(code, 7);
  EXPECT_EQ(console_status.screen_disturbed, 1);
  EXPECT_EQ(serial_tick.timer_suspended, 0);
  EXPECT_EQ(console_output.window_bottom, 22);
  EXPECT_TRUE(status_shown());
  EXPECT_EQ(local_get_attr(), 0x0E);  // the colour from before the run
  EXPECT_EQ(sent(), "\r\n\r\n");       // the caller sees new lines, nothing of the program
}

TEST_F(Programs, ProgramThatCannotStartGivesMinusOne) {
  EXPECT_EQ(door_run_program("/nonexistent/program", nullptr), -1);
  EXPECT_TRUE(status_shown());
  EXPECT_EQ(console_output.window_bottom, 22);
}

TEST_F(Programs, ShellWithoutACommandProcessorShowsBothMessages) {
  setenv("COMSPEC", "/nonexistent/shell", 1);
  ASSERT_TRUE(hotkey_dispatch(pc::KEY_F5));
  unsetenv("COMSPEC");
  EXPECT_EQ(sent(),
            "\r\nSysop has exited to DOS, please standby ...\r\n\r\nSysop has returned. Thanks for waiting. "
            "\r\n");
  EXPECT_TRUE(status_shown());
  EXPECT_EQ(console_status.screen_disturbed, 1);  // a chat repaints after the shell's texts
}

// What the sysop had on rows 1-23, colours and cursor included, is copied before
// the shell and put back after it; a chat that repaints can have it once more,
// unless a program run has drawn over the screen since.
class ShellScreen : public Programs {
 protected:
  static void bios_text(int row, int col, const char* text, uint8_t attr) {
    for (; *text; ++text, ++col) {
      local_set_cursor(row, col);
      pc::regs r{};
      r.ah = 0x09;
      r.al = static_cast<uint8_t>(*text);
      r.bl = attr;
      r.cx = 1;
      pc::int86(0x10, r);
    }
  }
  static std::string rows_and_attrs() {
    std::string s;
    for (int r = 0; r < 23; ++r) {
      s += pc::video_row_text(r) + "\n";
      for (int c = 0; c < 80; ++c) s += static_cast<char>(pc::video_attr(r, c));
    }
    return s;
  }
  static void scribble() {
    pc::regs r{};
    r.ah = 0x06;  // scroll the whole text window up: blank it
    r.bh = 0x07;
    r.dh = 22;
    r.dl = 79;
    pc::int86(0x10, r);
  }
};

TEST_F(ShellScreen, IsPutBackAfterTheShellAndOnceMoreForAChat) {
  setenv("COMSPEC", "/nonexistent/shell", 1);
  bios_text(1, 1, "first row", 0x1E);
  bios_text(23, 70, "bottom", 0x4F);
  local_set_cursor(12, 33);
  const std::string before = rows_and_attrs();
  ASSERT_NE(before.find("bottom"), std::string::npos);
  ASSERT_TRUE(hotkey_dispatch(pc::KEY_F5));
  unsetenv("COMSPEC");
  EXPECT_EQ(rows_and_attrs(), before);
  EXPECT_EQ(local_get_row(), 12);
  EXPECT_EQ(local_get_col(), 33);
  EXPECT_TRUE(status_shown());
  EXPECT_NE(sent().find("Sysop has returned. Thanks for waiting. "), std::string::npos);  // the caller's texts stay

  scribble();  // as a chat's repaint clears the screen
  ASSERT_EQ(pc::video_row_text(0).find("first row"), std::string::npos);
  EXPECT_TRUE(shell_screen_restore());
  EXPECT_EQ(rows_and_attrs(), before);
  EXPECT_FALSE(shell_screen_restore());  // once
}

TEST_F(ShellScreen, IsForgottenOnceAProgramHasDrawnOverIt) {
  setenv("COMSPEC", "/nonexistent/shell", 1);
  ASSERT_TRUE(hotkey_dispatch(pc::KEY_F5));
  unsetenv("COMSPEC");
  (void)door_run_program("/nonexistent/program", nullptr);
  EXPECT_FALSE(shell_screen_restore());
}

}  // namespace

#include "pc/keyboard.h"

namespace {

TEST_F(Programs, F10ChatEchoesBothSidesAndOnlyTheSysopsEscEndsIt) {
  line.feed("y\x1bo");  // the caller's ESC is echoed, not obeyed
  pump();
  for (uint16_t k : {uint16_t{0x2368}, uint16_t{0x1769}, pc::KEY_ESC}) pc::kbd_push(k);  // h, i, ESC
  ASSERT_TRUE(hotkey_dispatch(pc::KEY_F10));
  const std::string out = sent();
  EXPECT_NE(out.find("Press (ESC) to end chat mode. Sysop chat active. \r\n"), std::string::npos);
  EXPECT_NE(out.find("yh\x1bio"), std::string::npos) << testing::PrintToString(out);
  EXPECT_EQ(out.substr(out.size() - 20), "\r\nSysop chat ended. ");
  EXPECT_EQ(console_status.screen_disturbed, 1);
}

}  // namespace
