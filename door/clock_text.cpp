// The clock texts, read from the DOS clock (int 21h 2Ah/2Ch), so the manual
// machine clock drives them in tests.
#include "door/clock_text.h"

#include <cstdio>

#include "pc/dos.h"

namespace {

int two_digits(int v) { return ((v % 100) + 100) % 100; }

}  // namespace

void door_time_text(char* buffer) {
  int h = 0, m = 0, s = 0, hs = 0;
  pc::dos_get_time(h, m, s, hs);
  std::snprintf(buffer, 9, "%02d:%02d:%02d", two_digits(h), two_digits(m), two_digits(s));
}

void door_date_text(char* buffer) {
  int y = 0, mo = 0, d = 0;
  pc::dos_get_date(y, mo, d);
  const int yy = y >= 2000 ? y - 2000 : y - 1900;
  std::snprintf(buffer, 9, "%02d/%02d/%02d", two_digits(mo), two_digits(d), two_digits(yy));
}
