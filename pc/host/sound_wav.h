// The WAV recorder of the PC speaker: a mono 8-bit unsigned PCM file at 48000 Hz
// whose samples follow the machine clock exactly: silence (80h) while the speaker
// is off, a square wave of the tone's frequency while it sounds. Samples are made
// lazily, up to the time of each event; the header is brought up to date at every
// event and finished at close, so the file is valid even if the program dies.
// Called by pc/speaker.cpp only; knows nothing of the machine (times come in ns).
#pragma once
#include <cstdint>

namespace pc::host {

constexpr uint32_t WAV_RATE = 48000;
constexpr uint8_t WAV_SILENCE = 0x80;
constexpr uint8_t WAV_AMPLITUDE = 48;

bool wav_open(const char* path);  // file created (truncated); time 0 = machine boot
// From t_ns on, the speaker is (sounding, freq_hz). A new tone starts a fresh period.
void wav_event(uint64_t t_ns, bool sounding, double freq_hz);
// A short tone laid over silence from t_ns on (the BIOS teletype BEL); a real tone wins.
void wav_beep(uint64_t t_ns, uint64_t length_ns, double freq_hz);
void wav_close(uint64_t t_ns);    // samples up to t_ns, header finished

}  // namespace pc::host
