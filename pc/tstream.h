// The door's own small text streams over DOS handles (so drive mapping and the
// case-insensitive lookup apply to every file the door opens). Fixed pool of
// streams, no allocation.
//
// Text mode: reading takes CR LF or LF as a line end and gives "\n"; writing puts
// the platform line end (LF). An append stream ("a") writes each completed line
// with one DOS write, so lines from two nodes never interleave.
#pragma once
#include <cstdarg>
#include <cstddef>

namespace pc {

struct tstream;

// mode: "r" read, "w" create/truncate, "a" append (created when missing),
// "r+" read/write. Sharing is deny-none. Null when it cannot be opened.
tstream* ts_open(const char* path, const char* mode);
int ts_close(tstream* s);  // flushes; 0 or -1

// As fgets: up to n-1 bytes, stops after "\n"; null at end of file with nothing read.
char* ts_gets(char* buf, int n, tstream* s);
int ts_getc(tstream* s);   // a byte, or -1 at end of file
bool ts_eof(tstream* s);

int ts_puts(const char* text, tstream* s);  // 0 or -1
int ts_printf(tstream* s, const char* fmt, ...) __attribute__((format(printf, 2, 3)));
int ts_vprintf(tstream* s, const char* fmt, va_list ap);
int ts_flush(tstream* s);
bool ts_error(tstream* s);  // as ferror: a read or write of the stream has failed

// Raw reads of the underlying handle (drop files are read whole).
size_t ts_read(void* buf, size_t n, tstream* s);

// Forgets every stream without closing (machine boot: dos_reset closes the handles).
void ts_reset();

}  // namespace pc
