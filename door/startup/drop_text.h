// The text drop-file reader: DORINFOx.DEF, DOOR.SYS, CALLINFO.BBS, GENERIC.SYS and
// DOOR32.SYS, one value per line, into the Door record. The file I/O (drop_text_read) is kept
// apart from the parsing of an in-memory copy (drop_text_parse), so the parsing is
// a pure function of the bytes.
#pragma once
#include <cstddef>
#include <cstdint>

#include "door/door.h"

// Reads the file named by path (already upper-cased) for door.drop_kind; a
// start_error code: 0, 1 (cannot open), 2 (read failed or empty) or 9 (no memory).
int drop_text_read(const char* path);

// Fills d from the file's bytes for d.drop_kind (display_on and the fields of the
// kind; not logon_time nor text_drop_file, which drop_text_read sets). Never reads
// outside data[0..length).
void drop_text_parse(door_record& d, const char* data, size_t length);

// A decimal number in the drop-file form: leading blanks and a sign, digits up to the
// first non-digit, no digits give 0. Only the first n characters count (n < 0: the
// whole text). Converted in 32 bits and clamped to lo..hi.
int32_t drop_number(const char* text, int n, int32_t lo, int32_t hi);
