// The ALSA player on ALSA's "null" device (CI machines have no sound card): a
// tone is written by the thread, stopped, and the device closes cleanly.
#include "pc/host/sound_alsa.h"

#include <gtest/gtest.h>

using namespace pc::host;

namespace {

TEST(SoundAlsa, ToneOnTheNullDevice) {
  ASSERT_TRUE(alsa_open("null"));
  alsa_set_tone(true, 600.0);
  EXPECT_TRUE(alsa_wait_played(2400, 5000));  // 50 ms of tone handed to the device
  alsa_set_tone(false, 600.0);
  alsa_beep(50, 880.0);
  EXPECT_EQ(alsa_write_errors(), 0u);
  alsa_close();
  EXPECT_FALSE(alsa_is_open());
}

TEST(SoundAlsa, MissingDeviceIsRefused) {
  EXPECT_FALSE(alsa_open("tolvane_no_such_pcm"));
  EXPECT_FALSE(alsa_is_open());
}

}  // namespace
