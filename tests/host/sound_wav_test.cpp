// The WAV recorder on its own: sample-exact timing from the event times, and a
// file that is valid after every event, before it is closed.
#include "pc/host/sound_wav.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <string>

#include "support/wav_reader.h"

using namespace pc::host;

namespace {

constexpr uint64_t MS = 1000000;

class SoundWav : public ::testing::Test {
 protected:
  void SetUp() override { path_ = ::testing::TempDir() + "sound_wav_" + std::to_string(getpid()) + ".wav"; }
  void TearDown() override {
    wav_close(0);
    unlink(path_.c_str());
  }
  std::string path_;
};

TEST_F(SoundWav, SquareWaveSamplesAtTheEventTimes) {
  ASSERT_TRUE(wav_open(path_.c_str()));
  wav_event(5 * MS, true, 1000.0);  // sample 240: 24 samples per half period
  wav_event(15 * MS, false, 1000.0);
  wav_close(20 * MS);
  const auto w = testing_pc::wav_read(path_);
  ASSERT_TRUE(w.ok);
  ASSERT_EQ(w.samples.size(), 960u);
  for (size_t i = 0; i < w.samples.size(); ++i) {
    int expect = 0;
    if (i >= 240 && i < 720) expect = ((i - 240) / 24) % 2 == 0 ? WAV_AMPLITUDE : -WAV_AMPLITUDE;
    ASSERT_EQ(w.samples[i], expect) << "sample " << i;
  }
}

TEST_F(SoundWav, FileIsValidBeforeClose) {
  ASSERT_TRUE(wav_open(path_.c_str()));
  wav_event(10 * MS, true, 500.0);
  wav_event(30 * MS, false, 500.0);
  const auto w = testing_pc::wav_read(path_);  // as a crashed door would leave it
  ASSERT_TRUE(w.ok);
  EXPECT_DOUBLE_EQ(testing_pc::wav_length_ms(w), 30.0);
  const auto seg = testing_pc::wav_segments(w);
  ASSERT_EQ(seg.size(), 1u);
  EXPECT_DOUBLE_EQ(seg[0].start_ms, 10.0);
  EXPECT_DOUBLE_EQ(seg[0].end_ms, 30.0);
  EXPECT_NEAR(seg[0].freq_hz, 500.0, 0.5);
}

}  // namespace
