// The bell tester's patterns, measured from the WAV speaker on the manual clock:
// ten cycles of each, its own differences from the door's patterns, and a key
// ending a test at the next poll.
#include <fcntl.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>

#include "belltest/bells.h"
#include "pc/clock.h"
#include "pc/idle.h"
#include "pc/keyboard.h"
#include "pc/random.h"
#include "pc/speaker.h"
#include "support/machine_fixture.h"
#include "support/scratch_dir.h"
#include "support/tone_timeline.h"

using testing_pc::tone_timeline;

namespace {

struct key_at {
  double ms;
  uint16_t key;
  bool given;
};
key_at pending_key{0, 0, true};

bool give_key(void*) {
  if (pending_key.given || static_cast<double>(pc::clock_now_ns()) / 1e6 < pending_key.ms) return false;
  pending_key.given = pc::kbd_push(pending_key.key);
  return pending_key.given;
}

class Bells : public testing_pc::MachineTest {
 protected:
  void SetUp() override {
    MachineTest::SetUp();
    dir_ = scratch_.path();
    ASSERT_TRUE(pc::speaker_attach(pc::speaker_backend::wav, (dir_ + "/bells.wav").c_str()));
    // Standard output is the tester's screen; keep it for the test.
    std::fflush(stdout);
    saved_stdout_ = dup(1);
    const int out = open((dir_ + "/out.txt").c_str(), O_CREAT | O_TRUNC | O_WRONLY, 0600);
    dup2(out, 1);
    close(out);
    pending_key = {0, 0, true};
    pc::idle_set_test_hook(give_key, nullptr);
  }
  void TearDown() override {
    dup2(saved_stdout_, 1);
    close(saved_stdout_);
    MachineTest::TearDown();
  }

  // Plays a pattern from machine time 0 and returns what was written.
  std::string play(int pattern) {
    start_ms_ = static_cast<double>(pc::machine_ms());
    belltest::play(pattern);
    end_ms_ = static_cast<double>(pc::machine_ms());
    pc::speaker_close();
    std::ifstream f(dir_ + "/out.txt");
    std::stringstream ss;
    ss << f.rdbuf();
    return ss.str();
  }

  testing_pc::wav_samples recording() {
    testing_pc::wav_samples w;
    EXPECT_TRUE(testing_pc::read_wav(dir_ + "/bells.wav", w));
    return w;
  }

  testing_pc::scratch_dir scratch_{"belltest"};
  std::string dir_;
  int saved_stdout_ = -1;
  double start_ms_ = 0, end_ms_ = 0;
};

std::string ten_marks() {
  std::string s;
  for (int i = 0; i < 10; ++i) s += "*  ";
  return s;
}

struct pattern_case {
  int pattern;
  tone_timeline cycle;
};

// One cycle of each pattern, as the tester's description gives it.
const pattern_case CASES[] = {
    {1, tone_timeline{}.tone(600, 500).silence(3000)},
    {2, tone_timeline{}.repeat(5, tone_timeline{}.tone(900, 50).tone(300, 5)).silence(2000)},
    {3, tone_timeline{}.tone(800, 300).tone(300, 200).silence(2000)},
    // The tester's own short tones: 50 ms each, not the door's 250 ms.
    {4, tone_timeline{}.repeat(5, tone_timeline{}.tone(500, 50).tone(800, 50)).silence(1500)},
    {5, tone_timeline{}.tone(600, 100).tone(1200, 80).silence(2000)},
    // The low buzz found only here.
    {7, tone_timeline{}.repeat(10, tone_timeline{}.tone(80, 100).silence(10)).silence(1000)},
};

void PrintTo(const pattern_case& c, std::ostream* os) { *os << "pattern " << c.pattern; }

class BellPatterns : public Bells, public testing::WithParamInterface<pattern_case> {};

TEST_P(BellPatterns, TenCyclesWithTheTimeline) {
  const pattern_case& c = GetParam();
  EXPECT_EQ(play(c.pattern), ten_marks());
  EXPECT_NEAR(end_ms_ - start_ms_, 10 * c.cycle.length_ms(), 1.0);
  EXPECT_EQ(testing_pc::match_timeline(recording(), start_ms_, tone_timeline{}.repeat(10, c.cycle)), "");
}

INSTANTIATE_TEST_SUITE_P(Each, BellPatterns, testing::ValuesIn(CASES),
                         [](const auto& info) { return "pattern_" + std::to_string(info.param.pattern); });

TEST_F(Bells, RandomPatternTonesAndLengthsStayInTheirRanges) {
  pc::srand(12345);
  play(6);
  const auto w = recording();
  // Each cycle: one tone of 100..1099 Hz for less than 1000 ms, then 1000 ms of silence.
  double at = start_ms_;
  for (int cycle = 0; cycle < 10; ++cycle) {
    const double sound = testing_pc::first_sound_ms(w, at);
    if (sound < 0) break;  // a cycle may draw a length of 0 ms
    double end = sound;
    while (end < w.ms(w.samples.size() - 1) && !w.silent(static_cast<size_t>(end * w.rate / 1000.0))) end += 0.1;
    EXPECT_LT(end - sound, 1000.0);
    at = end + 999.0;
  }
  EXPECT_GE(end_ms_ - start_ms_, 10 * 1000.0);
  EXPECT_LT(end_ms_ - start_ms_, 10 * 2000.0);
}

TEST_F(Bells, KeyEndsTheTestAtTheNextPollAndIsTaken) {
  pending_key = {1250.0, 'x', false};  // in pattern 1's silence, polled every 10 ms
  const std::string out = play(1);
  EXPECT_EQ(out, "*  ");
  EXPECT_NEAR(end_ms_ - start_ms_, 1250.0, 10.0);
  EXPECT_FALSE(pc::kbd_has_key());
  EXPECT_FALSE(pc::speaker_sounding());
}

TEST_F(Bells, KeyInPatternThreesClosingSilenceWaitsForItsEnd) {
  pending_key = {1500.0, 'x', false};  // 1 s into the 2 s wait without polls
  const std::string out = play(3);
  // The next poll is in the second cycle, right after its first tone starts.
  EXPECT_EQ(out, "*  *  ");
  EXPECT_NEAR(end_ms_ - start_ms_, 2500.0, 0.5);
  EXPECT_FALSE(pc::speaker_sounding());
}

TEST_F(Bells, KeyDuringAToneSilencesIt) {
  pending_key = {20.0, 'q', false};  // pattern 4 polls every 10 ms while it sounds
  play(4);
  EXPECT_FALSE(pc::speaker_sounding());
  EXPECT_NEAR(end_ms_ - start_ms_, 20.0, 10.0);
}

}  // namespace
