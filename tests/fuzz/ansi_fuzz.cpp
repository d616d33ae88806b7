// Fuzz target: the console ANSI driver (pc/ansi.cpp), fed the door's console output
// one byte at a time. A hook on int 10h checks every BIOS call the driver makes:
// only the services it is meant to use, cursor positions on the screen, writes
// that stop at the end of the row, scrolls over the whole screen; and after every
// byte the cursor is on the screen.
#include <cstddef>
#include <cstdint>

#include "fuzz_support.h"
#include "pc/ansi.h"
#include "pc/cpu.h"
#include "pc/video.h"

namespace {

int calls_this_byte = 0;

void checking_video(pc::regs& r) {
  ++calls_this_byte;
  const pc::video_state& v = pc::video();
  switch (r.ah) {
    case 0x02:  // set cursor
      FUZZ_CHECK(r.dh < pc::VIDEO_ROWS && r.dl < pc::VIDEO_COLS);
      break;
    case 0x06:  // scroll up: the whole screen, by one line or cleared
      FUZZ_CHECK(r.ch == 0 && r.cl == 0 && r.dh == pc::VIDEO_ROWS - 1 && r.dl == pc::VIDEO_COLS - 1);
      FUZZ_CHECK(r.al <= 1);
      break;
    case 0x09:  // write cells: never past the end of the row
      FUZZ_CHECK(r.cx >= 1 && v.cursor_col + r.cx <= pc::VIDEO_COLS);
      break;
    case 0x0E:  // teletype: only the controls the driver leaves to the BIOS
      FUZZ_CHECK(r.al == 0x07 || r.al == 0x08 || r.al == 0x0A || r.al == 0x0D);
      break;
    default:
      FUZZ_CHECK(!"unexpected int 10h service");
  }
  pc::bios_video_isr(r);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz::boot_once();
  pc::setvect(0x10, checking_video);
  pc::video_reset();
  pc::ansi_reset();
  for (size_t i = 0; i < size; ++i) {
    calls_this_byte = 0;
    pc::ansi_putc(data[i]);
    // A TAB is the most a byte can cost: eight cells, each 09h and 02h (and a 06h
    // for the last on the screen's last cell). The cursor is never read by 03h.
    FUZZ_CHECK(calls_this_byte <= 8 * 2 + 1);
    const pc::video_state& v = pc::video();
    FUZZ_CHECK(v.cursor_row < pc::VIDEO_ROWS && v.cursor_col < pc::VIDEO_COLS);
  }
  return 0;
}
