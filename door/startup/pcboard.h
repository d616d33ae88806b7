// The PCBOARD.SYS reader: the fixed-position caller record of PCBoard, in its newer
// layout (":" at offset 114) and its older one. The whole file is kept in memory
// and held open (others denied) so that the minutes left and credit minutes can be
// written back at the end of the run.
#pragma once
#include <cstdint>

// Reads the file into the Door record; a start_error code (0, 1, 2 or 9).
int pcboard_read(const char* path);

// Fills the Door record from an image already in memory (the part of pcboard_read
// after the file I/O). Returns 0 or 2. The image must stay alive (it becomes
// door.pcboard_image).
int pcboard_parse(uint8_t* image, uint16_t length);

// Stores a 16-bit word little-endian at offset of the held image; nothing when
// there is no image or the word would not fit inside it.
void pcboard_put_word(int16_t value, int offset);
// The minutes left into the image (the newer layout's word; the time check keeps
// it current).
void pcboard_put_minutes_left(int16_t minutes);

// Writes the image back over the file from its start and closes the handle.
// Returns false when the write failed (the caller reports it).
bool pcboard_write_back();

// The end of the run: the credit minutes back into the image, then the image over
// the file. A failed write is told on standard error, where the BBS keeps a door's
// complaints; the exit status does not change.
void pcboard_close();

// Value of a Microsoft Binary Format single holding seconds, as whole minutes
// clamped to 0..32767.
int16_t mbf_seconds_to_minutes(const uint8_t bytes[4]);
