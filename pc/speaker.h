// The PC speaker: PIT channel 2 (ports 42h, 43h) and port 61h. A tone of
// 1193182 / divisor Hz sounds while bits 0 and 1 of port 61h are both set.
// Port 43h decodes the control word (B6h: channel 2, low then high byte, square
// wave); 42h takes the low byte, then the high byte; 61h reads back what was
// written. The sound goes to a host backend: ALSA (square wave), a WAV file with
// the exact timeline by the machine clock, the terminal bell, or none.
#pragma once
#include <cstdint>

namespace pc {

constexpr uint16_t PIT_CH2 = 0x42;
constexpr uint16_t PIT_CONTROL = 0x43;
constexpr uint16_t PORT_B = 0x61;
constexpr uint8_t PORT_B_GATE2 = 0x01;    // PIT channel 2 counts
constexpr uint8_t PORT_B_SPEAKER = 0x02;  // its output reaches the speaker
constexpr uint8_t PORT_B_TONE = PORT_B_GATE2 | PORT_B_SPEAKER;
constexpr uint8_t PIT_CH2_SQUARE_WAVE = 0xB6;  // channel 2, low then high byte, mode 3

enum class speaker_backend { none, bell, wav, alsa, auto_pick };

void speaker_reset();  // maps the ports, speaker off, backend none
// Selects the backend; for wav, arg is the file; for alsa, the device name (null:
// "default"); for bell, arg is unused (BEL goes to the console terminal).
// auto_pick tries alsa, then bell. Returns false when the backend cannot be had.
bool speaker_attach(speaker_backend b, const char* arg);
speaker_backend speaker_active_backend();
void speaker_close();  // tone off, file finished

bool speaker_sounding();
double speaker_frequency();  // Hz of the programmed divisor

// Short BEL tone of the BIOS teletype: leaves the PIT and port 61h alone.
void speaker_bell();

}  // namespace pc
