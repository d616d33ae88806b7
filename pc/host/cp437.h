// Code page 437, the PC's character set, against Unicode: the renderer draws every
// one of the 256 glyphs (the control range 01h-1Fh and 7Fh included) as UTF-8, and
// the key decoder folds typed UTF-8 characters back into CP437 bytes.
#pragma once
#include <cstdint>

namespace pc::host {

// Unicode code point of the glyph of byte c (00h is drawn as a blank).
uint32_t cp437_to_unicode(uint8_t c);

// The glyph of c as UTF-8 in out (no NUL); returns its length, 1 to 3.
int cp437_to_utf8(uint8_t c, char out[4]);

// The CP437 byte that shows code point cp, or -1 when none does. Only printable
// glyphs are folded (20h-7Eh and 80h-FFh): a typed smiley is not a Ctrl-A.
int cp437_from_unicode(uint32_t cp);

// A byte a terminal acts on rather than shows (C0 controls and DEL): texts from
// outside that a screen or a log will show have these blanked or drawn as glyphs.
constexpr bool cp437_is_control(uint8_t c) { return c < 0x20 || c == 0x7f; }

}  // namespace pc::host
