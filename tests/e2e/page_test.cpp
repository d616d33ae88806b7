// The built tolvane through whole local pages on the sysop's pty, as `make run`
// shows a newcomer, with the sample REASONS.DAT and comment.ans: the screens as a
// terminal shows them, then the activity log and the speaker's WAV file.
#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

#include "e2e_harness.h"
#include "support/wav_reader.h"

namespace {

using e2e::side;

// The newline is dropped from each line. A file that cannot be opened gives an empty vector, so a
// missing log shows up as a failed size check in the tests.
std::vector<std::string> lines_of(const std::string& path) {
  std::vector<std::string> out;
  std::ifstream f(path);
  for (std::string l; std::getline(f, l);) out.push_back(l);
  return out;
}

// Binary mode keeps the bytes as they are, line ends and escape sequences included; an unreadable
// file gives an empty string.
std::string file_text(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

class LocalPage : public e2e::door_test {
 protected:
  // Writes the door's files, starts it and returns once the menu prompt is up, so a test can send
  // its first key at once. The check is EXPECT because gtest's ASSERT macros return without a
  // value and need a void function.
  e2e::process& run() {
    put("REASONS.DAT", file_text(TOLVANE_SOURCE_DIR "/examples/local/REASONS.DAT"));
    put("comment.ans", file_text(TOLVANE_SOURCE_DIR "/examples/local/comment.ans"));
    e2e::caller_info caller;
    caller.first_name = "JANE";
    caller.last_name = "DOE";
    caller.com_port = 0;
    put("DOOR.SYS", e2e::door_sys(caller));
    put("tolvane.cfg", e2e::config_file(e2e::sample_config(path("DOOR.SYS"), "activity.log")));
    e2e::options o;
    o.program = "app/tolvane";
    o.args = {"tolvane.cfg"};
    o.clock_rate = 10;
    // Has to come before start(o), which launches the door from these options; the path is kept
    // for reading the recording after the exit.
    wav = record_speaker(o);
    auto& p = start(o);
    EXPECT_TRUE(p.wait_for_text(side::sysop, "Please select the reason"));
    return p;
  }
  std::vector<std::string> log() const { return lines_of(path("activity.log")); }
  std::string wav;
};

TEST_F(LocalPage, ReasonAlarmSplitChatAndTheLog) {
  auto& p = run();
  EXPECT_TRUE(p.wait_for_text(side::sysop, "3...Technical support"));
  EXPECT_TRUE(p.wait_for_text(side::sysop, "Q...Quit back to KELDMOOR BBS"));
  // From here ASSERT guards the steps that later keys depend on, while EXPECT checks screen
  // details the script can go on without.
  ASSERT_TRUE(p.send_sysop("3"));
  ASSERT_TRUE(p.wait_for_text(side::sysop, "Please enter a single line summary explaining your page:"));
  ASSERT_TRUE(p.send_sysop("disk full\r"));
  ASSERT_TRUE(p.wait_for_text(side::sysop, "PAGING: *"));
  EXPECT_TRUE(p.wait_for_text(side::sysop, "Hey sysop, you're being paged..."));
  // Sent only after the alarm has shown its first star, since this key answers a page in progress.
  ASSERT_TRUE(p.send_sysop("a"));
  // Rows count from 0. The greeting takes row 0, so the sysop's first typed line is expected on
  // row 1, above the bar on row 11.
  ASSERT_TRUE(p.wait_for_row(side::sysop, 0, "Hello Jane, what can I do for you?"));
  EXPECT_TRUE(p.wait_for_row(side::sysop, 11, "ESC to Exit"));
  EXPECT_TRUE(p.wait_for_row(side::sysop, 11, "THE SYSOP"));
  ASSERT_TRUE(p.send_sysop("hi there"));
  ASSERT_TRUE(p.wait_for_row(side::sysop, 1, "hi there"));
  ASSERT_TRUE(p.send_escape(side::sysop));
  ASSERT_TRUE(p.wait_for_text(side::sysop, "Goodbye Jane!"));
  // The log and the WAV file are read only after the exit, when the door has finished writing
  // them.
  ASSERT_TRUE(p.wait_exit(0));

  const auto l = log();
  // Fatal, because the checks below index up to l[9].
  ASSERT_EQ(l.size(), 10u);
  EXPECT_EQ(l[0], std::string(60, '='));
  EXPECT_EQ(l[1], "Caller:  JANE DOE");
  EXPECT_EQ(l[3], "Page Screen Type: split");
  EXPECT_EQ(l[6], "Reason for Page: Technical support");
  EXPECT_EQ(l[7], "  DISK FULL");
  EXPECT_EQ(l[8], "Page Bell Status: BELL = 3");
  // rfind from position 0 tests for a prefix; the rest of the line is left unchecked.
  EXPECT_EQ(l[9].rfind("Page Ended: ", 0), 0u);
  const auto segments = testing_pc::wav_segments(testing_pc::wav_read(wav));
  ASSERT_FALSE(segments.empty());
  EXPECT_NEAR(segments[0].freq_hz, 800, 10);
}

TEST_F(LocalPage, CommentScreenFromTheSampleFile) {
  auto& p = run();
  ASSERT_TRUE(p.send_sysop("4"));  // Question about my account,COMMENT
  ASSERT_TRUE(p.wait_for_text(side::sysop, "Please enter a single line summary"));
  ASSERT_TRUE(p.send_sysop("billing\r"));
  ASSERT_TRUE(p.wait_for_text(side::sysop, "The sysop cannot come to the keyboard right now."));
  ASSERT_TRUE(p.wait_for_text(side::sysop, "Press (Enter) to continue"));
  ASSERT_TRUE(p.send_sysop("\r"));
  ASSERT_TRUE(p.wait_exit(0));
  // Ten lines as in the alarm run, but index 8 holds the comment note where that run has the bell
  // status.
  const auto l = log();
  ASSERT_EQ(l.size(), 10u);
  EXPECT_EQ(l[8], "Caller asked to leave comment due to \"REASONS\" configuration");
}

TEST_F(LocalPage, QuitAtTheMenu) {
  auto& p = run();
  ASSERT_TRUE(p.send_sysop("q"));
  ASSERT_TRUE(p.wait_exit(0));
  const auto l = log();
  // Two lines fewer than a finished page: the exit note stands at index 6, where the reason would
  // be.
  ASSERT_EQ(l.size(), 8u);
  EXPECT_EQ(l[6], "Caller exited Tolvane without paging sysop");
}

}  // namespace
