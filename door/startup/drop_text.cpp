// The text drop-file reader. door_open calls drop_text_read for every kind but
// PCBOARD.SYS (DOOR32.SYS included); it loads the whole file into one buffer, splits it into lines and
// walks the lines of the kind, storing what the door uses in the Door record.
// It prints nothing and never reads outside the buffer: a short, binary or
// over-long file gives empty lines and zero numbers, never a fault.
#include "door/startup/drop_text.h"

#include <cstdlib>
#include <cstring>
#include <span>
#include <type_traits>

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

// The fields of each kind as a table of line, reader. A reader takes its field
// from the line (some from the line after it too); the rows run in order, so a
// later row may replace what an earlier one set, and a reader that answers false
// ends the file there (a short DOOR.SYS).
using field_reader = bool (*)(door_record& d, const drop_lines& f, int line);
struct drop_field {
  int line;
  field_reader read;
};

template <auto M>
bool text(door_record& d, const drop_lines& f, int n) {
  take_text(d.*M, sizeof(d.*M), f.line[n]);
  return true;
}
template <auto M>
bool speed(door_record& d, const drop_lines& f, int n) {
  take_speed(d.*M, f.line[n]);
  return true;
}
template <auto M>
bool yes_no(door_record& d, const drop_lines& f, int n) {
  d.*M = take_yes_no(f.line[n]);
  return true;
}
template <auto M, int WIDTH, int32_t LO, int32_t HI>
bool number(door_record& d, const drop_lines& f, int n) {
  d.*M = static_cast<std::remove_reference_t<decltype(d.*M)>>(take_number(f.line[n], WIDTH, LO, HI));
  return true;
}
constexpr auto record_number = number<&door_record::user_record_number, 5, -32768, 32767>;
constexpr auto page_length = number<&door_record::page_length, 3, 0, 255>;

bool node3(door_record& d, const drop_lines& f, int n) {  // three characters of the node
  take_text(d.node_text, 4, f.line[n]);
  return true;
}
bool security(door_record& d, const drop_lines& f, int n) {
  take_security(d, f.line[n]);
  return true;
}
bool minutes(door_record& d, const drop_lines& f, int n) {
  take_minutes(d, f.line[n]);
  return true;
}
bool first_name_of_caller(door_record& d, const drop_lines&, int) {
  first_word(d.first_name, d.caller_name);
  return true;
}
// The port line, then the speed on the next line (DORINFOx.DEF and DOOR.SYS).
bool port_then_speed(door_record& d, const drop_lines& f, int n) {
  d.com_port = take_port(f.line[n]);
  if (d.com_port == 0)
    std::strcpy(d.connect_speed, "Local");
  else
    take_speed(d.connect_speed, f.line[n + 1]);
  return true;
}
// The port line alone (GENERIC.SYS): no speed.
bool port_only(door_record& d, const drop_lines& f, int n) {
  d.com_port = take_port(f.line[n]);
  if (d.com_port == 0) std::strcpy(d.connect_speed, "Local");
  return true;
}
// A file of this many line ends has no more fields.
bool more_than(door_record&, const drop_lines& f, int line_ends) { return f.line_ends != line_ends; }

// DORINFOx.DEF: the first name, then the caller's name from the first and last names.
bool dorinfo_name(door_record& d, const drop_lines& f, int n) {
  take_text(d.first_name, sizeof d.first_name, f.line[n]);
  char full[80];
  line_view first = f.line[n];
  line_view last = f.line[n + 1];
  const size_t a = first.length < 30 ? first.length : 30;
  const size_t b = last.length < 30 ? last.length : 30;
  if (a) std::memcpy(full, first.text, a);
  full[a] = ' ';
  if (b) std::memcpy(full + a + 1, last.text, b);
  take_text(d.caller_name, sizeof d.caller_name, {full, a + 1 + b});
  return true;
}
bool dorinfo_graphics(door_record& d, const drop_lines& f, int n) {
  if (take_number(f.line[n], 5, -99999, 99999) & 2) set_ansi(d);
  return true;
}
constexpr drop_field DORINFO[] = {
    {4, port_then_speed},  {7, dorinfo_name},  {9, text<&door_record::city>}, {10, dorinfo_graphics},
    {11, security},        {12, minutes},
};

bool door_sys_graphics(door_record& d, const drop_lines& f, int n) {
  const line_view& g = f.line[n];
  if (g.length >= 2 && ((static_cast<unsigned char>(g.text[1]) - 'G') & 1)) set_ansi(d);
  return true;
}
bool door_sys_ansi_capable(door_record& d, const drop_lines& f, int n) {
  d.ansi_capable = take_yes_no(f.line[n]);
  if (d.ansi_capable) d.ansi_enabled = 1;
  return true;
}
constexpr drop_field DOOR_SYS[] = {
    {1, port_then_speed},
    {4, node3},
    {5, speed<&door_record::dte_speed>},
    {6, yes_no<&door_record::display_on>},
    {7, yes_no<&door_record::printer_on>},
    {8, yes_no<&door_record::page_bell_on>},
    {9, yes_no<&door_record::caller_alarm_on>},
    {10, text<&door_record::caller_name>},
    {10, first_name_of_caller},
    {11, text<&door_record::city>},
    {14, text<&door_record::password>},
    {15, security},
    {19, minutes},
    {20, door_sys_graphics},
    {21, page_length},
    {26, record_number},
    {27, text<&door_record::protocol_text>},
    {28, text<&door_record::uploads_text>},
    {29, text<&door_record::downloads_text>},
    {31, more_than},  // the short layout ends here
    {32, text<&door_record::birthday>},
    {35, more_than},  // and the middle one here
    {38, yes_no<&door_record::error_corrected>},
    {39, door_sys_ansi_capable},
    {52, text<&door_record::messages_text>},
};

bool callinfo_speed(door_record& d, const drop_lines& f, int n) {
  static constexpr const char* speeds[6] = {"2400", "300", "1200", "9600", "19200", "Local"};
  const line_view& s = f.line[n];
  if (s.length >= 1 && s.text[0] >= '0' && s.text[0] <= '5') std::strcpy(d.connect_speed, speeds[s.text[0] - '0']);
  return true;
}
// C(olour) gives ANSI, M(onochrome) not: bit 1 of the distance from M.
bool callinfo_colour(door_record& d, const drop_lines& f, int n) {
  const line_view& c = f.line[n];
  if (c.length >= 1 && ((static_cast<unsigned char>(c.text[0]) - 'M') & 2)) set_ansi(d);
  return true;
}
bool callinfo_local(door_record& d, const drop_lines& f, int n) {
  if (f.line[n].length >= 1 && f.line[n].text[0] == 'L') std::strcpy(d.connect_speed, "Local");
  return true;
}
bool callinfo_port(door_record& d, const drop_lines& f, int n) {
  d.com_port = take_port(f.line[n]);
  return true;
}
constexpr drop_field CALLINFO[] = {
    {1, text<&door_record::caller_name>},
    {1, first_name_of_caller},
    {2, callinfo_speed},
    {3, text<&door_record::city>},
    {4, security},
    {5, minutes},
    {6, callinfo_colour},
    {7, text<&door_record::password>},
    {8, record_number},
    {20, text<&door_record::protocol_text>},
    {23, page_length},
    {25, text<&door_record::uploads_text>},
    {26, text<&door_record::downloads_text>},
    {29, callinfo_local},
    {30, callinfo_port},
    {31, text<&door_record::birthday>},
    {32, speed<&door_record::dte_speed>},
    {34, yes_no<&door_record::error_corrected>},
    {37, node3},
};

constexpr drop_field GENERIC[] = {
    {2, port_only},
    {3, minutes},
};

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
bool door32_line(door_record& d, const drop_lines& f, int n) {
  d.comm_type = static_cast<int16_t>(take_number(f.line[n], 5, -1, 99));
  d.comm_handle = take_handle(f.line[n + 1]);
  if (d.comm_type == COMM_LOCAL) {
    d.com_port = 0;
    std::strcpy(d.connect_speed, "Local");
  } else {
    d.com_port = 1;
    take_speed(d.connect_speed, f.line[n + 2]);
  }
  return true;
}
// 1 ANSI; 2-4 (Avatar, RIP, Max Graphics) all draw ANSI too.
bool door32_emulation(door_record& d, const drop_lines& f, int n) {
  const int32_t emulation = take_number(f.line[n], 5, -1, 99);
  if (emulation >= 1 && emulation <= 4) set_ansi(d);
  return true;
}
constexpr drop_field DOOR32[] = {
    {1, door32_line},
    {5, record_number},
    {6, text<&door_record::caller_name>},
    {6, first_name_of_caller},
    {8, security},
    {9, number<&door_record::minutes_left, 5, 0, MAX_DOOR32_MINUTES>},
    {10, door32_emulation},
    {11, text<&door_record::node_text>},
};

void read_fields(door_record& d, const drop_lines& f, std::span<const drop_field> fields) {
  for (const drop_field& field : fields)
    if (!field.read(d, f, field.line)) return;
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
    case drop_kind_t::dorinfo: read_fields(d, f, DORINFO); break;
    case drop_kind_t::door_sys: read_fields(d, f, DOOR_SYS); break;
    case drop_kind_t::callinfo: read_fields(d, f, CALLINFO); break;
    case drop_kind_t::generic: read_fields(d, f, GENERIC); break;
    case drop_kind_t::door32: read_fields(d, f, DOOR32); break;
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
