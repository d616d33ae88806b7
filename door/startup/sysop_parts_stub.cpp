// Stand-ins for the PCBOARD.SYS reader and the port override until they land:
// PCBOARD.SYS cannot be read yet, and no override is ever applied. Delete this
// file when door/startup/pcboard.cpp and port_override.cpp arrive.
#include "door/startup/door.h"
#include "door/startup/door_time.h"
#include "door/startup/pcboard.h"
#include "door/startup/port_override.h"

int pcboard_read(const char*) { return START_NO_DROP_FILE; }
int port_override(const char*) { return START_OK; }
void pcboard_put_word(int16_t, int) {}
