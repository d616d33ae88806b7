// Weak stand-ins for the door functions the serial layer calls that another part
// of the runtime provides (console output, the local screen, key input, time
// texts), linked into the fuzz targets that link the door, so they build while
// those parts are still missing. A real definition wins wherever its file is
// linked in anyway (weak symbols never pull a file out of a library).
// They draw nothing and report no key: the fuzz targets check the parsers, not
// the console.
#include <cstdint>
#include <cstring>

#include "door/console/console.h"
#include "door/startup/door_time.h"

__attribute__((weak)) uint8_t screen_attribute = 0x07;
__attribute__((weak)) uint16_t key_source;
__attribute__((weak)) void door_putc(uint8_t) {}
__attribute__((weak)) void local_puts(const char*) {}
__attribute__((weak)) void status_puts(const char*) {}
__attribute__((weak)) void door_newline() {}
__attribute__((weak)) void door_set_color(int16_t) {}
__attribute__((weak)) void local_set_cursor(int, int) {}
__attribute__((weak)) int local_get_row() { return 0; }
__attribute__((weak)) int local_get_col() { return 0; }
__attribute__((weak)) void window_full_screen() {}
__attribute__((weak)) void window_protect_status() {}
__attribute__((weak)) uint16_t door_inkey() { return 0; }
__attribute__((weak)) void door_sleep_seconds(int) {}
__attribute__((weak)) void door_time_text(char* buffer) { std::strcpy(buffer, "00:00:00"); }
