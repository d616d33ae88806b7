// Host signals seen by the machine. The handlers only set flags (pc/host/signals);
// the machine turns them into events at its boundaries: SIGINT and SIGTERM become
// Ctrl-Break (int 23h, raised by DOS at an int 21h boundary in the main flow),
// SIGHUP becomes loss of carrier on the lines, SIGWINCH a console redraw.
#pragma once

namespace pc {

void signals_attach();        // installs the handlers and the wake source
bool signal_break_take();     // a Ctrl-Break is due (cleared by taking it)
bool signal_hangup();         // SIGHUP was seen (stays set)
bool signal_resize_take();    // the terminal changed size

}  // namespace pc
