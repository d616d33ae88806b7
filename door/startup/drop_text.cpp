// The text drop-file reader. door_open calls drop_text_read for every kind but
// PCBOARD.SYS (DOOR32.SYS included); it loads the whole file into one buffer, splits it into lines and
// walks the lines of the kind, storing what the door uses in the Door record.
// It prints nothing and never reads outside the buffer: a short, binary or
// over-long file gives empty lines and zero numbers, never a fault.
#include "door/startup/drop_text.h"

#include <cstdlib>
#include <cstring>

#include "door/startup/door_time.h"
#include "pc/dos.h"

namespace {

// The longest layout (DOOR.SYS) has 52 lines; later lines are never looked at.
constexpr int MAX_LINES = 64;
// A drop file is a few hundred bytes; nothing beyond this is ever a field.
constexpr uint32_t MAX_FILE_BYTES = 60000;
// A day: BBS software writes huge values for callers without a limit.
constexpr int32_t MAX_DOOR32_MINUTES = 1440;

struct line_view {
  const char* text;
  size_t length;
};

struct drop_lines {
  line_view line[MAX_LINES + 1];  // 1-based; unused entries are empty
  int count;
  int line_ends;  // the CR LF pairs (LF in a file written with LF alone)
};

// CR LF ends a line. A file with no CR LF at all but LF line ends (as Linux BBS
// software writes them) is split at LF, so its fields are not lost in one line.
void split_lines(const char* data, size_t length, drop_lines& out) {
  std::memset(&out, 0, sizeof out);
  bool crlf = false;
  bool lf = false;
  for (size_t i = 0; i < length; ++i) {
    if (data[i] == '\n') {
      lf = true;
      if (i > 0 && data[i - 1] == '\r') {
        crlf = true;
        break;
      }
    }
  }
  const bool lf_only = !crlf && lf;
  size_t start = 0;
  int n = 1;
  for (size_t i = 0; i < length; ++i) {
    size_t end;
    size_t next;
    if (crlf && data[i] == '\r' && i + 1 < length && data[i + 1] == '\n') {
      end = i;
      next = i + 2;
    } else if (lf_only && data[i] == '\n') {
      end = i;
      next = i + 1;
    } else {
      continue;
    }
    ++out.line_ends;
    if (n <= MAX_LINES) out.line[n] = {data + start, end - start};
    ++n;
    start = next;
    i = next - 1;
  }
  if (start < length && n <= MAX_LINES) out.line[n++] = {data + start, length - start};
  out.count = n - 1;
}

// Copies the first room-1 characters of the line (fewer when it is shorter).
void take_text(char* dst, size_t room, const line_view& l) {
  size_t n = l.length < room - 1 ? l.length : room - 1;
  if (n) std::memcpy(dst, l.text, n);
  dst[n] = '\0';
}

// A speed: five characters as written ("2400 " of "2400 BAUD,N,8,1"), six only
// when all six are digits, so 115200 is kept whole and nothing else grows.
void take_speed(char (&dst)[7], const line_view& l) {
  take_text(dst, sizeof dst, l);
  if (std::strlen(dst) < 6) return;
  for (int i = 0; i < 6; ++i) {
    if (dst[i] < '0' || dst[i] > '9') {
      dst[5] = '\0';
      return;
    }
  }
}

int32_t take_number(const line_view& l, int width, int32_t lo, int32_t hi) {
  char buf[8];
  const size_t n = l.length < static_cast<size_t>(width) ? l.length : static_cast<size_t>(width);
  if (n) std::memcpy(buf, l.text, n);
  buf[n] = '\0';
  return drop_number(buf, -1, lo, hi);
}

// One character: Y and y give 1, N and n give 0 (odd distance from N).
uint16_t take_yes_no(const line_view& l) {
  if (l.length == 0) return 0;
  const int c = static_cast<unsigned char>(l.text[0]);
  return ((c - 'N') & 1) ? 1 : 0;
}

// COMn: or COMn; anything too short or without a digit in fourth place is no port.
int16_t take_port(const line_view& l) {
  if (l.length < 4 || l.text[3] < '0' || l.text[3] > '9') return 0;
  return static_cast<int16_t>(l.text[3] - '0');
}

// The first word of the name, cut to 14 characters.
void first_word(char* dst, const char* name) {
  size_t n = 0;
  while (name[n] && name[n] != ' ' && n < 14) ++n;
  std::memcpy(dst, name, n);
  dst[n] = '\0';
}

void take_security(door_record& d, const line_view& l) {
  d.security_level = static_cast<uint8_t>(take_number(l, 5, 0, 255));
  take_text(d.security_text, sizeof d.security_text, l);
}

void take_minutes(door_record& d, const line_view& l) {
  d.minutes_left = static_cast<int16_t>(take_number(l, 5, 0, 32767));
}

void set_ansi(door_record& d) {
  d.caller_ansi = 1;
  d.ansi_enabled = 1;
}

// Port line, then the speed line of DORINFOx.DEF and DOOR.SYS (has_speed).
void take_port_and_speed(door_record& d, const drop_lines& f, int port_line, bool has_speed) {
  d.com_port = take_port(f.line[port_line]);
  if (d.com_port == 0)
    std::strcpy(d.connect_speed, "Local");
  else if (has_speed)
    take_speed(d.connect_speed, f.line[port_line + 1]);
}

void parse_dorinfo(door_record& d, const drop_lines& f) {
  take_port_and_speed(d, f, 4, true);
  take_text(d.first_name, sizeof d.first_name, f.line[7]);
  char full[80];
  line_view first = f.line[7];
  line_view last = f.line[8];
  const size_t a = first.length < 30 ? first.length : 30;
  const size_t b = last.length < 30 ? last.length : 30;
  if (a) std::memcpy(full, first.text, a);
  full[a] = ' ';
  if (b) std::memcpy(full + a + 1, last.text, b);
  take_text(d.caller_name, sizeof d.caller_name, {full, a + 1 + b});
  take_text(d.city, sizeof d.city, f.line[9]);
  if (take_number(f.line[10], 5, -99999, 99999) & 2) set_ansi(d);
  take_security(d, f.line[11]);
  take_minutes(d, f.line[12]);
}

void parse_door_sys(door_record& d, const drop_lines& f) {
  take_port_and_speed(d, f, 1, true);
  take_text(d.node_text, 4, f.line[4]);
  take_speed(d.dte_speed, f.line[5]);
  d.display_on = take_yes_no(f.line[6]);
  d.printer_on = take_yes_no(f.line[7]);
  d.page_bell_on = take_yes_no(f.line[8]);
  d.caller_alarm_on = take_yes_no(f.line[9]);
  take_text(d.caller_name, sizeof d.caller_name, f.line[10]);
  first_word(d.first_name, d.caller_name);
  take_text(d.city, sizeof d.city, f.line[11]);
  take_text(d.password, sizeof d.password, f.line[14]);
  take_security(d, f.line[15]);
  take_minutes(d, f.line[19]);
  const line_view& g = f.line[20];
  if (g.length >= 2 && ((static_cast<unsigned char>(g.text[1]) - 'G') & 1)) set_ansi(d);
  d.page_length = static_cast<uint8_t>(take_number(f.line[21], 3, 0, 255));
  d.user_record_number = static_cast<int16_t>(take_number(f.line[26], 5, -32768, 32767));
  take_text(d.protocol_text, sizeof d.protocol_text, f.line[27]);
  take_text(d.uploads_text, sizeof d.uploads_text, f.line[28]);
  take_text(d.downloads_text, sizeof d.downloads_text, f.line[29]);
  if (f.line_ends == 31) return;
  take_text(d.birthday, sizeof d.birthday, f.line[32]);
  if (f.line_ends == 35) return;
  d.error_corrected = take_yes_no(f.line[38]);
  d.ansi_capable = take_yes_no(f.line[39]);
  if (d.ansi_capable) d.ansi_enabled = 1;
  take_text(d.messages_text, sizeof d.messages_text, f.line[52]);
}

void parse_callinfo(door_record& d, const drop_lines& f) {
  take_text(d.caller_name, sizeof d.caller_name, f.line[1]);
  first_word(d.first_name, d.caller_name);
  static constexpr const char* speeds[6] = {"2400", "300", "1200", "9600", "19200", "Local"};
  const line_view& s = f.line[2];
  if (s.length >= 1 && s.text[0] >= '0' && s.text[0] <= '5')
    std::strcpy(d.connect_speed, speeds[s.text[0] - '0']);
  take_text(d.city, sizeof d.city, f.line[3]);
  take_security(d, f.line[4]);
  take_minutes(d, f.line[5]);
  // C(olour) gives ANSI, M(onochrome) not: bit 1 of the distance from M.
  const line_view& c = f.line[6];
  if (c.length >= 1 && ((static_cast<unsigned char>(c.text[0]) - 'M') & 2)) set_ansi(d);
  take_text(d.password, sizeof d.password, f.line[7]);
  d.user_record_number = static_cast<int16_t>(take_number(f.line[8], 5, -32768, 32767));
  take_text(d.protocol_text, sizeof d.protocol_text, f.line[20]);
  d.page_length = static_cast<uint8_t>(take_number(f.line[23], 3, 0, 255));
  take_text(d.uploads_text, sizeof d.uploads_text, f.line[25]);
  take_text(d.downloads_text, sizeof d.downloads_text, f.line[26]);
  if (f.line[29].length >= 1 && f.line[29].text[0] == 'L') std::strcpy(d.connect_speed, "Local");
  d.com_port = take_port(f.line[30]);
  take_text(d.birthday, sizeof d.birthday, f.line[31]);
  take_speed(d.dte_speed, f.line[32]);
  d.error_corrected = take_yes_no(f.line[34]);
  take_text(d.node_text, 4, f.line[37]);
}

void parse_generic(door_record& d, const drop_lines& f) {
  take_port_and_speed(d, f, 2, false);
  take_minutes(d, f.line[3]);
}

// A descriptor number: digits with blanks or CR around them. A blank line names
// no handle, so an empty line never stands for standard input; anything else
// ("5x", "-3", "0x5") is no number at all, never a guess at one.
int32_t take_handle(const line_view& l) {
  const auto blank = [](char c) { return c == ' ' || c == '\r'; };
  size_t i = 0;
  while (i < l.length && blank(l.text[i])) ++i;
  if (i == l.length) return COMM_HANDLE_NONE;
  int64_t v = 0;
  const size_t first = i;
  for (; i < l.length && l.text[i] >= '0' && l.text[i] <= '9'; ++i) {
    v = v * 10 + (l.text[i] - '0');
    if (v > INT32_MAX) return COMM_HANDLE_MALFORMED;
  }
  if (i == first) return COMM_HANDLE_MALFORMED;
  while (i < l.length && blank(l.text[i])) ++i;
  return i == l.length ? static_cast<int32_t>(v) : COMM_HANDLE_MALFORMED;
}

// DOOR32.SYS: comm type, handle, baud, BBS id, user record, real name, alias,
// security, minutes, emulation, node. It names no port: a line is COM1.
void parse_door32(door_record& d, const drop_lines& f) {
  d.comm_type = static_cast<int16_t>(take_number(f.line[1], 5, -1, 99));
  d.comm_handle = take_handle(f.line[2]);
  if (d.comm_type == COMM_LOCAL) {
    d.com_port = 0;
    std::strcpy(d.connect_speed, "Local");
  } else {
    d.com_port = 1;
    take_speed(d.connect_speed, f.line[3]);
  }
  d.user_record_number = static_cast<int16_t>(take_number(f.line[5], 5, -32768, 32767));
  take_text(d.caller_name, sizeof d.caller_name, f.line[6]);
  first_word(d.first_name, d.caller_name);
  take_security(d, f.line[8]);
  d.minutes_left = static_cast<int16_t>(take_number(f.line[9], 5, 0, MAX_DOOR32_MINUTES));
  // 1 ANSI; 2-4 (Avatar, RIP, Max Graphics) all draw ANSI too.
  const int32_t emulation = take_number(f.line[10], 5, -1, 99);
  if (emulation >= 1 && emulation <= 4) set_ansi(d);
  take_text(d.node_text, sizeof d.node_text, f.line[11]);
}

}  // namespace

int32_t drop_number(const char* text, int n, int32_t lo, int32_t hi) {
  const char* p = text;
  const char* end = n < 0 ? nullptr : text + n;
  auto more = [&] { return (!end || p < end) && *p; };
  while (more() && *p == ' ') ++p;
  bool negative = false;
  if (more() && (*p == '-' || *p == '+')) negative = *p++ == '-';
  int64_t v = 0;
  while (more() && *p >= '0' && *p <= '9') {
    v = v * 10 + (*p++ - '0');
    if (v > INT32_MAX) v = INT32_MAX;  // saturate: a long run of digits cannot wrap
  }
  if (negative) v = -v;
  if (v < lo) v = lo;
  if (v > hi) v = hi;
  return static_cast<int32_t>(v);
}

void drop_text_parse(door_record& d, const char* data, size_t length) {
  static drop_lines f;
  split_lines(data, length, f);
  d.display_on = 1;
  d.pcboard_old_layout = 0;
  switch (d.drop_kind) {
    case drop_kind_t::dorinfo: parse_dorinfo(d, f); break;
    case drop_kind_t::door_sys: parse_door_sys(d, f); break;
    case drop_kind_t::callinfo: parse_callinfo(d, f); break;
    case drop_kind_t::generic: parse_generic(d, f); break;
    case drop_kind_t::door32: parse_door32(d, f); break;
    default: break;
  }
}

int drop_text_read(const char* path) {
  uint16_t h = 0;
  if (pc::dos_open(path, pc::DOS_READ | pc::DOS_DENY_NONE, h) != 0) return START_NO_DROP_FILE;
  uint32_t size = 0;
  uint32_t pos = 0;
  if (pc::dos_seek(h, 0, pc::DOS_SEEK_END, size) != 0 ||
      pc::dos_seek(h, 0, pc::DOS_SEEK_SET, pos) != 0) {
    pc::dos_close(h);
    return START_READ_ERROR;
  }
  if (size > MAX_FILE_BYTES) size = MAX_FILE_BYTES;
  char* buf = static_cast<char*>(std::malloc(size + 6));
  if (!buf) {
    pc::dos_close(h);
    return START_NO_MEMORY;
  }
  uint32_t have = 0;
  while (have < size) {
    uint16_t got = 0;
    if (pc::dos_read(h, buf + have, static_cast<uint16_t>(size - have), got) != 0 || got == 0) break;
    have += got;
  }
  if (have == 0) {
    std::free(buf);
    pc::dos_close(h);
    return START_READ_ERROR;
  }
  drop_text_parse(door, buf, have);
  char now[9];
  door_time_text(now);
  std::memcpy(door.logon_time, now, 5);
  door.logon_time[5] = '\0';
  pc::dos_close(h);
  std::free(buf);
  door.text_drop_file = 1;
  return START_OK;
}
