// door_printf: formats into a bounded buffer, then one door_puts, so the text takes
// the plain local path and reaches the caller unchanged.
#include "app/door_printf.h"

#include <cstdarg>
#include <cstdio>

#include "door/console/console.h"

void door_printf(const char* format, ...) {
  char text[512];
  va_list ap;
  va_start(ap, format);
  std::vsnprintf(text, sizeof text, format, ap);
  va_end(ap);
  door_puts(text);
}
