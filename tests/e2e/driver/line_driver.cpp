// A small door program for the end-to-end tests of the caller's line: booted as a
// real run (TOLVANE_* settings, the sysop console, door_open with DOOR.SYS in the
// working directory), it keeps the door busy writing long screens to both sides
// while it reads what the caller sends, byte by byte through door_inkey, until the
// caller's end byte '~'. Then it writes "<count> <fnv1a-64 hex>\n" to the file named
// by argv[1] and to the caller ("SUM <count> <hash>"), closes the door and exits 0
// (3 when the run was stopped first, 2 when the door did not open).
// Used by tests/e2e/line_test.cpp only; never part of tolvane.
#include <cinttypes>
#include <cstdio>

#include "door/console/console.h"
#include "door/serial/serial.h"
#include "door/door.h"
#include "pc/boot.h"

namespace {

constexpr uint16_t FROM_CALLER = 2;  // key_source of a caller's byte
constexpr int READS_PER_SCREEN = 4096;  // more than the ring and FIFO hold

// A screen of 6 full lines, different each time so the terminal has work.
void busy_screen(long n) {
  char line[96];
  for (int i = 0; i < 6; ++i) {
    std::snprintf(line, sizeof line, "%08ld-%02d ................................................................\r\n",
                  n, i);
    door_puts(line);
  }
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) return 2;
  pc::boot_from_environment();
  char drop[] = "DOOR.SYS";
  char none[] = "";
  if (door_open(drop, none) != START_OK || !port_active()) return 2;
  if (!pc::boot_open_console(pc::console_mode::full_screen)) return 2;
  door.page_length = 0;
  door_puts("READY\r\n");

  uint64_t hash = 0xcbf29ce484222325ull;
  long count = 0;
  bool ended = false;
  for (long screen = 0; !ended && !run_end().exit_requested; ++screen) {
    busy_screen(screen);
    for (int i = 0; i < READS_PER_SCREEN && !ended; ++i) {
      const uint8_t k = static_cast<uint8_t>(door_inkey() & 0xFF);
      if (last_key_source() != FROM_CALLER) break;
      if (k == '~') {
        ended = true;
        break;
      }
      hash = (hash ^ k) * 0x100000001b3ull;
      ++count;
    }
  }
  char sum[64];
  std::snprintf(sum, sizeof sum, "%ld %016" PRIx64 "\n", count, hash);
  if (FILE* f = std::fopen(argv[1], "w")) {
    std::fputs(sum, f);
    std::fclose(f);
  }
  door_puts("SUM ");
  door_puts(sum);
  door_puts("\r");
  const bool stopped = run_end().exit_requested != 0;
  door_close();
  return stopped ? 3 : 0;
}
