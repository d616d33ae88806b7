// Finding out the caller's character set (TOLVANE_CHARSET=auto): the line writes
// a character that is one cell in UTF-8 and two in CP437 from column 1, asks for
// the cursor position (ECMA-48 DSR 6, "ESC[6n") and erases what it wrote; the
// terminal's cursor report (CPR, "ESC[row;colR") then says column 2 for UTF-8.
// The report is taken out of what the caller sends, also when it comes late;
// every other byte passes in order. Pure byte functions over a small state, so a
// report split across two reads is found like a whole one.
// Who calls: pc/host/line.cpp (which holds the door's output and keeps the time),
// the fuzzer. Never does I/O.
#pragma once
#include <cstdint>

#include "pc/host/settings.h"

namespace pc::host {

// The probe: CR, é as UTF-8 (C3h A9h), DSR 6, CR and erase to the end of the line.
constexpr uint8_t CHARSET_PROBE[] = {'\r', 0xC3, 0xA9, 0x1B, '[', '6', 'n', '\r', 0x1B, '[', 'K'};
// Longest report taken: ESC [ and two numbers of up to 4 digits, ; and R.
constexpr int CPR_MAX = 12;
// Bytes a scan can give besides the n it is handed: a report's beginning that the
// read before held back.
constexpr int CPR_SCAN_EXTRA = CPR_MAX - 1;

struct cpr_scan {
  uint8_t held[CPR_MAX] = {};  // a possible report so far
  uint8_t held_n = 0;
  uint8_t part = 0;    // where in it: private to charset_probe.cpp
  uint8_t digits = 0;  // of the number being read
  uint16_t col = 0;
  bool found = false;  // one report was taken; from now on everything passes
};

// The caller's n bytes into out (room n + CPR_SCAN_EXTRA), the first cursor report
// taken out: `column` is then its column (else 0). A possible report at the end
// stays in s when hold is true (the next read may finish it); otherwise it is
// given as it is. Returns the bytes written.
int cpr_take(cpr_scan& s, const uint8_t* in, int n, uint8_t* out, bool hold, int& column);

// What a report's column says: 2 is UTF-8 (é took one cell), anything else CP437.
charset_choice charset_from_column(int column);

}  // namespace pc::host
