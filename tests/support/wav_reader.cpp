// WAV reader and tone measurer for tests. Sound is any non-zero sample; a tone is
// a run of half periods (samples of one sign) of about the same length. The last
// half period of a tone may be cut short where the tone stops or changes.
#include "support/wav_reader.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>

namespace testing_pc {
namespace {

uint32_t le(const uint8_t* p, int n) {
  uint32_t v = 0;
  for (int i = n - 1; i >= 0; --i) v = (v << 8) | p[i];
  return v;
}

struct half_period {
  size_t start;
  size_t length;
};

bool similar(double len, double ref) { return std::fabs(len - ref) <= 1.5 + ref * 0.03; }

struct group {
  size_t start = 0;
  size_t end = 0;
  double full_sum = 0;  // lengths of the half periods that were not cut short
  int full_count = 0;
};

void close_group(const group& g, uint32_t rate, std::vector<wav_segment>& out) {
  if (g.end <= g.start) return;
  const double mean = g.full_count ? g.full_sum / g.full_count : static_cast<double>(g.end - g.start);
  out.push_back({1000.0 * static_cast<double>(g.start) / rate, 1000.0 * static_cast<double>(g.end) / rate,
                 rate / (2.0 * mean)});
}

// One stretch of sound (no silent sample inside) into segments of one frequency.
void split_sound(const std::vector<int>& s, size_t from, size_t to, uint32_t rate, std::vector<wav_segment>& out) {
  std::vector<half_period> hp;
  for (size_t i = from; i < to;) {
    size_t j = i;
    while (j < to && (s[j] > 0) == (s[i] > 0)) ++j;
    hp.push_back({i, j - i});
    i = j;
  }
  group g;
  bool open = false;
  for (size_t k = 0; k < hp.size(); ++k) {
    const double len = static_cast<double>(hp[k].length);
    if (!open) {
      g = group{hp[k].start, hp[k].start + hp[k].length, len, 1};
      open = true;
      continue;
    }
    const double ref = g.full_sum / g.full_count;
    if (similar(len, ref)) {
      g.end = hp[k].start + hp[k].length;
      g.full_sum += len;
      ++g.full_count;
    } else if (len < ref) {
      // Cut short: the tone stopped or changed inside this half period.
      g.end = hp[k].start + hp[k].length;
      close_group(g, rate, out);
      open = false;
    } else {
      close_group(g, rate, out);
      g = group{hp[k].start, hp[k].start + hp[k].length, len, 1};
    }
  }
  if (open) close_group(g, rate, out);
}

}  // namespace

wav_data wav_read(const std::string& path) {
  wav_data w;
  FILE* f = std::fopen(path.c_str(), "rb");
  if (!f) return w;
  std::vector<uint8_t> b;
  uint8_t buf[65536];
  size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) b.insert(b.end(), buf, buf + n);
  std::fclose(f);
  if (b.size() < 12 || std::memcmp(b.data(), "RIFF", 4) || std::memcmp(b.data() + 8, "WAVE", 4)) return w;
  int bits = 0, channels = 0;
  for (size_t p = 12; p + 8 <= b.size();) {
    const uint32_t size = le(&b[p + 4], 4);
    const size_t body = p + 8;
    if (!std::memcmp(&b[p], "fmt ", 4) && body + 16 <= b.size()) {
      channels = static_cast<int>(le(&b[body + 2], 2));
      w.rate = le(&b[body + 4], 4);
      bits = static_cast<int>(le(&b[body + 14], 2));
    } else if (!std::memcmp(&b[p], "data", 4)) {
      if (channels != 1 || (bits != 8 && bits != 16)) return w;
      const size_t end = std::min(b.size(), body + size);
      for (size_t i = body; i + (bits / 8) <= end; i += bits / 8) {
        w.samples.push_back(bits == 8 ? static_cast<int>(b[i]) - 128
                                      : static_cast<int16_t>(static_cast<uint16_t>(le(&b[i], 2))));
      }
      w.ok = w.rate > 0;
      return w;
    }
    p = body + size + (size & 1);
  }
  return w;
}

double wav_length_ms(const wav_data& w) {
  return w.rate ? 1000.0 * static_cast<double>(w.samples.size()) / w.rate : 0;
}

std::vector<wav_segment> wav_segments(const wav_data& w) {
  std::vector<wav_segment> out;
  const auto& s = w.samples;
  for (size_t i = 0; i < s.size();) {
    if (s[i] == 0) {
      ++i;
      continue;
    }
    size_t j = i;
    while (j < s.size() && s[j] != 0) ++j;
    split_sound(s, i, j, w.rate, out);
    i = j;
  }
  return out;
}

}  // namespace testing_pc
