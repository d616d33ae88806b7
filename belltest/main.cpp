// belltest: plays the page bell patterns on the PC speaker at the sysop's own
// console, so that one can be chosen for the configuration. Keys 1 to 7 play a
// pattern, Q ends. The terminal is put back and the speaker switched off on
// every way out: Q, a signal (Ctrl-Break), the terminal gone, or exit().
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "belltest/bells.h"
#include "pc/boot.h"
#include "pc/console.h"
#include "pc/machine.h"
#include "pc/random.h"
#include "pc/speaker.h"

namespace {

// Whatever way the program ends: speaker off, sound file finished, terminal back.
void put_everything_back() {
  pc::bell_quiet();
  pc::speaker_close();
  pc::console_close();
}

constexpr const char HELP_TEXT[] =
    "Usage: belltest\n"
    "       belltest --help | --version\n"
    "\n"
    "Plays tolvane's page bell patterns at the sysop's terminal, to choose one for\n"
    "the BELL,n entries of the configuration: keys 1 to 6 play patterns 1 to 5 and\n"
    "the random pattern, 7 a low buzz; any key ends a test; Q quits. The sound goes\n"
    "where TOLVANE_SPEAKER says (auto, alsa, bell, wav:FILE or none); see belltest(1).\n";

}  // namespace

int main(int argc, char** argv) {
  // Any other argument is ignored, as it always was.
  if (argc >= 2 && std::strcmp(argv[1], "--help") == 0) {
    std::fputs(HELP_TEXT, stdout);
    return 0;
  }
  if (argc >= 2 && std::strcmp(argv[1], "--version") == 0) {
    std::puts("belltest (tolvane) " TOLVANE_VERSION);
    return 0;
  }
  // The speaker and the clock as the TOLVANE_* settings say; no serial lines.
  pc::boot_from_environment(pc::boot_options{false});
  std::atexit(put_everything_back);
  if (!pc::boot_open_console(pc::console_mode::keyboard_only)) return 1;
  if (pc::console_current() != pc::console_mode::keyboard_only) {
    std::fprintf(stderr, "belltest: run it at the sysop's terminal\n");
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
  return 0;
}
