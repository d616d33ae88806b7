// belltest: plays the page bell patterns on the PC speaker at the sysop's own
// console, so that one can be chosen for the configuration. Keys 1 to 7 play a
// pattern, Q ends. The terminal is put back and the speaker switched off on
// every way out: Q, a signal (Ctrl-Break), the terminal gone, or exit().
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "belltest/bells.h"
#include "pc/console.h"
#include "pc/machine.h"
#include "pc/random.h"
#include "pc/speaker.h"

namespace {

// TOLVANE_SPEAKER: auto (the default), alsa, bell, wav:FILE, none. False, with
// the line that names the setting printed, for a value it does not take.
bool attach_speaker() {
  const char* setting = std::getenv("TOLVANE_SPEAKER");
  bool ok = true;
  if (!setting || !*setting || std::strcmp(setting, "auto") == 0) {
    pc::speaker_attach(pc::speaker_backend::auto_pick, nullptr);  // none when nothing opens
  } else if (std::strncmp(setting, "wav:", 4) == 0 && setting[4]) {
    ok = pc::speaker_attach(pc::speaker_backend::wav, setting + 4);
  } else if (std::strcmp(setting, "alsa") == 0) {
    ok = pc::speaker_attach(pc::speaker_backend::alsa, nullptr);
  } else if (std::strcmp(setting, "bell") == 0) {
    ok = pc::speaker_attach(pc::speaker_backend::bell, nullptr);
  } else if (std::strcmp(setting, "none") != 0) {
    ok = false;
  }
  if (!ok) std::fprintf(stderr, "TOLVANE_SPEAKER=%s: use auto, alsa, bell, wav:FILE or none\n", setting);
  return ok;
}

// TOLVANE_CLOCK_RATE (tests only): the machine clock runs this many times faster.
bool clock_rate(double& rate) {
  rate = 1.0;
  const char* setting = std::getenv("TOLVANE_CLOCK_RATE");
  if (!setting || !*setting) return true;
  char* end = nullptr;
  rate = std::strtod(setting, &end);
  if (*end == '\0' && rate > 0 && rate <= 1000) return true;
  std::fprintf(stderr, "TOLVANE_CLOCK_RATE=%s: use a number above 0 (1 is real time)\n", setting);
  return false;
}

// Whatever way the program ends: speaker off, sound file finished, terminal back.
void put_everything_back() {
  belltest::speaker_quiet();
  pc::speaker_close();
  pc::console_close();
}

}  // namespace

int main() {
  pc::machine_options options;
  if (!clock_rate(options.clock_rate)) return 1;
  pc::machine_boot(options);
  std::atexit(put_everything_back);
  if (!attach_speaker()) return 1;
  if (!pc::console_open(pc::console_mode::keyboard_only, nullptr)) {
    std::fprintf(stderr, "belltest: the console must be a terminal\n");
    return 1;
  }
  belltest::install_break_handler();

  for (;;) {
    belltest::write_text("\n\n\n\n\nPress 1-6 for page bell type, Q to exit\n");
    belltest::write_text("press any key during page test to exit\n\n");
    int key = belltest::read_key();
    if (key < 0) break;
    if (key == 0) {
      belltest::read_key();  // the scan code of an extended key is no choice
      continue;
    }
    if (key >= '0' + belltest::FIRST_PATTERN && key <= '0' + belltest::LAST_PATTERN) {
      belltest::write_text("PAGING: ");
      if (key == '6') pc::randomize();
      belltest::play(key - '0');
      if (belltest::stop_requested()) break;
    } else if (std::toupper(key) == 'Q') {
      break;
    }
  }
  put_everything_back();
  pc::machine_shutdown();
  return 0;
}
