// Fuzz target: the text drop-file reader (door/startup/drop_text.cpp), over the
// bytes of a DORINFOx.DEF, DOOR.SYS, CALLINFO.BBS, GENERIC.SYS or DOOR32.SYS as a BBS wrote
// it, in an allocation of exactly its length; and the drop-file number and HH:MM
// readers over the same bytes. Input: a kind byte, then the file.
// Checks: every text field of the Door record ends inside its array; the flags
// are 0 or 1; the port is a digit; minutes and numbers stay within their bounds.
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <string>

#include "door/door.h"
#include "door/startup/door_time.h"
#include "door/startup/drop_text.h"
#include "fuzz_support.h"

namespace {

template <size_t N>
void check_text(const char (&field)[N]) {
  FUZZ_CHECK(strnlen(field, N) < N);
}

void check_flag(uint16_t f) { FUZZ_CHECK(f == 0 || f == 1); }

constexpr drop_kind_t KINDS[] = {drop_kind_t::dorinfo, drop_kind_t::door_sys, drop_kind_t::callinfo,
                                 drop_kind_t::generic, drop_kind_t::door32};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz::reader in{data, size};
  const uint8_t kind = in.byte();
  char* file = static_cast<char*>(std::malloc(in.n ? in.n : 1));
  if (in.n) std::memcpy(file, in.p, in.n);

  door_record_reset();
  door.drop_kind = KINDS[kind % std::size(KINDS)];
  drop_text_parse(door, file, in.n);
  check_text(door.caller_name);
  check_text(door.first_name);
  check_text(door.password);
  check_text(door.security_text);
  check_text(door.city);
  check_text(door.node_text);
  check_text(door.birthday);
  check_text(door.protocol_text);
  check_text(door.uploads_text);
  check_text(door.downloads_text);
  check_text(door.messages_text);
  check_text(door.connect_speed);
  check_text(door.dte_speed);
  for (uint16_t f : {door.display_on, door.printer_on, door.page_bell_on, door.caller_alarm_on, door.caller_ansi,
                     door.ansi_capable, door.ansi_enabled, door.error_corrected})
    check_flag(f);
  FUZZ_CHECK(door.com_port >= 0 && door.com_port <= 9);
  FUZZ_CHECK(door.minutes_left >= 0);
  if (door.drop_kind == drop_kind_t::door32) FUZZ_CHECK(door.minutes_left <= 1440);
  std::free(file);

  // The number and time readers, on the file's text (up to its first NUL).
  const std::string text(reinterpret_cast<const char*>(in.p), in.n);
  const int n = static_cast<int8_t>(kind);  // negative: the whole text
  const int32_t lo = -static_cast<int32_t>(kind) * 1000, hi = static_cast<int32_t>(kind) * 77;
  const int32_t v = drop_number(text.c_str(), n, lo, hi);
  FUZZ_CHECK(v >= lo && v <= hi);
  const int16_t minutes = hhmm_to_minutes(text.c_str());
  FUZZ_CHECK(minutes >= 0 && minutes <= 99 * 60 + 99);
  return 0;
}
