// The door's text streams: a fixed pool over DOS handles, opened through the
// int 21h wrappers so that drive mapping, case-insensitive lookup and sharing
// apply to every file the door reads or writes (configuration, REASONS.DAT, the
// activity log, drop files, shown files). Called by the door and the
// application; it never allocates and never touches host stdio.
//
// Text mode as DOS C runtimes have it: CR LF or LF ends a line and reads as "\n",
// a lone CR is an ordinary byte, a Ctrl-Z ends the file. "\n" is written as LF,
// the line end of this platform. An append stream writes each completed line with
// one DOS write (one host write on an O_APPEND descriptor), so lines from two
// nodes sharing one log never interleave; and when the file ends inside a line
// (a write cut short by a full disk, here or on another node), that write starts
// with the line end it lacks, so a torn line never swallows the next one.
#include "pc/tstream.h"

#include <cstdint>
#include <cstdio>
#include <cstring>

#include "pc/clock.h"
#include "pc/cpu.h"
#include "pc/dos.h"

namespace pc {

constexpr int TS_MAX_STREAMS = 8;
constexpr int TS_BUFFER_SIZE = 2048;  // also the longest line an append writes whole
constexpr int TS_FORMAT_SIZE = 4096;  // longest ts_printf text
constexpr uint8_t CTRL_Z = 0x1A;

struct tstream {
  bool used;
  uint16_t handle;
  bool can_read;
  bool can_write;
  bool append;
  bool at_eof;   // a read found the end (as feof)
  bool ctrl_z;   // the end came from a Ctrl-Z: nothing more is read
  bool error;
  bool mid_line;  // an append stream's last write ended inside its own line
  uint16_t rpos;
  uint16_t rlen;
  uint16_t wlen;
  uint8_t rbuf[TS_BUFFER_SIZE];
  // wlen bytes from wbuf + 1; wbuf[0] is room for the line end a torn file needs.
  uint8_t wbuf[1 + TS_BUFFER_SIZE];
};

namespace {

tstream pool[TS_MAX_STREAMS];

// True when the file's last byte is there and is not a line end. The position
// is put back (an "a+" stream reads where it stood; appends go to the end anyway).
// False when it cannot tell (an empty file, a handle that may not read).
bool file_ends_inside_line(tstream* s) {
  uint32_t here = 0, end = 0;
  if (dos_seek(s->handle, 0, DOS_SEEK_CUR, here) != 0) return false;
  uint8_t last = '\n';
  uint16_t got = 0;
  if (dos_seek(s->handle, -1, DOS_SEEK_END, end) == 0) dos_read(s->handle, &last, 1, got);
  dos_seek(s->handle, static_cast<int32_t>(here), DOS_SEEK_SET, here);
  return got == 1 && last != '\n';
}

// The appends of every node take turns from the look at the last byte to the
// end of the write: a line another node is still writing is not a torn one.
// Held for microseconds; after a few tries the line goes out without the look.
constexpr uint32_t APPEND_TURN_OFFSET = 0xFFFFFFFEu;  // far beyond any log's data
constexpr int APPEND_TURN_TRIES = 50;                 // 1 ms apart

bool take_append_turn(tstream* s) {
  for (int i = 0; i < APPEND_TURN_TRIES; ++i) {
    const uint16_t err = dos_lock(s->handle, APPEND_TURN_OFFSET, 1, true);
    if (err == 0) return true;
    if (err != DOSERR_LOCK_VIOLATION) return false;
    delay(1);
  }
  return false;
}

int flush_write(tstream* s) {
  if (s->wlen == 0) return 0;
  uint8_t* from = s->wbuf + 1;
  uint16_t count = s->wlen;
  // Text that starts with a line end ends a torn line itself.
  const bool look = s->append && !s->mid_line && from[0] != '\n';
  const bool turn = look && take_append_turn(s);
  if (turn && file_ends_inside_line(s)) {
    *--from = '\n';
    ++count;
  }
  uint16_t written = 0;
  const uint16_t err = dos_write(s->handle, from, count, written);
  if (turn) dos_lock(s->handle, APPEND_TURN_OFFSET, 1, false);
  const bool ok = !err && written == count;
  if (s->append) s->mid_line = ok && from[count - 1] != '\n';
  s->wlen = 0;
  if (!ok) s->error = true;
  return ok ? 0 : -1;
}

// Before writing on a stream that has read ahead: put the position back where
// the reader stands, so "r+" writes go where the program expects.
void drop_read_ahead(tstream* s) {
  if (s->rpos == s->rlen) return;
  uint32_t pos;
  dos_seek(s->handle, -static_cast<int32_t>(s->rlen - s->rpos), DOS_SEEK_CUR, pos);
  s->rpos = s->rlen = 0;
}

bool fill(tstream* s) {
  if (s->rpos < s->rlen) return true;
  if (s->ctrl_z) return false;
  if (s->wlen && flush_write(s) != 0) return false;
  uint16_t got = 0;
  if (dos_read(s->handle, s->rbuf, sizeof s->rbuf, got) != 0) s->error = true;
  s->rpos = 0;
  s->rlen = got;
  if (got == 0) s->at_eof = true;
  return got > 0;
}

int put_bytes(tstream* s, const char* text, size_t n) {
  if (!s || !s->used || !s->can_write) return -1;
  drop_read_ahead(s);
  int rc = 0;
  for (size_t i = 0; i < n; ++i) {
    s->wbuf[1 + s->wlen++] = static_cast<uint8_t>(text[i]);
    const bool line_done = s->append && text[i] == '\n';
    if ((line_done || s->wlen == TS_BUFFER_SIZE) && flush_write(s) != 0) rc = -1;
  }
  return rc;
}

// 5Bh create new file: never truncates a file another node has just made.
void create_if_missing(const char* path) {
  regs r{};
  r.ah = 0x5B;
  r.ptr = const_cast<char*>(path);
  int86(0x21, r);
  if (!carry(r)) dos_close(r.ax);
}

}  // namespace

tstream* ts_open(const char* path, const char* mode) {
  if (!path || !mode) return nullptr;
  tstream* s = nullptr;
  for (auto& p : pool) {
    if (!p.used) {
      s = &p;
      break;
    }
  }
  if (!s) return nullptr;
  const bool plus = std::strchr(mode, '+') != nullptr;
  for (const char* m = mode + 1; *m; ++m) {
    if (*m != '+' && *m != 't' && *m != 'b') return nullptr;
  }
  uint16_t handle = 0;
  uint16_t err = 0;
  bool can_read = plus, can_write = plus, append = false;
  switch (mode[0]) {
    case 'r':
      can_read = true;
      err = dos_open(path, (plus ? DOS_READWRITE : DOS_READ) | DOS_DENY_NONE, handle);
      break;
    case 'w':
      can_write = true;
      err = dos_create(path, handle);
      break;
    case 'a': {
      can_write = append = true;
      // Read access too where the file allows it, to see whether it ends in a line end.
      constexpr uint8_t m = DOS_READWRITE | DOS_DENY_NONE | DOS_APPEND;
      err = dos_open(path, m, handle);
      if (err == DOSERR_FILE_NOT_FOUND) {
        create_if_missing(path);
        err = dos_open(path, m, handle);
      }
      if (err == DOSERR_ACCESS_DENIED && !plus) err = dos_open(path, DOS_WRITE | DOS_DENY_NONE | DOS_APPEND, handle);
      break;
    }
    default:
      return nullptr;
  }
  if (err) return nullptr;
  *s = tstream{};
  s->used = true;
  s->handle = handle;
  s->can_read = can_read;
  s->can_write = can_write;
  s->append = append;
  return s;
}

int ts_close(tstream* s) {
  if (!s || !s->used) return -1;
  const int flushed = ts_flush(s);
  const uint16_t err = dos_close(s->handle);
  const bool failed = flushed != 0 || err != 0 || s->error;
  s->used = false;
  return failed ? -1 : 0;
}

int ts_flush(tstream* s) {
  if (!s || !s->used) return -1;
  return flush_write(s);
}

bool ts_error(tstream* s) { return !s || !s->used || s->error; }

int ts_getc(tstream* s) {
  if (!s || !s->used || !s->can_read || !fill(s)) return -1;
  const uint8_t c = s->rbuf[s->rpos++];
  if (c == CTRL_Z) {
    s->ctrl_z = s->at_eof = true;
    s->rpos = s->rlen = 0;
    return -1;
  }
  if (c == '\r' && fill(s) && s->rbuf[s->rpos] == '\n') {
    ++s->rpos;
    return '\n';
  }
  return c;
}

char* ts_gets(char* buf, int n, tstream* s) {
  if (!buf || n <= 0) return nullptr;
  int len = 0;
  while (len < n - 1) {
    const int c = ts_getc(s);
    if (c < 0) break;
    buf[len++] = static_cast<char>(c);
    if (c == '\n') break;
  }
  buf[len] = '\0';
  return len > 0 ? buf : nullptr;
}

bool ts_eof(tstream* s) { return !s || !s->used || (s->at_eof && s->rpos == s->rlen); }

int ts_puts(const char* text, tstream* s) {
  if (!text) return -1;
  return put_bytes(s, text, std::strlen(text));
}

int ts_vprintf(tstream* s, const char* fmt, va_list ap) {
  if (!fmt) return -1;
  char text[TS_FORMAT_SIZE];
  const int n = std::vsnprintf(text, sizeof text, fmt, ap);
  if (n < 0) return -1;
  const size_t len = static_cast<size_t>(n) < sizeof text ? static_cast<size_t>(n) : sizeof text - 1;
  if (put_bytes(s, text, len) != 0) return -1;
  return static_cast<size_t>(n) == len ? n : -1;  // a longer text is cut, and said so
}

int ts_printf(tstream* s, const char* fmt, ...) {
  va_list ap;
  va_start(ap, fmt);
  const int n = ts_vprintf(s, fmt, ap);
  va_end(ap);
  return n;
}

size_t ts_read(void* buf, size_t n, tstream* s) {
  if (!buf || !s || !s->used || !s->can_read) return 0;
  if (s->wlen && flush_write(s) != 0) return 0;
  auto* out = static_cast<uint8_t*>(buf);
  size_t done = 0;
  const size_t buffered = s->rlen - s->rpos;
  if (buffered) {
    const size_t take = buffered < n ? buffered : n;
    std::memcpy(out, s->rbuf + s->rpos, take);
    s->rpos = static_cast<uint16_t>(s->rpos + take);
    done = take;
  }
  while (done < n) {
    const size_t want = n - done < 0x8000 ? n - done : 0x8000;
    uint16_t got = 0;
    if (dos_read(s->handle, out + done, static_cast<uint16_t>(want), got) != 0) s->error = true;
    if (got == 0) {
      s->at_eof = true;
      break;
    }
    done += got;
  }
  return done;
}

void ts_reset() {
  for (auto& s : pool) s.used = false;
}

}  // namespace pc
