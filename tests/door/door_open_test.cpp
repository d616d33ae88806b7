// door_open: the drop-file kind from the name, the files as a BBS leaves them (any
// case on disk), local mode, and the start-up codes of a bad drop file.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "door/console/console.h"
#include "door/serial/serial.h"
#include "door/startup/door.h"
#include "pc/video.h"
#include "support/machine_fixture.h"
#include "support/scratch_dir.h"

namespace {

class DoorOpen : public testing_pc::MachineTest {
 protected:
  void TearDown() override {
    if (vectors_hooked) door_close();
    MachineTest::TearDown();
  }
  int open(const std::string& path, const char* second = "") {
    std::strncpy(drop, path.c_str(), sizeof drop - 1);
    std::strncpy(line16, second, sizeof line16 - 1);
    return door_open(drop, line16);
  }
  char drop[256] = {};
  char line16[128] = {};
  testing_pc::scratch_dir dir;
};

TEST_F(DoorOpen, KindFromTheUpperCasedPath) {
  struct row {
    const char* path;
    drop_kind_t kind;
    const char* node;
  };
  const row rows[] = {
      {"C:\\PCBOARD\\DOOR.SYS", drop_kind_t::pcboard, "   "},
      {"/nowhere/callinfo.bbs", drop_kind_t::callinfo, "   "},
      {"c:\\bbs\\dorinfo2.def", drop_kind_t::dorinfo, "2"},
      {"/nowhere/DORINFO.DEF", drop_kind_t::dorinfo, "."},
      {"/nowhere/door.sys", drop_kind_t::door_sys, "   "},
      {"/nowhere/Generic.Sys", drop_kind_t::generic, "   "},
  };
  for (const auto& r : rows) {
    EXPECT_EQ(open(r.path), START_NO_DROP_FILE) << r.path;
    EXPECT_EQ(door.drop_kind, r.kind) << r.path;
    EXPECT_STREQ(door.node_text, r.node) << r.path;
  }
  EXPECT_EQ(open("c:\\bbs\\dorinfo2.def"), START_NO_DROP_FILE);
  EXPECT_STREQ(drop, "C:\\BBS\\DORINFO2.DEF");  // upper-cased in place
}

TEST_F(DoorOpen, UnknownNameFailsWithoutAFile) {
  dir.put("USERS.DAT", "x");
  EXPECT_EQ(open(dir / "USERS.DAT"), START_UNKNOWN_KIND);
  EXPECT_EQ(open(""), START_UNKNOWN_KIND);
}

TEST_F(DoorOpen, BadDropFiles) {
  dir.put("empty/DOOR.SYS", "");
  std::filesystem::create_directories(dir / "dir/DOOR.SYS");
  EXPECT_EQ(open(dir / "empty/DOOR.SYS"), START_READ_ERROR);
  EXPECT_EQ(open(dir / "missing/DOOR.SYS"), START_NO_DROP_FILE);
  const int r = open(dir / "dir/DOOR.SYS");
  EXPECT_TRUE(r == START_NO_DROP_FILE || r == START_READ_ERROR) << r;
  EXPECT_EQ(vectors_hooked, 0);
  // Nothing was drawn.
  for (int row = 0; row < 25; ++row) EXPECT_EQ(pc::video_row_text(row), std::string(80, ' '));
}

TEST_F(DoorOpen, LowerCaseFileOfALinuxBbsOpens) {
  const std::string bytes = testing_pc::file_bytes(std::string(TOLVANE_SOURCE_DIR) + "/examples/DOOR.SYS");
  dir.put("Node1/door.sys", bytes);
  ASSERT_EQ(open(dir / "Node1/door.sys"), START_OK);
  EXPECT_EQ(door.drop_kind, drop_kind_t::door_sys);
  EXPECT_STREQ(door.caller_name, "JOHN Q PUBLIC");
  EXPECT_EQ(door.com_port, 1);
  EXPECT_EQ(door.local_mode, 0);
  EXPECT_EQ(door.text_drop_file, 1);
  EXPECT_EQ(std::strlen(door.logon_time), 5u);
  EXPECT_STREQ(door.clock_time, door.start_time);
  EXPECT_EQ(std::strlen(door.start_date), 8u);
  EXPECT_EQ(screen_attribute, 7);
  EXPECT_EQ(input_buffer[0], '\0');
}

TEST_F(DoorOpen, DrivePathOfADosBbs) {
  dir.put("bbs/node1/DORINFO1.DEF",
          testing_pc::file_bytes(std::string(TOLVANE_SOURCE_DIR) + "/examples/DORINFO1.DEF"));
  setenv("TOLVANE_DRIVE_C", dir.path().c_str(), 1);
  const int r = open("c:\\bbs\\node1\\dorinfo1.def");
  unsetenv("TOLVANE_DRIVE_C");
  ASSERT_EQ(r, START_OK);
  EXPECT_STREQ(door.node_text, "1");
  EXPECT_STREQ(door.caller_name, "JOHN PUBLIC");
  EXPECT_STREQ(door.connect_speed, "2400 ");
}

TEST_F(DoorOpen, LocalSpeedRunsLocally) {
  const std::string bytes = testing_pc::file_bytes(std::string(TOLVANE_SOURCE_DIR) + "/examples/local/DOOR.SYS");
  dir.put("DOOR.SYS", bytes);
  // An override in line 16 is not even looked at for a local run.
  ASSERT_EQ(open(dir / "DOOR.SYS", "PORT:3E8"), START_OK);
  EXPECT_EQ(door.local_mode, 1);
  EXPECT_STREQ(door.connect_speed, "Local");
}

TEST_F(DoorOpen, GenericWithAPortIsNotLocal) {
  dir.put("GENERIC.SYS", "X\r\nCOM1:\r\n30\r\n");
  ASSERT_EQ(open(dir / "GENERIC.SYS"), START_OK);
  EXPECT_EQ(door.local_mode, 0);
  EXPECT_STREQ(door.node_text, "   ");
  EXPECT_EQ(door.page_length, 23);
  EXPECT_EQ(door.minutes_left, 30);
}

}  // namespace
