// Checks a recorded speaker timeline (the WAV speaker's file) against the one a
// test expects: pieces of tone or silence with their lengths in ms, written by
// the test from the pattern's description, not from the code that plays it.
//
// A piece matches when its interior (1 ms in from each end) is all silence, or
// all tone with the piece's frequency (median half period, within 5 %). So every
// start and stop of the speaker lies within 1 ms of the expected time.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

namespace testing_pc {

struct tone_piece {
  double ms;
  double hz;  // 0: silence
};

struct tone_timeline {
  std::vector<tone_piece> pieces;
  tone_timeline& tone(double hz, double ms);
  tone_timeline& silence(double ms);
  tone_timeline& repeat(int n, const tone_timeline& body);
  double length_ms() const;
};

// The WAV speaker's recording (read by wav_reader), with sample helpers.
struct wav_samples {
  uint32_t rate = 0;
  std::vector<int> samples;  // centred: 0 is silence
  bool silent(size_t i) const { return samples[i] == 0; }
  double ms(size_t i) const { return 1000.0 * static_cast<double>(i) / rate; }
};

bool read_wav(const std::string& path, wav_samples& out);

// The first sample that is not silence at or after from_ms, in ms; -1 for none.
double first_sound_ms(const wav_samples& w, double from_ms = 0);

// Empty when the recording from start_ms on matches t; else what differs.
// tolerance_ms widens the edges (end-to-end runs on the host clock need more).
std::string match_timeline(const wav_samples& w, double start_ms, const tone_timeline& t,
                           double tolerance_ms = 1.0);

}  // namespace testing_pc
