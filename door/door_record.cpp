// The one Door record of the run, and the start-up error texts.
#include <cstring>

#include "door/door.h"

// Holds the run's single door record, its reset to start values and the texts for start-up errors.
door_record door;

void door_record_reset() {
  std::memset(&door, 0, sizeof door);
  door.page_length = 23;
  // Four bytes: three blanks and the NUL.
  std::memcpy(door.node_text, "   ", 4);
  door.comm_handle = -1;
}

// Indexed by start_error, so both must keep the same order.
const char* const start_error_messages[10] = {
    "",
    "Unable to open BBS door information file ",
    "Error reading system file -> ",
    "Unknown BBS file type -> ",
    "Error opening users file -> ",
    "Invalid User Record in ->",
    "Error reading user record -> ",
    "Port syntax error: USAGE: PORT:AAAA:X AAAA=COMBASE X=IRQ",
    "Fossil driver not installed",
    "Unable to allocate memory",
};
