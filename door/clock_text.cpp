// The clock texts, read from the DOS clock (int 21h 2Ah/2Ch), so the manual
// machine clock drives them in tests.
#include "door/clock_text.h"

#include "pc/dos.h"

namespace {

int two_digits(int v) { return ((v % 100) + 100) % 100; }

// "aa:bb:cc" (or with another separator) of three values of two digits each:
// the time text is made at every key poll, where printf would cost more than the
// rest of the poll.
void three_fields(char* buffer, int a, int b, int c, char sep) {
  const int fields[3] = {two_digits(a), two_digits(b), two_digits(c)};
  for (int i = 0; i < 3; ++i) {
    buffer[3 * i] = static_cast<char>('0' + fields[i] / 10);
    buffer[3 * i + 1] = static_cast<char>('0' + fields[i] % 10);
    buffer[3 * i + 2] = sep;
  }
  buffer[8] = '\0';
}

}  // namespace

void door_time_text(char* buffer) {
  int h = 0, m = 0, s = 0, hs = 0;
  pc::dos_get_time(h, m, s, hs);
  three_fields(buffer, h, m, s, ':');
}

void door_date_text(char* buffer) {
  int y = 0, mo = 0, d = 0;
  pc::dos_get_date(y, mo, d);
  const int yy = y >= 2000 ? y - 2000 : y - 1900;
  three_fields(buffer, mo, d, yy, '/');
}
