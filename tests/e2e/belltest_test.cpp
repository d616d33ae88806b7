// The built belltest on the sysop's pty: the menu, the keys that play and those
// that do not, Q in a test and at the menu, the sound in the WAV speaker's file,
// and the terminal put back on every way out, a signal included.
#include <gtest/gtest.h>

#include <signal.h>
#include <termios.h>

#include <string>

#include "e2e_harness.h"
#include "support/wav_reader.h"

namespace {

using e2e::side;

const std::string MENU_LINE = "Press 1-6 for page bell type, Q to exit";

class Belltest : public e2e::door_test {
 protected:
  e2e::process& run() {
    e2e::options o;
    o.program = "belltest/belltest";
    wav = record_speaker(o);
    auto& p = start(o);
    EXPECT_TRUE(p.wait_for_text(side::sysop, "press any key during page test to exit"));
    return p;
  }
  size_t menus() const {
    const std::string& out = proc->bytes(side::sysop);
    size_t n = 0;
    for (size_t at = out.find(MENU_LINE); at != std::string::npos; at = out.find(MENU_LINE, at + 1)) ++n;
    return n;
  }
  // Raw and without echo while it runs; its normal modes back once it has ended.
  void expect_terminal_put_back() {
    unsigned lflag = 0;
    ASSERT_TRUE(proc->sysop_lflag(lflag));
    EXPECT_TRUE(lflag & ECHO);
    EXPECT_TRUE(lflag & ICANON);
  }
  std::string wav;
};

TEST_F(Belltest, MenuReadsKeysWithoutEcho) {
  auto& p = run();
  EXPECT_NE(p.bytes(side::sysop).find("\r\n\r\n\r\n\r\n\r\n" + MENU_LINE + "\r\npress any key during page test to exit\r\n\r\n"),
            std::string::npos);
  unsigned lflag = 0;
  ASSERT_TRUE(p.sysop_lflag(lflag));
  EXPECT_FALSE(lflag & ECHO);
}

TEST_F(Belltest, KeysThatPlayNothingShowTheMenuAgainAndQEnds) {
  auto& p = run();
  for (const char* key : {"8", "0", "x"}) {
    const size_t before = menus();
    ASSERT_TRUE(p.send_sysop(key));
    ASSERT_TRUE(p.wait_until([&] { return menus() == before + 1; }, "the menu again"));
  }
  ASSERT_TRUE(p.send_sysop("Q"));
  ASSERT_TRUE(p.wait_exit(0));
  expect_terminal_put_back();
  EXPECT_EQ(p.bytes(side::sysop).find("PAGING"), std::string::npos);
  const auto w = testing_pc::wav_read(wav);
  ASSERT_TRUE(w.ok);
  EXPECT_TRUE(testing_pc::wav_segments(w).empty());
}

TEST_F(Belltest, PatternOneSoundsUntilAKeyAndQInATestOnlyEndsIt) {
  auto& p = run();
  ASSERT_TRUE(p.send_sysop("1"));
  ASSERT_TRUE(p.wait_for_text(side::sysop, "PAGING: *  "));
  ASSERT_TRUE(p.send_sysop("Q"));
  ASSERT_TRUE(p.wait_until([&] { return menus() == 2; }, "the menu after the test"));
  EXPECT_FALSE(p.exited());
  ASSERT_TRUE(p.send_sysop("q"));
  ASSERT_TRUE(p.wait_exit(0));
  expect_terminal_put_back();
  const auto segments = testing_pc::wav_segments(testing_pc::wav_read(wav));
  ASSERT_GE(segments.size(), 1u);
  EXPECT_NEAR(segments[0].freq_hz, 600, 10);
  // A key during the tone is seen at the poll after its 500 ms wait, never before.
  EXPECT_GE(segments[0].end_ms - segments[0].start_ms, 499.0);
}

TEST_F(Belltest, KeySevenIsTheLowBuzz) {
  auto& p = run();
  ASSERT_TRUE(p.send_sysop("7"));
  ASSERT_TRUE(p.wait_for_text(side::sysop, "PAGING: *  "));
  ASSERT_TRUE(p.send_sysop(" "));
  ASSERT_TRUE(p.wait_until([&] { return menus() == 2; }, "the menu after the test"));
  ASSERT_TRUE(p.send_sysop("q"));
  ASSERT_TRUE(p.wait_exit(0));
  const auto segments = testing_pc::wav_segments(testing_pc::wav_read(wav));
  ASSERT_GE(segments.size(), 1u);
  EXPECT_NEAR(segments[0].freq_hz, 80, 3);
}

TEST_F(Belltest, SignalDuringATestPutsEverythingBack) {
  auto& p = run();
  ASSERT_TRUE(p.send_sysop("1"));
  ASSERT_TRUE(p.wait_for_text(side::sysop, "PAGING: *  "));
  kill(p.pid(), SIGTERM);
  // Status 0: the tester's own way out ran, not the signal's default death, so the
  // speaker was switched off, its file finished and the terminal put back.
  ASSERT_TRUE(p.wait_exit(0));
  expect_terminal_put_back();
  EXPECT_TRUE(testing_pc::wav_read(wav).ok);
}

}  // namespace
