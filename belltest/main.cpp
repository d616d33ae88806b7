// belltest: plays the page bell patterns on the PC speaker at the sysop's own
// console, so that one can be chosen for the configuration. Keys 1 to 7 play a
// pattern, Q ends. The terminal is put back and the speaker switched off on
// every way out: Q, a signal (Ctrl-Break), the terminal gone, or exit().
#include <cctype>
#include <cstdio>
#include <cstdlib>

#include "belltest/bells.h"
#include "pc/boot.h"
#include "pc/console.h"
#include "pc/machine.h"
#include "pc/random.h"
#include "pc/speaker.h"

namespace {

// Whatever way the program ends: speaker off, sound file finished, terminal back.
void put_everything_back() {
  belltest::speaker_quiet();
  pc::speaker_close();
  pc::console_close();
}

}  // namespace

int main() {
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
