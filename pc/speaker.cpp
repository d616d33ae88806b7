// The PC speaker: PIT channel 2 (ports 42h, 43h) and port 61h, and the choice of
// host backend (none, terminal bell, WAV recorder, ALSA). Owns the PIT channel 2
// latch state and the port 61h value. Called through the port bus by the program
// and by the BIOS teletype (speaker_bell). Every change of (sounding, frequency)
// goes to the backend with the machine time; port writes are never work for the
// idle rule, and nothing here blocks.
#include "pc/speaker.h"

#include <cstdlib>

#include "pc/clock.h"
#include "pc/console.h"
#include "pc/console_socket.h"
#include "pc/host/sound_alsa.h"
#include "pc/host/sound_wav.h"
#include "pc/ports.h"
#include "pc/video.h"

namespace pc {
namespace {

// 8253/8254 control word (port 43h): SC1 SC0 RW1 RW0 M2 M1 M0 BCD.
constexpr uint8_t PIT_SC_SHIFT = 6;
constexpr uint8_t PIT_RW_SHIFT = 4;
constexpr uint8_t PIT_RW_LATCH = 0;
constexpr uint8_t PIT_RW_LSB = 1;
constexpr uint8_t PIT_RW_MSB = 2;
constexpr uint8_t PIT_RW_LSB_MSB = 3;
constexpr uint8_t PIT_CHANNEL_2 = 2;

constexpr unsigned BELL_MS = 120;
constexpr double BELL_HZ = 880.0;

struct speaker_state {
  uint8_t access;        // RW field of the last channel 2 control word
  uint8_t mode;          // M field (3 = square wave; others sound the same here)
  bool high_next;        // LSB/MSB flip-flop
  uint8_t low_pending;   // LSB written, waiting for the MSB
  uint16_t divisor;      // 0 stands for 65536
  uint8_t port_b;
  bool reported_sounding;
  double reported_freq;
  speaker_backend backend;
  bool exit_hook;
};
speaker_state sp;

double divisor_hz(uint16_t d) { return static_cast<double>(PIT_HZ) / (d ? d : 65536u); }

bool sounding_now() { return (sp.port_b & PORT_B_TONE) == PORT_B_TONE; }

void backend_tone(bool on, double hz, bool starts) {
  switch (sp.backend) {
    case speaker_backend::wav: host::wav_event(clock_now_ns(), on, hz); break;
    case speaker_backend::alsa: host::alsa_set_tone(on, hz); break;
    case speaker_backend::bell:
      if (starts) console_bell();
      return;
    default: break;
  }
  // A sysop attached from elsewhere hears each tone as the terminal bell.
  if (starts) console_socket::bell();
}

// Tells the backend when (sounding, frequency) changed.
void report() {
  const bool on = sounding_now();
  const double hz = divisor_hz(sp.divisor);
  if (on == sp.reported_sounding && hz == sp.reported_freq) return;
  const bool starts = on && !sp.reported_sounding;
  sp.reported_sounding = on;
  sp.reported_freq = hz;
  backend_tone(on, hz, starts);
}

void backend_close() {
  switch (sp.backend) {
    case speaker_backend::wav: host::wav_close(clock_now_ns()); break;
    case speaker_backend::alsa: host::alsa_close(); break;
    default: break;
  }
  sp.backend = speaker_backend::none;
}

uint8_t speaker_port_read(void*, uint16_t port) {
  if (port == PORT_B) return sp.port_b;
  if (port == PIT_CH2) {
    // Reads give the programmed count, LSB then MSB (no running counter is modelled).
    const bool high = sp.high_next;
    if (sp.access == PIT_RW_LSB_MSB) sp.high_next = !sp.high_next;
    return static_cast<uint8_t>(high || sp.access == PIT_RW_MSB ? sp.divisor >> 8 : sp.divisor);
  }
  return 0xFF;  // 43h is write-only
}

void write_control(uint8_t v) {
  const uint8_t channel = v >> PIT_SC_SHIFT;
  if (channel != PIT_CHANNEL_2) return;  // channels 0, 1 and read-back belong to the clock
  const uint8_t rw = (v >> PIT_RW_SHIFT) & 3;
  if (rw == PIT_RW_LATCH) return;  // counter latch: the count reads back as programmed
  sp.access = rw;
  sp.mode = (v >> 1) & 7;
  sp.high_next = false;
}

void write_count(uint8_t v) {
  switch (sp.access) {
    case PIT_RW_LSB: sp.divisor = static_cast<uint16_t>((sp.divisor & 0xFF00) | v); break;
    case PIT_RW_MSB: sp.divisor = static_cast<uint16_t>((sp.divisor & 0x00FF) | (v << 8)); break;
    default:
      // LSB then MSB: the new count takes effect only once both bytes are in.
      if (!sp.high_next) {
        sp.low_pending = v;
        sp.high_next = true;
        return;
      }
      sp.divisor = static_cast<uint16_t>(sp.low_pending | (v << 8));
      sp.high_next = false;
      break;
  }
  report();
}

void speaker_port_write(void*, uint16_t port, uint8_t v) {
  switch (port) {
    case PIT_CONTROL: write_control(v); break;
    case PIT_CH2: write_count(v); break;
    case PORT_B:
      sp.port_b = v;
      report();
      break;
    default: break;
  }
}

void close_at_exit() { speaker_close(); }

}  // namespace

void speaker_reset() {
  backend_close();
  const bool hook = sp.exit_hook;
  sp = speaker_state{};
  sp.access = PIT_RW_LSB_MSB;
  sp.mode = 3;
  sp.exit_hook = hook;
  sp.reported_freq = divisor_hz(0);
  const port_device dev{speaker_port_read, speaker_port_write, nullptr};
  port_map(PIT_CH2, 2, dev);  // 42h, 43h
  port_map(PORT_B, 1, dev);
  video_set_bell(speaker_bell);
}

bool speaker_attach(speaker_backend b, const char* arg) {
  backend_close();
  bool ok = true;
  switch (b) {
    case speaker_backend::none: break;
    case speaker_backend::bell: break;
    case speaker_backend::wav: ok = arg && host::wav_open(arg); break;
    case speaker_backend::alsa: ok = host::alsa_open(arg); break;
    case speaker_backend::auto_pick:
      b = host::alsa_open(arg) ? speaker_backend::alsa : speaker_backend::bell;
      break;
  }
  if (!ok) return false;
  sp.backend = b;
  if (!sp.exit_hook) {
    // A door that ends with exit() never shuts the machine down: the WAV header
    // and the ALSA thread are finished here instead.
    std::atexit(close_at_exit);
    sp.exit_hook = true;
  }
  // The backend starts from the speaker's present state.
  sp.reported_sounding = false;
  sp.reported_freq = divisor_hz(sp.divisor);
  if (b == speaker_backend::wav) host::wav_event(clock_now_ns(), false, sp.reported_freq);
  report();
  return true;
}

speaker_backend speaker_active_backend() { return sp.backend; }

void speaker_close() {
  if (sp.backend == speaker_backend::none) return;
  if (sp.reported_sounding) {
    sp.reported_sounding = false;
    backend_tone(false, sp.reported_freq, false);
  }
  backend_close();
}

bool speaker_sounding() { return sounding_now(); }

double speaker_frequency() { return divisor_hz(sp.divisor); }

void speaker_bell() {
  switch (sp.backend) {
    case speaker_backend::wav:
      host::wav_beep(clock_now_ns(), BELL_MS * 1000000ull, BELL_HZ);
      break;
    case speaker_backend::alsa: host::alsa_beep(BELL_MS, BELL_HZ); break;
    case speaker_backend::bell: console_bell(); return;
    default: break;
  }
  console_socket::bell();
}

}  // namespace pc
