// The console ANSI driver: interprets the ANSI sequences written to DOS console
// output (02h, and 40h on handles 1 and 2) and draws through BIOS video calls
// (int86 on 10h), so a hook on int 10h sees every cell. Parser state is kept
// across one-byte calls.
//
// Printable bytes: 09h at the cursor, then 02h one column on (wrapping at column
// 80 through 02h); CR, LF, BS, BEL through 0Eh. ESC[2J: 06h AL=0 over the whole
// screen plus home; ESC[K: 09h with a count; CUP/HVP, CUU/CUD/CUF/CUB clamped to
// the screen; ESC[s/u save and restore; SGR 0, 1, 5, 7, 8, 30-37, 40-47 onto the
// PC attribute (reverse and concealed are modes until SGR 0). TAB goes to the
// next 8-column stop with blanks, as DOS console output does. Unknown sequences
// are swallowed.
#pragma once
#include <cstdint>

namespace pc {

void ansi_reset();            // attribute 07h, parser idle
void ansi_putc(uint8_t c);    // one byte of console output
uint8_t ansi_attribute();     // the attribute SGR has built

}  // namespace pc
