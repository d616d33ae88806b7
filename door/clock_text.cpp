// The clock texts, read from the DOS clock (int 21h 2Ah/2Ch), so the manual
// machine clock drives them in tests.
#include "door/clock_text.h"

#include "pc/dos.h"

namespace {

int two_digits(int v) { return ((v % 100) + 100) % 100; }

// Two digits and a separator at p. The key poll makes the time text at every
// look, so the texts are put together by hand rather than through snprintf.
char* put_two(char* p, int v, char after) {
  v = two_digits(v);
  p[0] = static_cast<char>('0' + v / 10);
  p[1] = static_cast<char>('0' + v % 10);
  p[2] = after;
  return p + 3;
}

}  // namespace

void door_time_text(char* buffer) {
  int h = 0, m = 0, s = 0, hs = 0;
  pc::dos_get_time(h, m, s, hs);
  put_two(put_two(put_two(buffer, h, ':'), m, ':'), s, '\0');
}

void door_date_text(char* buffer) {
  int y = 0, mo = 0, d = 0;
  pc::dos_get_date(y, mo, d);
  const int yy = y >= 2000 ? y - 2000 : y - 1900;
  put_two(put_two(put_two(buffer, mo, '/'), d, '/'), yy, '\0');
}
