// WAV recorder of the speaker timeline. Owns one open file and the generator
// state (current tone, phase, samples written). Called from the machine thread
// only (pc/speaker.cpp); never reads the clock itself, so the manual clock of the
// tests drives it sample-exactly.
#include "pc/host/sound_wav.h"

#include <cstdio>
#include <cstring>

namespace pc::host {
namespace {

constexpr long HEADER_BYTES = 44;
constexpr size_t CHUNK = 4096;

struct wav_state {
  FILE* file;
  uint64_t samples;   // samples written so far: sample n is at n / WAV_RATE s
  bool sounding;
  double freq;
  uint64_t tone_from;  // sample at which the current tone began
  bool tone_low_first; // it began with a low half period
  bool last_high;      // sign of the last tone sample
  uint64_t beep_from;  // sample range of a BEL tone laid over silence
  uint64_t beep_to;
  double beep_freq;
};
wav_state ws;

void put_le(uint8_t* p, uint32_t v, int bytes) {
  for (int i = 0; i < bytes; ++i) p[i] = static_cast<uint8_t>(v >> (8 * i));
}

// RIFF/WAVE header for mono 8-bit PCM, sizes from the samples written so far.
void write_header() {
  uint8_t h[HEADER_BYTES];
  const uint32_t data = static_cast<uint32_t>(ws.samples);
  std::memcpy(h, "RIFF", 4);
  put_le(h + 4, 36 + data, 4);
  std::memcpy(h + 8, "WAVEfmt ", 8);
  put_le(h + 16, 16, 4);          // fmt chunk size
  put_le(h + 20, 1, 2);           // PCM
  put_le(h + 22, 1, 2);           // mono
  put_le(h + 24, WAV_RATE, 4);
  put_le(h + 28, WAV_RATE, 4);    // byte rate
  put_le(h + 32, 1, 2);           // block align
  put_le(h + 34, 8, 2);           // bits per sample
  std::memcpy(h + 36, "data", 4);
  put_le(h + 40, data, 4);
  std::fseek(ws.file, 0, SEEK_SET);
  std::fwrite(h, 1, sizeof h, ws.file);
  std::fseek(ws.file, 0, SEEK_END);
}

// Sample s of a square wave that began at sample `from`: the half period is
// counted from the start (not accumulated), so long tones do not drift.
uint8_t square(uint64_t s, uint64_t from, double freq, bool low_first) {
  const double halves = 2.0 * static_cast<double>(s - from) * freq / WAV_RATE;
  const bool high = ((static_cast<uint64_t>(halves + 1e-9) & 1) != 0) == low_first;
  ws.last_high = high;
  return high ? WAV_SILENCE + WAV_AMPLITUDE : WAV_SILENCE - WAV_AMPLITUDE;
}

uint64_t sample_at(uint64_t t_ns) {
  return static_cast<uint64_t>((static_cast<unsigned __int128>(t_ns) * WAV_RATE) / 1000000000u);
}

// Writes the current state's samples up to (not including) sample `to`.
void fill_to(uint64_t to) {
  uint8_t buf[CHUNK];
  while (ws.samples < to) {
    size_t n = 0;
    while (n < CHUNK && ws.samples + n < to) {
      const uint64_t s = ws.samples + n;
      if (ws.sounding) {
        buf[n] = square(s, ws.tone_from, ws.freq, ws.tone_low_first);
      } else if (s >= ws.beep_from && s < ws.beep_to) {
        buf[n] = square(s, ws.beep_from, ws.beep_freq, false);
      } else {
        buf[n] = WAV_SILENCE;
      }
      ++n;
    }
    std::fwrite(buf, 1, n, ws.file);
    ws.samples += n;
  }
}

void sync_header() {
  write_header();
  std::fflush(ws.file);
}

}  // namespace

bool wav_open(const char* path) {
  if (ws.file) wav_close(0);
  ws = wav_state{};
  ws.file = std::fopen(path, "wb");
  if (!ws.file) return false;
  write_header();
  return true;
}

void wav_event(uint64_t t_ns, bool sounding, double freq_hz) {
  if (!ws.file) return;
  fill_to(sample_at(t_ns));
  // Every new tone begins with a whole half period, of the other sign than the
  // last sample, so the timeline can be measured back from the file exactly.
  if (sounding && (!ws.sounding || freq_hz != ws.freq)) {
    ws.tone_low_first = ws.sounding && ws.last_high;
    ws.tone_from = ws.samples;
  }
  ws.sounding = sounding;
  ws.freq = freq_hz;
  sync_header();
}

void wav_beep(uint64_t t_ns, uint64_t length_ns, double freq_hz) {
  if (!ws.file) return;
  fill_to(sample_at(t_ns));
  ws.beep_from = sample_at(t_ns);
  ws.beep_to = sample_at(t_ns + length_ns);
  ws.beep_freq = freq_hz;
  sync_header();
}

void wav_close(uint64_t t_ns) {
  if (!ws.file) return;
  fill_to(sample_at(t_ns));
  sync_header();
  std::fclose(ws.file);
  ws.file = nullptr;
}

}  // namespace pc::host
