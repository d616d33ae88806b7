// Fuzz target: the PCBOARD.SYS reader (door/startup/pcboard.cpp), over an image of
// the file as the BBS wrote it, in an allocation of exactly its length, then the
// write-back path's word store at offsets around the end. Checks: the result is
// 0 or 2; every text field of the Door record is terminated inside its array; a
// success keeps the image; the MBF time field gives 0..32767 minutes.
#include <cstdlib>
#include <cstring>

#include "door/door.h"
#include "door/startup/door_time.h"
#include "door/startup/pcboard.h"
#include "fuzz_support.h"

namespace {

template <size_t N>
void check_text(const char (&field)[N]) {
  FUZZ_CHECK(strnlen(field, N) < N);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const uint16_t length = static_cast<uint16_t>(size > 0xFFFF ? 0xFFFF : size);
  uint8_t* img = static_cast<uint8_t*>(std::malloc(length ? length : 1));
  if (length) std::memcpy(img, data, length);

  door_record_reset();
  const int rc = pcboard_parse(img, length);
  FUZZ_CHECK(rc == START_OK || rc == START_READ_ERROR);
  if (rc == START_OK) FUZZ_CHECK(door.pcboard_image == img && door.pcboard_image_length == length);
  check_text(door.caller_name);
  check_text(door.first_name);
  check_text(door.password);
  check_text(door.node_text);
  check_text(door.connect_speed);
  check_text(door.dte_speed);
  check_text(door.logon_time);
  check_text(door.event_time);

  if (rc == START_OK) {
    const int offsets[] = {-1, 0, length - 2, length - 1, length, 109, 119};
    for (int off : offsets) pcboard_put_word(0x1234, off);
  }
  if (size >= 4) {
    const int16_t minutes = mbf_seconds_to_minutes(data);
    FUZZ_CHECK(minutes >= 0 && minutes <= 32767);
  }
  door.pcboard_image = nullptr;
  door.pcboard_image_length = 0;
  std::free(img);
  return 0;
}
