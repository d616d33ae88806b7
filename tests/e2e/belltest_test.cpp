// The built belltest on a pty, as the sysop runs it: the menu, the keys that
// play and those that do not, Q in a test and at the menu, the sound in the WAV
// speaker's file, and the terminal put back on every way out.
#include <gtest/gtest.h>

#include <signal.h>
#include <termios.h>

#include <string>

#include "pty_child.h"
#include "support/tone_timeline.h"
#include "support/wav_reader.h"

namespace {

const std::string MENU =
    "\r\n\r\n\r\n\r\n\r\nPress 1-6 for page bell type, Q to exit\r\npress any key during page test to exit\r\n\r\n";

struct Belltest : testing::Test {
  void SetUp() override {
    dir = e2e::make_temp_dir();
    ASSERT_FALSE(dir.empty());
    wav = dir + "/bells.wav";
    ASSERT_TRUE(e2e::pty_start(bt, TOLVANE_BINARY_DIR "/belltest/belltest", {}, dir, {"TOLVANE_SPEAKER=wav:" + wav}));
    ASSERT_TRUE(e2e::pty_expect(bt, MENU));
    ASSERT_EQ(tcgetattr(bt.master, &raw), 0);
  }
  void TearDown() override {
    if (bt.master >= 0) e2e::pty_wait(bt, 2000);
  }
  // The terminal is back in the modes it had before the tester made it raw.
  void expect_terminal_restored() {
    EXPECT_FALSE(raw.c_lflag & ECHO) << "the tester reads keys without echo";
    ASSERT_TRUE(bt.modes_read);
    EXPECT_TRUE(bt.at_exit.c_lflag & ECHO);
    EXPECT_TRUE(bt.at_exit.c_lflag & ICANON);
  }
  size_t menus() const {
    size_t n = 0;
    for (size_t at = bt.output.find(MENU); at != std::string::npos; at = bt.output.find(MENU, at + 1)) ++n;
    return n;
  }
  std::string dir, wav;
  e2e::pty_child bt;
  termios raw{};
};

TEST_F(Belltest, KeysThatPlayNothingShowTheMenuAgainAndQEnds) {
  e2e::pty_send(bt, "8");
  ASSERT_TRUE(e2e::pty_expect(bt, MENU + MENU));
  e2e::pty_send(bt, "0");
  ASSERT_TRUE(e2e::pty_expect(bt, MENU + MENU + MENU));
  e2e::pty_send(bt, "x");
  ASSERT_TRUE(e2e::pty_expect(bt, MENU + MENU + MENU + MENU));
  e2e::pty_send(bt, "Q");
  EXPECT_EQ(e2e::pty_wait(bt), 0);
  expect_terminal_restored();
  EXPECT_EQ(bt.output.find("PAGING"), std::string::npos);
  const auto w = testing_pc::wav_read(wav);
  ASSERT_TRUE(w.ok);
  EXPECT_TRUE(testing_pc::wav_segments(w).empty());
}

TEST_F(Belltest, PatternOneSoundsUntilAKeyAndQInATestOnlyEndsTheTest) {
  e2e::pty_send(bt, "1");
  ASSERT_TRUE(e2e::pty_expect(bt, MENU + "PAGING: *  "));
  e2e::pty_send(bt, "Q");
  ASSERT_TRUE(e2e::pty_expect(bt, "PAGING: *  " + MENU));
  EXPECT_EQ(menus(), 2u);
  e2e::pty_send(bt, "q");
  EXPECT_EQ(e2e::pty_wait(bt), 0);
  const auto segments = testing_pc::wav_segments(testing_pc::wav_read(wav));
  ASSERT_GE(segments.size(), 1u);
  EXPECT_NEAR(segments[0].freq_hz, 600, 10);
  // On the host clock the tone may end late if the key came during it, but never early.
  EXPECT_GE(segments[0].end_ms - segments[0].start_ms, 499.0);
}

TEST_F(Belltest, KeySevenIsTheLowBuzz) {
  e2e::pty_send(bt, "7");
  ASSERT_TRUE(e2e::pty_expect(bt, "PAGING: *  "));
  e2e::pty_send(bt, " ");
  ASSERT_TRUE(e2e::pty_expect(bt, "PAGING: *  " + MENU));
  e2e::pty_send(bt, "q");
  EXPECT_EQ(e2e::pty_wait(bt), 0);
  const auto segments = testing_pc::wav_segments(testing_pc::wav_read(wav));
  ASSERT_GE(segments.size(), 1u);
  EXPECT_NEAR(segments[0].freq_hz, 80, 3);
}

TEST_F(Belltest, SignalDuringATestPutsEverythingBack) {
  e2e::pty_send(bt, "1");
  ASSERT_TRUE(e2e::pty_expect(bt, "PAGING: *  "));
  kill(bt.pid, SIGTERM);
  EXPECT_EQ(e2e::pty_wait(bt), 0);
  expect_terminal_restored();
  // Status 0: the tester's own way out ran (not the signal's default death), so
  // the speaker was switched off and its file finished.
  EXPECT_TRUE(testing_pc::wav_read(wav).ok);
  EXPECT_NEAR(testing_pc::wav_segments(testing_pc::wav_read(wav)).at(0).freq_hz, 600, 10);
}

}  // namespace
