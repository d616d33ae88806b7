// Stand-ins for the PCBOARD.SYS reader and the port override until they land:
// PCBOARD.SYS cannot be read yet, and no override is ever applied. Weak, so the
// real ones in door/startup/pcboard.cpp and port_override.cpp replace them; delete
// this file when those arrive.
#include "door/startup/door.h"
#include "door/startup/door_time.h"
#include "door/startup/pcboard.h"
#include "door/startup/port_override.h"

__attribute__((weak)) int pcboard_read(const char*) { return START_NO_DROP_FILE; }
__attribute__((weak)) int port_override(const char*) { return START_OK; }
__attribute__((weak)) void pcboard_put_word(int16_t value, int offset) {
  if (!door.pcboard_image || offset < 0 || offset + 1 >= door.pcboard_image_length) return;
  door.pcboard_image[offset] = static_cast<uint8_t>(value & 0xFF);
  door.pcboard_image[offset + 1] = static_cast<uint8_t>((value >> 8) & 0xFF);
}
