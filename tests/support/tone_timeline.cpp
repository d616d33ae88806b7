// Speaker timeline checks over the WAV speaker's recording.
#include "tone_timeline.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <utility>

#include "wav_reader.h"

namespace testing_pc {

// Builds an expected sequence of tones and silences, then compares it with recorded samples.
// Silence is a piece of 0 Hz, and neighbours of equal pitch merge into one. match_timeline() walks
// the pieces in order and describes the first mismatch.
tone_timeline& tone_timeline::tone(double hz, double ms) {
  if (!pieces.empty() && pieces.back().hz == hz) {
    pieces.back().ms += ms;  // a tone set again to the same pitch sounds on
  } else {
    pieces.push_back({ms, hz});
  }
  return *this;
}

tone_timeline& tone_timeline::silence(double ms) { return tone(0, ms); }

tone_timeline& tone_timeline::repeat(int n, const tone_timeline& body) {
  for (int i = 0; i < n; ++i)
    for (const auto& p : body.pieces) tone(p.hz, p.ms);
  return *this;
}

double tone_timeline::length_ms() const {
  double t = 0;
  for (const auto& p : pieces) t += p.ms;
  return t;
}

namespace {

std::string piece_text(const tone_piece& p, double at_ms) {
  char buf[96];
  std::snprintf(buf, sizeof buf, "%s %.0f Hz for %.1f ms at %.1f ms", p.hz ? "tone" : "silence", p.hz, p.ms,
                at_ms);
  return buf;
}

}  // namespace

bool read_wav(const std::string& path, wav_samples& out) {
  wav_data w = wav_read(path);
  if (!w.ok) return false;
  out.rate = w.rate;
  out.samples = std::move(w.samples);
  return out.rate > 0;
}

double first_sound_ms(const wav_samples& w, double from_ms) {
  for (size_t i = static_cast<size_t>(std::max(0.0, from_ms) * w.rate / 1000.0); i < w.samples.size(); ++i)
    if (!w.silent(i)) return w.ms(i);
  return -1;
}

std::string match_timeline(const wav_samples& w, double start_ms, const tone_timeline& t, double tolerance_ms) {
  double at = start_ms;
  for (const auto& p : t.pieces) {
    // Both edges are trimmed: with a tolerance of 5 ms, a 100 ms piece is checked from 5 to 95 ms.
    // A piece of 10 ms or less has no window left and is skipped, though it still advances the
    // time.
    const double from = at + tolerance_ms, to = at + p.ms - tolerance_ms;
    at += p.ms;
    if (to <= from) continue;
    const auto first = static_cast<size_t>(std::ceil(from * w.rate / 1000.0));
    const auto last = static_cast<size_t>(std::floor(to * w.rate / 1000.0));
    if (last >= w.samples.size()) return piece_text(p, at - p.ms) + ": the recording ends first";
    std::vector<size_t> runs;  // lengths of whole half periods inside the window
    size_t run_start = first;
    bool whole = false;  // the current run began inside the window
    for (size_t i = first; i <= last; ++i) {
      if (w.silent(i) != (p.hz == 0)) {
        char buf[64];
        std::snprintf(buf, sizeof buf, ": %s at %.2f ms", p.hz ? "silence" : "sound", w.ms(i));
        return piece_text(p, at - p.ms) + buf;
      }
      if (p.hz && i > first && w.samples[i] != w.samples[i - 1]) {
        // The run cut off by the window's start is dropped, as its length is not a full half
        // period. The one still open at the end is never added.
        if (whole) runs.push_back(i - run_start);
        run_start = i;
        whole = true;
      }
    }
    if (p.hz && !runs.empty()) {
      std::sort(runs.begin(), runs.end());
      // The median keeps a few odd runs from skewing the pitch. At 44100 samples per second, a
      // half period of 50 samples measures 441 Hz, within the 5% allowed around 440.
      const double half = static_cast<double>(runs[runs.size() / 2]);
      const double hz = w.rate / (2.0 * half);
      if (std::fabs(hz - p.hz) > 0.05 * p.hz) {
        char buf[64];
        std::snprintf(buf, sizeof buf, ": measured %.0f Hz", hz);
        return piece_text(p, at - p.ms) + buf;
      }
    }
  }
  // An empty string means every checked piece matched.
  return "";
}

}  // namespace testing_pc
