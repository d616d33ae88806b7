// Fuzz target: reading the configuration file (app/config.cpp), as a sysop may
// have written it: any bytes, any line ends, over-long lines, too few lines. The
// input is written to a file in a scratch directory and read through the door's
// text streams; what read_config prints goes to the virtual console. Then the
// time windows are evaluated at a few times of day.
// Checks: every line ends inside its room; the cycles are 1..100; the built-in
// reasons keep terminated texts.
#include <cstdio>
#include <cstring>
#include <string>

#include "app/config.h"
#include "fuzz_support.h"
#include "pc/dos.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz::boot_once();
  pc::dos_console_owned(true);
  static const std::string path = fuzz::scratch_dir() + "/TOLVANE.CFG";
  FILE* f = std::fopen(path.c_str(), "wb");
  if (!f) std::abort();
  if (size) std::fwrite(data, 1, size, f);
  std::fclose(f);

  read_config(path.c_str());
  for (int n = 0; n <= CONFIG_LINES; ++n)
    FUZZ_CHECK(strnlen(page_state.line[n], CONFIG_LINE_ROOM) < CONFIG_LINE_ROOM);
  FUZZ_CHECK(page_state.page_cycles >= 1 && page_state.page_cycles <= 100);
  for (int r = 0; r < 2; ++r)
    FUZZ_CHECK(strnlen(page_state.reasons[r].text, REASON_TEXT_ROOM) < REASON_TEXT_ROOM);

  static const int TIMES[][2] = {{0, 0}, {0, 59}, {12, 30}, {23, 59}, {24, 0}};
  for (const auto& t : TIMES) config_apply(t[0], t[1]);
  for (int n = 10; n <= 12; ++n) {
    time_window w{};
    if (parse_time_window(page_state.line[n], w)) (void)time_in_window(w, 23, 59);
  }
  return 0;
}
