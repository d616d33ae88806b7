// The built tolvane through whole local pages on a pty, as `make run` shows a
// newcomer: the sysop's terminal is a real terminal emulator (libvterm), the
// activity log and the speaker's WAV file are read back afterwards.
#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

#include "pty_child.h"
#include "support/wav_reader.h"
#include "terminal_screen.h"

namespace {

std::vector<std::string> lines_of(const std::string& path) {
  std::vector<std::string> out;
  std::ifstream f(path);
  for (std::string l; std::getline(f, l);) out.push_back(l);
  return out;
}

void copy_file(const std::string& from, const std::string& to) {
  std::ifstream in(from, std::ios::binary);
  std::ofstream(to, std::ios::binary) << in.rdbuf();
}

struct LocalPage : testing::Test {
  void SetUp() override {
    dir = e2e::make_temp_dir();
    ASSERT_FALSE(dir.empty());
    copy_file(TOLVANE_SOURCE_DIR "/examples/local/REASONS.DAT", dir + "/REASONS.DAT");
    copy_file(TOLVANE_SOURCE_DIR "/examples/local/comment.ans", dir + "/comment.ans");
    std::ofstream cfg(dir + "/tolvane.cfg");
    for (const char* l : {"DOOR.SYS", "Harbour Light BBS", "Sam Sysop", "", "activity.log", "1", "SPLIT", "BELL,1",
                          "NOBELL", "", "", "", "", "Hello *USER*, the sysop is here!", "Bye for now!", ""})
      cfg << l << "\r\n";
    std::ofstream drop(dir + "/DOOR.SYS");
    std::vector<std::string> d(52, "");
    d[0] = "COM0:";
    d[1] = "0";
    d[2] = "Y";
    d[3] = "1";
    d[9] = "JANE DOE";
    d[14] = "20";
    d[18] = "60";
    d[19] = "GR";
    d[20] = "23";
    d[38] = "Y";
    for (const auto& l : d) drop << l << "\r\n";
  }

  void start() {
    ASSERT_TRUE(e2e::pty_start(page, TOLVANE_BINARY_DIR "/app/tolvane", {"tolvane.cfg"}, dir,
                               {"TOLVANE_SPEAKER=wav:" + dir + "/speaker.wav", "TOLVANE_CLOCK_RATE=10"}));
  }

  // Waits until the terminal shows text somewhere.
  bool shows(const std::string& text, int timeout_ms = 20000) {
    for (int waited = 0; waited < timeout_ms; waited += 50) {
      e2e::pty_read(page, 50);
      screen.feed(page.output.substr(fed));
      fed = page.output.size();
      if (screen.text().find(text) != std::string::npos) return true;
    }
    return false;
  }

  std::string dir;
  e2e::pty_child page;
  e2e::terminal_screen screen;
  size_t fed = 0;
};

TEST_F(LocalPage, ReasonAlarmSplitChatAndTheLog) {
  start();
  ASSERT_TRUE(shows("Please select the reason for this page:")) << screen.text();
  EXPECT_TRUE(shows("3...Technical support"));
  EXPECT_TRUE(shows("Q...Quit back to Harbour Light BBS"));
  e2e::pty_send(page, "3");
  ASSERT_TRUE(shows("Please enter a single line summary explaining your page:")) << screen.text();
  e2e::pty_send(page, "disk full\r");
  ASSERT_TRUE(shows("PAGING: *")) << screen.text();
  EXPECT_TRUE(shows("Hey sysop, you're being paged..."));
  e2e::pty_send(page, "a");
  ASSERT_TRUE(shows("Hello Jane, the sysop is here!")) << screen.text();
  EXPECT_TRUE(shows("ESC to Exit"));
  EXPECT_TRUE(shows("Sam Sysop"));
  e2e::pty_send(page, "hi there");
  ASSERT_TRUE(shows("hi there")) << screen.text();
  EXPECT_NE(screen.row(2).find("hi there"), std::string::npos) << screen.text();
  e2e::pty_send(page, "\x1b");
  ASSERT_TRUE(shows("Bye for now!")) << screen.text();
  EXPECT_EQ(e2e::pty_wait(page), 0);

  const auto log = lines_of(dir + "/activity.log");
  ASSERT_EQ(log.size(), 10u);
  EXPECT_EQ(log[0], std::string(60, '='));
  EXPECT_EQ(log[1], "Caller:  JANE DOE");
  EXPECT_EQ(log[3], "Page Screen Type: split");
  EXPECT_EQ(log[6], "Reason for Page: Technical support");
  EXPECT_EQ(log[7], "  DISK FULL");
  EXPECT_EQ(log[8], "Page Bell Status: BELL = 3");
  EXPECT_EQ(log[9].rfind("Page Ended: ", 0), 0u);
  const auto segments = testing_pc::wav_segments(testing_pc::wav_read(dir + "/speaker.wav"));
  ASSERT_FALSE(segments.empty());
  EXPECT_NEAR(segments[0].freq_hz, 800, 10);
}

TEST_F(LocalPage, CommentScreenFromTheSampleFile) {
  start();
  ASSERT_TRUE(shows("Please select the reason for this page:")) << screen.text();
  e2e::pty_send(page, "4");  // Question about my account,COMMENT
  ASSERT_TRUE(shows("Please enter a single line summary")) << screen.text();
  e2e::pty_send(page, "billing\r");
  ASSERT_TRUE(shows("The sysop cannot come to the keyboard right now.")) << screen.text();
  ASSERT_TRUE(shows("Press (Enter) to continue")) << screen.text();
  e2e::pty_send(page, "\r");
  EXPECT_EQ(e2e::pty_wait(page), 0);
  const auto log = lines_of(dir + "/activity.log");
  ASSERT_EQ(log.size(), 10u);
  EXPECT_EQ(log[8], "Caller asked to leave comment due to \"REASONS\" configuration");
}

TEST_F(LocalPage, QuitAtTheMenu) {
  start();
  ASSERT_TRUE(shows("Please select the reason for this page:")) << screen.text();
  e2e::pty_send(page, "q");
  EXPECT_EQ(e2e::pty_wait(page), 0);
  const auto log = lines_of(dir + "/activity.log");
  ASSERT_EQ(log.size(), 8u);
  EXPECT_EQ(log[6], "Caller exited Tolvane without paging sysop");
}

}  // namespace
