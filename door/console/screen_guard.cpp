// Placeholder: passes every request on until the screen guard lands.
#include "door/serial/serial.h"
void screen_guard_video(pc::regs& r) { if (saved_int10) saved_int10(r); }
void screen_guard_dos(pc::regs& r) { if (saved_int21) saved_int21(r); }
