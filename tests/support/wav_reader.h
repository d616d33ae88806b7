// Reads a mono PCM WAV (8-bit unsigned or 16-bit signed) and cuts it into
// segments of sound: where a square wave plays, from when to when, at what
// frequency. A change of frequency without a pause starts a new segment. Used by
// the speaker tests and by the tests that check bell patterns from the WAV file.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

namespace testing_pc {

struct wav_data {
  bool ok = false;
  uint32_t rate = 0;
  std::vector<int> samples;  // centred: 0 is silence
};

struct wav_segment {
  double start_ms;
  double end_ms;
  double freq_hz;  // from the half-period lengths between zero crossings
};

wav_data wav_read(const std::string& path);
double wav_length_ms(const wav_data& w);
std::vector<wav_segment> wav_segments(const wav_data& w);

}  // namespace testing_pc
