// The ALSA player of the PC speaker: a square wave of the tone's frequency on a
// PCM device, with a buffer of about 10 ms so a tone starts and stops promptly.
// A backend thread writes while the tone sounds and sleeps on a condition
// variable (the PCM dropped) while it is silent, so silence costs no CPU. The
// machine thread only stores atomics and wakes it; nothing here blocks the machine.
// Called by pc/speaker.cpp only.
#pragma once

namespace pc::host {

// Opens the device (null: "default") and starts the thread; false when it cannot.
bool alsa_open(const char* device);
bool alsa_is_open();
void alsa_set_tone(bool sounding, double freq_hz);
// A short tone played while the speaker is otherwise silent (the BIOS BEL).
void alsa_beep(unsigned length_ms, double freq_hz);
void alsa_close();  // stops the thread, closes the device
// Errors the thread met while writing (tests check that a tone played cleanly).
unsigned alsa_write_errors();
// Waits (up to timeout_ms) until the thread has handed at least `frames` frames
// of tone to the device since alsa_open; for tests of the thread.
bool alsa_wait_played(unsigned long frames, unsigned timeout_ms);

}  // namespace pc::host
