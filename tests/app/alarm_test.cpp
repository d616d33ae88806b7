// The page alarm, measured from the WAV speaker on the manual clock: every bell
// pattern's timeline against its description, the cycles and their marks, and
// who may answer. Each alarm runs in a child with the door open locally (or
// with a caller on COM2); the result and the start time come back in a file.
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <string>

#include "app/alarm.h"
#include "app/config.h"
#include "app/door_printf.h"
#include "page_harness.h"
#include "pc/clock.h"
#include "pc/speaker.h"
#include "support/tone_timeline.h"

using namespace page_test;
using testing_pc::tone_timeline;

namespace {

struct alarm_run {
  page_run page;
  int result = -1;
  double start_ms = 0, end_ms = 0;
  bool sounding_after = true;   // as the alarm left it
  bool sounding_quieted = true;  // after run_page's switch-off
  testing_pc::wav_samples wav;
};

alarm_run run_alarm(int pattern, int cycles, bool no_bell, const std::vector<key_event>& keys, bool remote = false) {
  page_setup s;
  s.remote = remote;
  alarm_run a;
  a.page = run_script(s, keys, [=] {
    page_state.bell_pattern = pattern;
    page_state.page_cycles = cycles;
    page_state.no_bell = no_bell ? ACTION_BY_HOURS : ACTION_NONE;
    const double start = static_cast<double>(pc::machine_ms());
    const int result = page_alarm();
    const double end = static_cast<double>(pc::machine_ms());
    const bool sounding = pc::speaker_sounding();
    pc::bell_quiet();
    std::ofstream("alarm.result") << result << " " << start << " " << end << " " << sounding << " "
                                  << pc::speaker_sounding() << "\n";
  });
  std::ifstream f(a.page.dir + "/alarm.result");
  f >> a.result >> a.start_ms >> a.end_ms >> a.sounding_after >> a.sounding_quieted;
  EXPECT_TRUE(testing_pc::read_wav(a.page.dir + "/speaker.wav", a.wav));
  return a;
}

struct pattern_case {
  int pattern;
  tone_timeline cycle;
};
void PrintTo(const pattern_case& c, std::ostream* os) { *os << "pattern " << c.pattern; }

// One cycle of each pattern as the alarm's description gives it.
const pattern_case CASES[] = {
    {1, tone_timeline{}.tone(600, 500).silence(3000)},
    {2, tone_timeline{}.repeat(5, tone_timeline{}.tone(900, 50).tone(300, 5)).silence(2000)},
    {3, tone_timeline{}.tone(800, 300).tone(300, 200).silence(2000)},
    {4, tone_timeline{}.repeat(5, tone_timeline{}.tone(500, 250).tone(800, 250)).silence(1500)},
    {5, tone_timeline{}.tone(600, 100).tone(1200, 80).silence(2000)},
};

class AlarmPatterns : public testing::TestWithParam<pattern_case> {};

TEST_P(AlarmPatterns, TwoCyclesWithTheTimelineAndNoAnswer) {
  const pattern_case& c = GetParam();
  const alarm_run a = run_alarm(c.pattern, 2, false, {});
  EXPECT_EQ(a.result, 0);
  EXPECT_NEAR(a.end_ms - a.start_ms, 2 * c.cycle.length_ms(), 1.0);
  EXPECT_EQ(testing_pc::match_timeline(a.wav, a.start_ms, tone_timeline{}.repeat(2, c.cycle)), "");
  EXPECT_NE(a.page.final_screen().find("PAGING: *  *  "), std::string::npos);
}

INSTANTIATE_TEST_SUITE_P(Each, AlarmPatterns, testing::ValuesIn(CASES),
                         [](const auto& info) { return "pattern_" + std::to_string(info.param.pattern); });

TEST(Alarm, SilentWhileNoBellWhateverThePattern) {
  const alarm_run a = run_alarm(1, 3, true, {});
  EXPECT_EQ(a.result, 0);
  EXPECT_NEAR(a.end_ms - a.start_ms, 3 * 2000.0, 1.0);
  EXPECT_LT(testing_pc::first_sound_ms(a.wav), 0);
  EXPECT_NE(a.page.final_screen().find("PAGING: *  *  *  "), std::string::npos);
}

TEST(Alarm, OtherPatternNumbersPlayTheRandomOne) {
  for (int pattern : {6, 7, -3}) {
    SCOPED_TRACE(pattern);
    const alarm_run a = run_alarm(pattern, 1, false, {});
    EXPECT_EQ(a.result, 0);
    // One tone of 100 to 1099 Hz for under 1500 ms, then 1 s of polls.
    EXPECT_GE(a.end_ms - a.start_ms, 1000.0);
    EXPECT_LT(a.end_ms - a.start_ms, 2500.0);
  }
}

TEST(Alarm, SysopAnswersInEitherCase) {
  struct {
    const char* key;
    int result;
  } cases[] = {{"a", 1}, {"A", 1}, {"c", 0}, {"Q", 2}, {"q", 2}};
  for (const auto& c : cases) {
    const alarm_run a = run_alarm(1, 5, false, after(1000, local_keys(c.key)));
    EXPECT_EQ(a.result, c.result) << c.key;
    // Seen at the next poll: pattern 1 polls every 10 ms in its silence.
    EXPECT_NEAR(a.end_ms - a.start_ms, 1000.0, 10.0) << c.key;
  }
}

TEST(Alarm, OtherKeysAreTakenAndDropped) {
  const alarm_run a = run_alarm(1, 2, false, after(600, local_keys("xz")) + after(100, local_keys("a")));
  EXPECT_EQ(a.result, 1);
  EXPECT_NEAR(a.end_ms - a.start_ms, 700.0, 10.0);
}

TEST(Alarm, CallerCannotAnswer) {
  const alarm_run a = run_alarm(1, 1, false, after(600, remote_keys("AaQ")), true);
  EXPECT_EQ(a.result, 0);
  EXPECT_NEAR(a.end_ms - a.start_ms, 3500.0, 1.0);
}

TEST(Alarm, AnswerDuringAToneLeavesTheSpeakerToTheCaller) {
  // C, typed during the first wait, is seen at the poll at 50 ms inside the 500 Hz
  // tone; the alarm returns with the speaker as it was, and the switch-off after
  // it silences it.
  const alarm_run a = run_alarm(4, 2, false, local_keys("c"));
  EXPECT_EQ(a.result, 0);
  EXPECT_NEAR(a.end_ms - a.start_ms, 50.0, 0.5);
  EXPECT_TRUE(a.sounding_after);
  EXPECT_FALSE(a.sounding_quieted);
  EXPECT_EQ(testing_pc::match_timeline(a.wav, a.start_ms, tone_timeline{}.tone(500, 50)), "");
}

// A caller who hangs up ends the alarm, whatever the pattern is waiting in (up
// to 1.5 s in the random one): the carrier watch needs its ten misses (about
// 4.9 s), the alarm ends a piece of a wait after its verdict, silenced after.
TEST(Alarm, CallerHangingUpEndsItWithinFiveSeconds) {
  for (const int pattern : {0, 1, 2, 3, 4, 5, 6}) {
    for (const double at_ms : {300.0, 1250.0, 2100.0}) {
      const alarm_run a = run_alarm(pattern, 100, pattern == 0, after(at_ms, hang_up()), true);
      ASSERT_EQ(a.page.key_ms.size(), 1u);
      EXPECT_EQ(a.result, ALARM_HUNG_UP) << pattern << " at " << at_ms;
      EXPECT_LT(a.end_ms - a.page.key_ms[0], 5000.0) << pattern << " at " << at_ms;
      EXPECT_FALSE(a.sounding_quieted);
    }
  }
}

TEST(Alarm, PageCyclesOfOneWithPatternOne) {
  const alarm_run a = run_alarm(1, 1, false, {});
  EXPECT_EQ(a.result, 0);
  EXPECT_EQ(testing_pc::match_timeline(a.wav, a.start_ms, tone_timeline{}.tone(600, 500).silence(3000)), "");
  const std::string screen = a.page.final_screen();
  EXPECT_NE(screen.find("PAGING: *  "), std::string::npos);
  EXPECT_EQ(screen.find("PAGING: *  *"), std::string::npos);
}

}  // namespace
