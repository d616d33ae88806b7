// The console socket's side of the console binding: what pc/console.cpp and
// pc/exec.cpp call around a program the door runs and for the bell. The public
// part (serve, stop, status) is declared in pc/console.h.
#pragma once

namespace pc::console_socket {

// A program starts: the attached client switches to its output; while a sysop is
// attached the program gets a pty whose other side the client relays.
void suspend();
// The program has ended: pty closed, the door's screen redrawn on the client.
void resume();
// A BEL to the attached client's terminal.
void bell();

}  // namespace pc::console_socket
