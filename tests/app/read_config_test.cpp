// read_config on real files: line ends, over-long and binary lines, short files.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <string>

#include "app/config.h"
#include "support/machine_fixture.h"
#include "support/scratch_dir.h"

namespace {

class ReadConfig : public testing_pc::MachineTest {
 protected:
  testing_pc::scratch_dir dir;
};

TEST_F(ReadConfig, LineEndsAndLongLines) {
  const std::string l127(127, 'a');
  const std::string l300 = std::string(127, 'b') + std::string(127, 'c') + "dd";
  // CR LF and LF mixed; a line of exactly 127 characters is one line; a longer one
  // is cut and its rest becomes the following lines.
  dir.put("T.CFG", "DOOR.SYS\r\nBBS\n" + l127 + "\r\n" + l300 + "\nsix\r\n" + "7\n8\n9\n10\n11\n12\n13\n14\n15\n16");
  read_config((dir / "T.CFG").c_str());
  EXPECT_STREQ(page_state.line[1], "DOOR.SYS");
  EXPECT_STREQ(page_state.line[2], "BBS");
  EXPECT_EQ(std::string(page_state.line[3]), l127);
  EXPECT_EQ(std::string(page_state.line[4]), std::string(127, 'b'));
  EXPECT_EQ(std::string(page_state.line[5]), std::string(127, 'c'));
  EXPECT_STREQ(page_state.line[6], "dd");
  EXPECT_STREQ(page_state.line[7], "six");
  EXPECT_STREQ(page_state.line[16], "15");  // the two extra lines pushed the rest down
}

TEST_F(ReadConfig, ShortAndBinaryFiles) {
  std::string junk;
  for (int i = 0; i < 3000; ++i) junk += static_cast<char>((i * 37) & 0xFF);
  dir.put("B.CFG", junk);
  read_config((dir / "B.CFG").c_str());
  for (int n = 1; n <= CONFIG_LINES; ++n) EXPECT_LT(std::strlen(page_state.line[n]), 128u);

  dir.put("S.CFG", "one\r\ntwo\r\nthree");
  testing::internal::CaptureStdout();
  read_config((dir / "S.CFG").c_str());
  const std::string out = testing::internal::GetCapturedStdout();
  EXPECT_STREQ(page_state.line[3], "three");  // a last line without a line end counts
  EXPECT_STREQ(page_state.line[4], "");
  EXPECT_EQ(out, dir / "S.CFG" + " ended after only 3 line...It should have 16\n");  // once, by its name
}

TEST_F(ReadConfig, ADirectoryInPlaceOfTheFileStops) {
  std::filesystem::create_directories(dir / "D.CFG");
  const std::string path = dir / "D.CFG";
  EXPECT_EXIT(read_config(path.c_str()), testing::ExitedWithCode(1), "");
}

}  // namespace
