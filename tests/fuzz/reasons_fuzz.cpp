// Fuzz target: REASONS.DAT (app/menu.cpp), the sysop's list of page reasons. The
// input is written as REASONS.DAT in a scratch directory (the current directory,
// where the door looks for it) and read as the page menu reads it; the whole input
// is also parsed as one reason line.
// Checks: at most seven reasons are taken; every reason text ends inside its room
// and holds no control code.
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "app/config.h"
#include "app/menu.h"
#include "door/serial/serial.h"
#include "fuzz_support.h"

namespace {

void check_reason(const page_reason& r) {
  const size_t len = strnlen(r.text, REASON_TEXT_ROOM);
  FUZZ_CHECK(len < REASON_TEXT_ROOM);
  for (size_t i = 0; i < len; ++i) {
    const auto c = static_cast<uint8_t>(r.text[i]);
    FUZZ_CHECK(c >= 32 && c != 127);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz::boot_once();
  static const std::string dir = fuzz::scratch_dir();
  if (chdir(dir.c_str()) != 0) std::abort();
  FILE* f = std::fopen("REASONS.DAT", "wb");
  if (!f) std::abort();
  if (size) std::fwrite(data, 1, size, f);
  std::fclose(f);

  serial_state_reset();
  page_state_reset();
  read_reasons();
  FUZZ_CHECK(page_state.reason_count >= 0 && page_state.reason_count <= 7);
  for (int i = 0; i < page_state.reason_count + 2; ++i) check_reason(page_state.reasons[i]);

  const std::string line(reinterpret_cast<const char*>(data), size);
  page_reason r{};
  parse_reason_line(line.c_str(), r);
  check_reason(r);
  return 0;
}
