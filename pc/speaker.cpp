// Placeholder until the speaker lands.
#include "pc/speaker.h"
namespace pc {
void speaker_reset() {}
bool speaker_attach(speaker_backend, const char*) { return false; }
speaker_backend speaker_active_backend() { return speaker_backend::none; }
void speaker_close() {}
bool speaker_sounding() { return false; }
double speaker_frequency() { return 0; }
void speaker_bell() {}
}  // namespace pc
