// dos_print: a bounded printf onto DOS handle 1, so the messages take the path DOS
// output takes (the host's standard output before the door owns the screen).
#include "app/dos_print.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "pc/dos.h"

void dos_print(const char* format, ...) {
  char text[512];
  va_list ap;
  va_start(ap, format);
  std::vsnprintf(text, sizeof text, format, ap);
  va_end(ap);
  const size_t n = std::strlen(text);
  uint16_t written = 0;
  pc::dos_write(1, text, static_cast<uint16_t>(n), written);
}
