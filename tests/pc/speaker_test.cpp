// The PC speaker: PIT channel 2 and port 61h as the door drives them, and the
// tone timeline the WAV backend records by the machine clock.
#include "pc/speaker.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <string>

#include "pc/clock.h"
#include "pc/idle.h"
#include "pc/ports.h"
#include "support/machine_fixture.h"
#include "support/wav_reader.h"

using namespace pc;
using testing_pc::wav_read;
using testing_pc::wav_segments;

namespace {

// The door divides 1193181; the PIT runs at 1193182. Both give the tone within 0.01 %.
constexpr uint32_t DOOR_CLOCK = 1193181;

void program_tone(unsigned hz) {
  const uint16_t divisor = static_cast<uint16_t>(DOOR_CLOCK / hz);
  outportb(PIT_CONTROL, 0xB6);
  outportb(PIT_CH2, divisor & 0xFF);
  outportb(PIT_CH2, divisor >> 8);
}
void speaker_on() { outportb(PORT_B, inportb(PORT_B) | 3); }
void speaker_off() { outportb(PORT_B, inportb(PORT_B) & ~3); }

class Speaker : public testing_pc::MachineTest {
 protected:
  void SetUp() override {
    MachineTest::SetUp();
    path_ = ::testing::TempDir() + "speaker_" + std::to_string(getpid()) + ".wav";
  }
  void TearDown() override {
    speaker_close();
    unlink(path_.c_str());
    MachineTest::TearDown();
  }
  double now_ms() { return static_cast<double>(clock_now_ns()) / 1e6; }
  std::string path_;
};

TEST_F(Speaker, WavRecordsTheToneTimelineByTheMachineClock) {
  ASSERT_TRUE(speaker_attach(speaker_backend::wav, path_.c_str()));
  clock_advance_ms(37);
  const double t0 = now_ms();
  program_tone(600);
  speaker_on();
  clock_advance_ms(500);
  speaker_off();
  clock_advance_ms(300);
  program_tone(900);
  speaker_on();
  clock_advance_ms(50);
  speaker_off();
  clock_advance_ms(100);
  speaker_close();

  const auto wav = wav_read(path_);
  ASSERT_TRUE(wav.ok);
  EXPECT_EQ(wav.rate, 48000u);
  EXPECT_NEAR(testing_pc::wav_length_ms(wav), t0 + 950, 1);
  const auto seg = wav_segments(wav);
  ASSERT_EQ(seg.size(), 2u);
  EXPECT_NEAR(seg[0].start_ms, t0, 1);
  EXPECT_NEAR(seg[0].end_ms, t0 + 500, 1);
  EXPECT_NEAR(seg[0].freq_hz, 600, 6);
  EXPECT_NEAR(seg[1].start_ms, t0 + 800, 1);
  EXPECT_NEAR(seg[1].end_ms, t0 + 850, 1);
  EXPECT_NEAR(seg[1].freq_hz, 900, 9);
}

// Pattern 3's repeated writes of one tone are one tone; a change without a pause
// (pattern 2's 900 to 300) starts the next one right there.
TEST_F(Speaker, RepeatedAndChangedTonesWithoutPause) {
  ASSERT_TRUE(speaker_attach(speaker_backend::wav, path_.c_str()));
  const double t0 = now_ms();
  for (int i = 0; i < 30; ++i) {
    program_tone(800);
    speaker_on();
    clock_advance_ms(10);
  }
  for (int i = 0; i < 5; ++i) {
    program_tone(900);
    clock_advance_ms(50);
    program_tone(300);
    clock_advance_ms(5);
  }
  speaker_off();
  speaker_close();

  const auto seg = wav_segments(wav_read(path_));
  ASSERT_EQ(seg.size(), 11u);
  EXPECT_NEAR(seg[0].start_ms, t0, 1);
  EXPECT_NEAR(seg[0].end_ms, t0 + 300, 1);
  EXPECT_NEAR(seg[0].freq_hz, 800, 8);
  for (int i = 0; i < 5; ++i) {
    const double at = t0 + 300 + 55 * i;
    EXPECT_NEAR(seg[1 + 2 * i].start_ms, at, 1) << i;
    EXPECT_NEAR(seg[1 + 2 * i].freq_hz, 900, 9) << i;
    EXPECT_NEAR(seg[2 + 2 * i].start_ms, at + 50, 1) << i;
    EXPECT_NEAR(seg[2 + 2 * i].end_ms, at + 55, 1) << i;
  }
  // 5 ms of 300 Hz is one and a half periods: too short for a 1 % frequency.
  EXPECT_NEAR(seg[2].freq_hz, 300, 15);
}

TEST_F(Speaker, PortBReadsBackWhatWasWritten) {
  struct row {
    uint8_t value;
    bool sounding;
  };
  for (const row r : {row{0x00, false}, row{0x01, false}, row{0x02, false}, row{0x03, true},
                      row{0xFC, false}, row{0x4F, true}, row{0xB2, false}, row{0xFF, true}}) {
    outportb(PORT_B, r.value);
    EXPECT_EQ(inportb(PORT_B), r.value);
    EXPECT_EQ(speaker_sounding(), r.sounding) << std::hex << int(r.value);
  }
  program_tone(600);
  EXPECT_FALSE(machine_work_pending());  // register writes are not work for the idle rule
}

TEST_F(Speaker, ChannelTwoCountLoading) {
  // Low then high: the tone changes only once both bytes are in.
  program_tone(1000);
  const double f1000 = speaker_frequency();
  EXPECT_NEAR(f1000, 1000, 1);
  outportb(PIT_CONTROL, 0xB6);
  outportb(PIT_CH2, 0x00);
  EXPECT_EQ(speaker_frequency(), f1000);
  // A control word for channel 0 in between does not disturb channel 2's byte order.
  outportb(PIT_CONTROL, 0x36);
  outportb(PIT_CH2, 0x00);  // divisor 0 stands for 65536
  EXPECT_NEAR(speaker_frequency(), PIT_HZ / 65536.0, 1e-9);
  // LSB-only access (control word 96h) loads one byte at a time.
  program_tone(1000);
  outportb(PIT_CONTROL, 0x96);
  outportb(PIT_CH2, 0x10);
  EXPECT_NEAR(speaker_frequency(), PIT_HZ / static_cast<double>(((DOOR_CLOCK / 1000) & 0xFF00) | 0x10), 1e-9);
}

TEST_F(Speaker, BiosBellLeavesTheSpeakerStateAlone) {
  ASSERT_TRUE(speaker_attach(speaker_backend::wav, path_.c_str()));
  program_tone(440);
  outportb(PORT_B, 0x4C);
  const double t0 = now_ms();
  speaker_bell();
  EXPECT_EQ(inportb(PORT_B), 0x4C);
  EXPECT_NEAR(speaker_frequency(), 440, 1);
  EXPECT_FALSE(speaker_sounding());
  clock_advance_ms(500);
  speaker_close();
  const auto seg = wav_segments(wav_read(path_));
  ASSERT_EQ(seg.size(), 1u);  // a short beep, and nothing of the programmed 440 Hz
  EXPECT_NEAR(seg[0].start_ms, t0, 1);
  EXPECT_LT(seg[0].end_ms - seg[0].start_ms, 250);
  EXPECT_GT(seg[0].freq_hz, 500);
}

TEST_F(Speaker, AutoFallsBackToTheBellWithoutAnAlsaDevice) {
  ASSERT_TRUE(speaker_attach(speaker_backend::auto_pick, "tolvane_no_such_pcm"));
  EXPECT_EQ(speaker_active_backend(), speaker_backend::bell);
  EXPECT_FALSE(speaker_attach(speaker_backend::alsa, "tolvane_no_such_pcm"));
  EXPECT_EQ(speaker_active_backend(), speaker_backend::none);
  EXPECT_FALSE(speaker_attach(speaker_backend::wav, "/nonexistent-dir/x.wav"));
}

TEST_F(Speaker, AlsaBackendOnTheNullDevice) {
  ASSERT_TRUE(speaker_attach(speaker_backend::auto_pick, "null"));
  EXPECT_EQ(speaker_active_backend(), speaker_backend::alsa);
  program_tone(600);
  speaker_on();
  clock_advance_ms(20);
  speaker_off();
  speaker_bell();
  speaker_close();
  EXPECT_EQ(speaker_active_backend(), speaker_backend::none);
}

TEST_F(Speaker, ShutdownFinishesTheWavFile) {
  ASSERT_TRUE(speaker_attach(speaker_backend::wav, path_.c_str()));
  program_tone(600);
  speaker_on();
  clock_advance_ms(100);
  const double end = now_ms();
  machine_shutdown();  // the tone was still on: it lasts until the machine stops
  const auto wav = wav_read(path_);
  ASSERT_TRUE(wav.ok);
  EXPECT_NEAR(testing_pc::wav_length_ms(wav), end, 1);
  const auto seg = wav_segments(wav);
  ASSERT_EQ(seg.size(), 1u);
  EXPECT_NEAR(seg[0].end_ms, end, 1);
  machine_boot(testing_pc::test_machine());
}

}  // namespace
