// The sysop status area and the hot keys: key words -> Door record, status rows
// and PCBOARD.SYS image.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "door/startup/run_open.h"
#include "door/console/console.h"
#include "door/serial/serial.h"
#include "door/door.h"
#include "door/startup/door_time.h"
#include "tests/door/door_state_access.h"
#include "pc/dos.h"
#include "pc/keyboard.h"
#include "pc/video.h"
#include "support/machine_fixture.h"

namespace {

// Each test starts from a freshly reset door, serial and console state with run_open(0) done, then
// fills in the door fields it needs, calls status_refresh or hotkey_dispatch, and reads the result
// back from the emulated screen or from the PCBOARD.SYS image.
class Status : public testing_pc::MachineTest {
 protected:
  // The door record gets a raw pointer into this buffer, so anything that resizes it must set
  // door.pcboard_image again, as pcboard_run does.
  std::vector<uint8_t> image;

  void SetUp() override {
    MachineTest::SetUp();
    door_record_reset();
    serial_state_reset();
    console_state_reset();
    local_set_attr(7);
    // These fields are filled after the resets and before run_open, so the run opens on a local
    // session with the display on.
    door.display_on = 1;
    door.local_mode = 1;
    door.minutes_left = 60;
    std::strcpy(door.logon_time, "10:00");
    record_start();  // the test machine's clock: 12/22/26 10:30
    pc::dos_console_owned(true);
    run_open(0);
  }
  void TearDown() override {
    // Closed before the base class takes the machine down, the reverse of the order in SetUp.
    serial_close();
    MachineTest::TearDown();
  }
  // Builds an image of 129 blanks with four two-character fields at its start: "-1" at offset 0,
  // then " 0" at offsets 2, 4 and 6. The toggle tests look for their flags in the last three, and
  // the byte at offset 8 stays blank for the sysop flag's letter.
  void pcboard_run() {
    door.drop_kind = drop_kind_t::pcboard;
    door.text_drop_file = 0;
    image.assign(129, ' ');
    std::memcpy(image.data(), "-1 0 0 0", 8);
    door.pcboard_image = image.data();
    door.pcboard_image_length = static_cast<uint16_t>(image.size());
  }
  void door_sys_run() {
    door.drop_kind = drop_kind_t::door_sys;
    door.text_drop_file = 1;
  }
  // Rows and columns count from 1 here, as on the screen, while the video calls count from 0. The
  // returned text is still indexed from 0, so column 69 is index 68.
  static std::string row(int r) { return pc::video_row_text(r - 1); }
  static uint8_t attr(int r, int c) { return pc::video_attr(r - 1, c - 1); }
  // A remote caller with the widest name and city, on a line of that speed.
  void widest_caller(const char* node, const char* speed) {
    door_sys_run();
    std::strcpy(door.node_text, node);
    std::strcpy(door.connect_speed, speed);
    std::strcpy(door.dte_speed, speed);
    door.error_corrected = 1;
    door.local_mode = 0;
    std::strcpy(door.caller_name, "ABCDEFGHIJKLMNOPQRSTUVWXY");
    std::strcpy(door.city, "CITYCITYCITYCITYCITYCITY");
  }
};

TEST_F(Status, MainScreenKeepsTheClockInItsColumnsWithTheWidestFields) {
  widest_caller("1", "14400");
  std::strcpy(door.security_text, "20");
  status_refresh();
  const std::string r24 = row(24), r25 = row(25);
  // The widest text adds up to 63 characters: 11 for the node and speed with their blanks, 25 for
  // the name, 3 for the dash and 24 for the city.
  EXPECT_EQ(r24.substr(0, 63), "1 (14400E) ABCDEFGHIJKLMNOPQRSTUVWXY - CITYCITYCITYCITYCITYCITY");
  char now[9];
  door_time_text(now);
  EXPECT_EQ(r24.substr(68, 5), std::string(now, 5));  // columns 69 to 73
  // The logon time from SetUp, in columns 75 to 79, one cell after the clock.
  EXPECT_EQ(r24.substr(74, 5), "10:00");
  EXPECT_EQ(r25.substr(0, 16), "12/22/26  Sec=20");
  EXPECT_EQ(r25.substr(45, 10), "ALT-H=Help");
  EXPECT_EQ(r25.substr(72, 7), "TOLVANE");
  EXPECT_EQ(attr(24, 1), 0x0B);  // the node cell
  EXPECT_EQ(attr(24, 3), 0x70);
  EXPECT_EQ(console_output.window_bottom, 22);
}

// Once the caller has gone the sysop sees it on the main screen, right of the
// caller's name in blinking bright red, through every later redraw; the clock
// keeps its columns.
TEST_F(Status, CarrierLostIsMarkedRightOfTheCallersName) {
  struct mark_case {
    const char* name;
    const char* city;
    int column;  // where the mark starts
    const char* shown;
  };
  // The columns follow from the text before the mark: "1 (14400) " takes 10 cells and "JOHN
  // PUBLIC" 11, so one blank falls in column 22 and the mark starts at 23. With the 25-character
  // name it starts at 37 and ends at 50, well short of the clock.
  const mark_case cases[] = {
      {"JOHN PUBLIC", "SPRINGFIELD, IL", 23, "CARRIER LOST!!"},
      {"ABCDEFGHIJKLMNOPQRSTUVWXY", "CITYCITYCITYCITYCITYCITY", 37, "CARRIER LOST!!"},
  };
  door_sys_run();
  std::strcpy(door.node_text, "1");
  std::strcpy(door.connect_speed, "14400");
  door.local_mode = 0;
  for (const mark_case& c : cases) {
    SCOPED_TRACE(c.name);
    std::strcpy(door.caller_name, c.name);
    std::strcpy(door.city, c.city);
    // The previous case leaves the flag set, so it is cleared to get a row without the mark first.
    serial_end.carrier_lost = 0;
    status_refresh();
    EXPECT_EQ(row(24).find("CARRIER LOST!!"), std::string::npos);
    serial_end.carrier_lost = 1;
    // The second pass redraws over a row that already carries the mark, which must neither vanish
    // nor move.
    for (int redraw = 0; redraw < 2; ++redraw) {
      status_refresh();
      const std::string r24 = row(24);
      EXPECT_EQ(r24.substr(static_cast<size_t>(c.column - 1), std::strlen(c.shown)), c.shown) << r24;
      EXPECT_EQ(r24.find(c.city), std::string::npos) << r24;
      // 0x8C is the blink bit 0x80 plus bright red 0x0C on black; the cell just before it keeps
      // the row's 0x70.
      EXPECT_EQ(attr(24, c.column), 0x8C);
      EXPECT_EQ(attr(24, c.column - 1), 0x70);
      char now[9];
      door_time_text(now);
      EXPECT_EQ(r24.substr(68, 5), std::string(now, 5));
      EXPECT_EQ(attr(24, 69), 0x70);
    }
  }
}

// A six-digit speed is shown whole, on the main screen and on the port status
// screen, beside a three-digit node and the widest name and city; the clock keeps
// its columns.
TEST_F(Status, SixDigitSpeedsAreShownWhole) {
  widest_caller("255", "115200");
  status_refresh();
  const std::string r24 = row(24);
  // Here the text takes 66 cells (14 + 25 + 3 + 24), which leaves just two blanks before the clock
  // in column 69.
  EXPECT_EQ(r24.substr(0, 66), "255 (115200E) ABCDEFGHIJKLMNOPQRSTUVWXY - CITYCITYCITYCITYCITYCITY");
  char now[9];
  door_time_text(now);
  EXPECT_EQ(r24.substr(66, 7), "  " + std::string(now, 5));  // columns 69 to 73
  // The first press brings up the help and the second the port status screen.
  ASSERT_TRUE(hotkey_dispatch(pc::KEY_ALT_H));
  ASSERT_TRUE(hotkey_dispatch(pc::KEY_ALT_H));
  EXPECT_EQ(row(24).substr(0, 34), "255  DTE Baud: 115200 ErrCorr: Yes");
  EXPECT_EQ(row(25).substr(2, 17), " Carrier : 115200");
}

// Each press draws its screen at once, so the rows are read without a status_refresh in between;
// the third press returns to the main screen.
TEST_F(Status, AltHStepsThroughHelpPortStatusAndBack) {
  door_sys_run();
  std::strcpy(door.connect_speed, "Local");
  status_refresh();
  ASSERT_TRUE(hotkey_dispatch(pc::KEY_ALT_H));
  EXPECT_EQ(row(24).substr(4, 39), " Alt ->  N=Next X=DOS H=Com port status");
  EXPECT_EQ(row(25).substr(2, 10), " F3=Print ");
  ASSERT_TRUE(hotkey_dispatch(pc::KEY_ALT_H));
  EXPECT_NE(row(25).find(" Uart   : N/A"), std::string::npos);
  EXPECT_EQ(row(24).substr(49, 7), " CTS: 1");  // column 50: CTS shown as not blocked
  ASSERT_TRUE(hotkey_dispatch(pc::KEY_ALT_H));
  EXPECT_NE(row(25).find("ALT-H=Help"), std::string::npos);
}

TEST_F(Status, F9ClearsTheScreenThenBringsItBack) {
  status_refresh();
  ASSERT_TRUE(hotkey_dispatch(pc::KEY_F9));
  EXPECT_EQ(door.display_on, 0);
  for (int r = 1; r <= 25; ++r) EXPECT_EQ(row(r), std::string(80, ' ')) << r;
  status_refresh();  // drawn nothing while the display is off
  EXPECT_EQ(row(25), std::string(80, ' '));
  ASSERT_TRUE(hotkey_dispatch(pc::KEY_F9));
  EXPECT_EQ(door.display_on, 1);
  // Switching the display back on writes this notice to the top row and redraws the status area
  // within the same key press.
  EXPECT_EQ(row(1).substr(0, 19), "<Screen Display On>");
  EXPECT_NE(row(25).find("TOLVANE"), std::string::npos);
}

TEST_F(Status, F8AsksForTheCallersReturn) {
  ASSERT_TRUE(hotkey_dispatch(pc::KEY_F8));
  EXPECT_EQ(run_end().exit_requested, 1);
  EXPECT_EQ(run_end().exit_reason, EXIT_SYSOP_RETURN);
}

// One row per toggle key: the record's flag as a pointer to member, so that one loop can serve all
// the keys, the offset of its two-character field in the image, and its mark on row 25.
struct toggle_case {
  uint16_t key;
  uint16_t door_record::*flag;
  int offset;
  const char* mark;
};

TEST_F(Status, PcboardTogglesFlipTheFlagTheImageAndTheStatusRow) {
  const toggle_case cases[] = {
      {pc::KEY_F3, &door_record::printer_on, 2, "(P)"},
      {pc::KEY_F4, &door_record::page_bell_on, 4, "(B)"},
      {pc::KEY_F7, &door_record::caller_alarm_on, 6, "(A)"},
  };
  for (const auto& c : cases) {
    pcboard_run();
    door.*c.flag = 0;
    ASSERT_TRUE(hotkey_dispatch(c.key));
    EXPECT_EQ(door.*c.flag, 1) << c.mark;
    // A set flag is stored as "-1" and a cleared one as " 0", both two characters wide, so the
    // neighbouring fields keep their offsets.
    EXPECT_EQ(std::string(reinterpret_cast<char*>(image.data()) + c.offset, 2), "-1") << c.mark;
    EXPECT_NE(row(25).find(c.mark), std::string::npos) << c.mark;
    ASSERT_TRUE(hotkey_dispatch(c.key));
    EXPECT_EQ(door.*c.flag, 0) << c.mark;
    EXPECT_EQ(std::string(reinterpret_cast<char*>(image.data()) + c.offset, 2), " 0") << c.mark;
    EXPECT_EQ(row(25).find(c.mark), std::string::npos) << c.mark;
  }
  // F7 came last and was pressed twice, so the two are compared after the alarm has been switched
  // on and off again.
  EXPECT_EQ(console_status.alarm_mute, door.caller_alarm_on);
}

TEST_F(Status, PcboardKeysAreNotHotKeysForDoorSys) {
  door_sys_run();
  for (uint16_t key : {pc::KEY_F3, pc::KEY_F4, pc::KEY_F7, pc::KEY_ALT_N, pc::KEY_ALT_X}) {
    EXPECT_FALSE(hotkey_dispatch(key)) << std::hex << key;
  }
  EXPECT_EQ(door.printer_on, 0);
  EXPECT_FALSE(hotkey_dispatch(pc::KEY_UP));
}

TEST_F(Status, SysopFlagMarkBlinksAndIsStored) {
  pcboard_run();
  status_refresh();
  ASSERT_TRUE(hotkey_dispatch(pc::KEY_ALT_N));
  // Index 73 is column 74, the single cell between the clock and the logon time.
  EXPECT_EQ(row(24)[73], 'N');
  // 0xF0 is the row's 0x70 with the blink bit 0x80 added.
  EXPECT_EQ(attr(24, 74), 0xF0);
  EXPECT_EQ(image[8], 'N');
  ASSERT_TRUE(hotkey_dispatch(pc::KEY_ALT_N));  // the second press switches it off
  EXPECT_EQ(row(24)[73], ' ');
  EXPECT_EQ(image[8], ' ');
  ASSERT_TRUE(hotkey_dispatch(pc::KEY_ALT_N));
  // With N already set, a different flag key replaces the letter instead of clearing it.
  ASSERT_TRUE(hotkey_dispatch(pc::KEY_ALT_X));
  EXPECT_EQ(row(24)[73], 'X');
  EXPECT_EQ(image[8], 'X');
}

// DOOR32.SYS has no status or keys of its own: everything as after a DORINFOx.DEF.
TEST_F(Status, Door32ShowsAndTakesTheKeysOfDorinfo) {
  const uint16_t keys[] = {pc::KEY_F3, pc::KEY_F4, pc::KEY_F7, pc::KEY_ALT_N, pc::KEY_ALT_X};
  std::string rows[2][2];
  bool taken[2][std::size(keys)];
  const drop_kind_t kinds[] = {drop_kind_t::dorinfo, drop_kind_t::door32};
  // The DORINFO pass comes first and serves as the reference for the DOOR32 one. Both set the same
  // fields and clear the three flags, so a key taken in the first pass cannot colour the second.
  for (int k = 0; k < 2; ++k) {
    door.drop_kind = kinds[k];
    door.text_drop_file = 1;
    door.local_mode = 0;
    std::strcpy(door.node_text, "4");
    std::strcpy(door.connect_speed, "38400");
    std::strcpy(door.caller_name, "John Public");
    std::strcpy(door.security_text, "50");
    door.printer_on = door.page_bell_on = door.caller_alarm_on = 0;
    status_refresh();
    // The rows are saved before any key is pressed, so they show the plain main screen.
    rows[k][0] = row(24);
    rows[k][1] = row(25);
    for (size_t i = 0; i < std::size(keys); ++i) taken[k][i] = hotkey_dispatch(keys[i]);
  }
  EXPECT_EQ(rows[1][0], rows[0][0]);
  EXPECT_EQ(rows[1][1], rows[0][1]);
  EXPECT_EQ(rows[1][1].substr(0, 16), "12/22/26  Sec=50");
  for (size_t i = 0; i < std::size(keys); ++i) EXPECT_EQ(taken[1][i], taken[0][i]) << std::hex << keys[i];
}

}  // namespace
