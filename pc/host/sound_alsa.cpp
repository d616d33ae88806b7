// ALSA backend of the speaker. Owns the PCM handle and its writer thread. The
// machine thread sets the tone through atomics and a notify; the writer thread
// never touches machine state. While silent the thread waits on the condition
// variable with the PCM dropped, so an idle speaker uses no CPU.
#include "pc/host/sound_alsa.h"

#include <alsa/asoundlib.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <thread>

namespace pc::host {
namespace {

constexpr unsigned RATE = 48000;
constexpr unsigned LATENCY_US = 10000;  // whole buffer: a tone starts and stops within 10 ms
constexpr snd_pcm_uframes_t FRAMES = 240;  // 5 ms per write
constexpr int16_t AMPLITUDE = 6000;

struct alsa_state {
  snd_pcm_t* pcm = nullptr;
  std::thread thread;
  std::mutex mu;
  std::condition_variable cv;
  std::atomic<bool> quit{false};
  std::atomic<bool> sounding{false};
  std::atomic<double> freq{0};
  std::atomic<uint32_t> beep_frames{0};  // frames of BEL tone still to play
  std::atomic<double> beep_freq{0};
  std::atomic<unsigned> errors{0};
  std::atomic<unsigned long> played{0};
  std::mutex played_mu;
  std::condition_variable played_cv;
};
alsa_state* as = nullptr;

bool has_sound(alsa_state& s) { return s.sounding.load() || s.beep_frames.load() > 0; }

void writer(alsa_state& s) {
  int16_t buf[FRAMES];
  double phase = 0;
  bool playing = false;
  for (;;) {
    if (!has_sound(s)) {
      if (playing) {
        snd_pcm_drop(s.pcm);  // silence now, not after the buffer drains
        snd_pcm_prepare(s.pcm);
        playing = false;
      }
      std::unique_lock<std::mutex> lock(s.mu);
      s.cv.wait(lock, [&] { return s.quit.load() || has_sound(s); });
    }
    if (s.quit.load()) break;
    if (!playing) phase = 0;
    playing = true;
    const bool tone = s.sounding.load();
    const double f = tone ? s.freq.load() : s.beep_freq.load();
    snd_pcm_uframes_t n = FRAMES;
    if (tone) {
      s.beep_frames.store(0);  // the BEL is lost under a running tone, as on the PC
    } else {
      const uint32_t left = s.beep_frames.load();
      if (left < n) n = left;
      s.beep_frames.fetch_sub(static_cast<uint32_t>(n));
    }
    for (snd_pcm_uframes_t i = 0; i < n; ++i) {
      buf[i] = phase < 0.5 ? AMPLITUDE : static_cast<int16_t>(-AMPLITUDE);
      phase += f / RATE;
      if (phase >= 1.0) phase -= static_cast<double>(static_cast<uint64_t>(phase));
    }
    snd_pcm_sframes_t w = snd_pcm_writei(s.pcm, buf, n);
    if (w > 0) {
      s.played.fetch_add(static_cast<unsigned long>(w));
      { std::lock_guard<std::mutex> lock(s.played_mu); }
      s.played_cv.notify_all();
    }
    if (w < 0) {
      ++s.errors;
      if (snd_pcm_recover(s.pcm, static_cast<int>(w), 1) < 0) {
        snd_pcm_prepare(s.pcm);
      }
    }
  }
  snd_pcm_drop(s.pcm);
}

// alsa-lib prints its errors on stderr, which may be the sysop's screen.
void quiet(const char*, int, const char*, int, const char*, ...) {}

}  // namespace

bool alsa_open(const char* device) {
  if (as) alsa_close();
  snd_lib_error_set_handler(quiet);
  snd_pcm_t* pcm = nullptr;
  if (snd_pcm_open(&pcm, device ? device : "default", SND_PCM_STREAM_PLAYBACK, 0) < 0) return false;
  if (snd_pcm_set_params(pcm, SND_PCM_FORMAT_S16, SND_PCM_ACCESS_RW_INTERLEAVED, 1, RATE, 1, LATENCY_US) < 0) {
    snd_pcm_close(pcm);
    return false;
  }
  as = new alsa_state;
  as->pcm = pcm;
  as->thread = std::thread(writer, std::ref(*as));
  return true;
}

bool alsa_is_open() { return as != nullptr; }

void alsa_set_tone(bool sounding, double freq_hz) {
  if (!as) return;
  as->freq.store(freq_hz);
  as->sounding.store(sounding);
  // Taking the lock orders the store before the waiter's check, so no wake-up is lost.
  { std::lock_guard<std::mutex> lock(as->mu); }
  as->cv.notify_one();
}

void alsa_beep(unsigned length_ms, double freq_hz) {
  if (!as) return;
  as->beep_freq.store(freq_hz);
  as->beep_frames.store(RATE / 1000 * length_ms);
  { std::lock_guard<std::mutex> lock(as->mu); }
  as->cv.notify_one();
}

void alsa_close() {
  if (!as) return;
  as->quit.store(true);
  { std::lock_guard<std::mutex> lock(as->mu); }
  as->cv.notify_one();
  as->thread.join();
  snd_pcm_close(as->pcm);
  delete as;
  as = nullptr;
}

unsigned alsa_write_errors() { return as ? as->errors.load() : 0; }

bool alsa_wait_played(unsigned long frames, unsigned timeout_ms) {
  if (!as) return false;
  std::unique_lock<std::mutex> lock(as->played_mu);
  return as->played_cv.wait_for(lock, std::chrono::milliseconds(timeout_ms),
                                [&] { return as->played.load() >= frames; });
}

}  // namespace pc::host
