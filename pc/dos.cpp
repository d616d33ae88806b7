// Placeholder until the DOS services land.
#include "pc/dos.h"

#include <cstdlib>
#include <ctime>

#include "pc/clock.h"

namespace pc {
void dos_reset() {}
void dos_isr(regs&) {}
uint16_t dos_open(const char*, uint8_t, uint16_t&) { return DOSERR_FILE_NOT_FOUND; }
uint16_t dos_create(const char*, uint16_t&) { return DOSERR_PATH_NOT_FOUND; }
uint16_t dos_close(uint16_t) { return DOSERR_INVALID_HANDLE; }
uint16_t dos_read(uint16_t, void*, uint16_t, uint16_t& got) { got = 0; return DOSERR_INVALID_HANDLE; }
uint16_t dos_write(uint16_t, const void*, uint16_t, uint16_t& w) { w = 0; return DOSERR_INVALID_HANDLE; }
uint16_t dos_seek(uint16_t, int32_t, uint8_t, uint32_t& p) { p = 0; return DOSERR_INVALID_HANDLE; }
bool dos_exists(const char*) { return false; }
static std::tm now_tm() {
  const int64_t ns = clock_boot_epoch_ns() + static_cast<int64_t>(clock_now_ns());
  std::time_t t = static_cast<std::time_t>(ns / 1000000000);
  std::tm tm{};
  localtime_r(&t, &tm);
  return tm;
}
void dos_get_date(int& y, int& m, int& d) { auto t = now_tm(); y = t.tm_year + 1900; m = t.tm_mon + 1; d = t.tm_mday; }
void dos_get_time(int& h, int& m, int& s, int& hs) { auto t = now_tm(); h = t.tm_hour; m = t.tm_min; s = t.tm_sec; hs = 0; }
void dos_putc(char) {}
const char* dos_getenv(const char* n) { return std::getenv(n); }
bool dos_resolve_path(const char*, char*, size_t, bool) { return false; }
void dos_console_owned(bool) {}
void dos_set_stdout_is_line(bool) {}
}  // namespace pc
