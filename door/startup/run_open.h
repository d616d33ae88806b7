// The opening of a run, in its order: the caller's port first (serial_open), then
// the vectors the whole run holds besides the port: the timer tick on 08h, the
// screen guard on 10h and 21h, the Ctrl-Break handler on 23h. serial_close gives
// them back, right after the port, through the release registered here; door_close
// begins with the drop file's write-back registered with it. The console's key
// polls run the time check registered here.
#pragma once

void run_open(int port);
