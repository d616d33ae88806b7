// The text drop-file reader: a table of drop files (as bytes) -> Door record fields.
#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "door/door.h"
#include "door/startup/drop_text.h"

namespace {

// Puts end after every line, the last one included, so joined pieces can be set one after another,
// as the mixed file below does.
std::string join(const std::vector<std::string>& lines, const char* end) {
  std::string s;
  for (const auto& l : lines) s += l + end;
  return s;
}

std::string example(const char* name) {
  // Binary mode keeps the CR LF pairs as they are on disk. A file that cannot be opened gives an
  // empty string, and the cases built on it then fail at their fields.
  std::ifstream in(std::string(TOLVANE_SOURCE_DIR) + "/examples/" + name, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// The 52 lines of examples/DOOR.SYS, to cut and bend per case.
std::vector<std::string> door_sys_lines() {
  std::vector<std::string> v;
  std::string s = example("DOOR.SYS");
  size_t at = 0;
  // Each pass takes the text up to the next CR LF and moves at past the pair: "a\r\nb\r\n" gives a
  // from 0 and b from 3, then finds no more. Text after the last CR LF is dropped.
  for (size_t p; (p = s.find("\r\n", at)) != std::string::npos; at = p + 2) v.push_back(s.substr(at, p - at));
  return v;
}

// Works on a copy, so the caller's list stays whole. Should n exceed the number of lines, empty
// ones are added.
std::vector<std::string> first(std::vector<std::string> v, size_t n) {
  v.resize(n);
  return v;
}

// The values a parsed file must leave in the Door record. The tables fill it by position, so a new
// or moved member means changing every full initialiser below.
struct expect {
  int16_t com_port;
  const char* connect_speed;
  const char* caller_name;
  const char* first_name;
  const char* city;
  int16_t minutes_left;
  uint16_t caller_ansi;
  uint16_t ansi_enabled;
  uint8_t security_level;
  const char* node_text;
  uint8_t page_length;
  const char* birthday;
  uint16_t error_corrected;
  uint16_t ansi_capable;
  const char* messages_text;
};

// One parser run: the layout to use, the raw bytes, and the record they must give. name also
// becomes part of the test's name.
struct drop_case {
  const char* name;
  drop_kind_t kind;
  std::string bytes;
  expect e;
};

// Replaces one line in a copy of the list. line counts from 1, as the line numbers of a drop file
// do, and must not go past the last line.
std::vector<std::string> with(std::vector<std::string> v, size_t line, const std::string& text) {
  v[line - 1] = text;
  return v;
}

// Builds each expectation as a copy of a full one with only the changed fields set, so a case
// shows just what its bytes alter.
std::vector<drop_case> cases() {
  const auto ds = door_sys_lines();
  const expect full_door_sys{1,  "19200", "JOHN Q PUBLIC", "JOHN", "SPRINGFIELD, IL", 60, 1, 1, 100,
                             "1", 23,    "01/01/70",      1,      1,      "17"};
  expect d31 = full_door_sys;
  d31.birthday = "";
  d31.error_corrected = 0;
  d31.ansi_capable = 0;
  d31.messages_text = "";
  // Four more lines bring the birthday back, and nothing else that is checked here.
  expect d35 = d31;
  d35.birthday = "01/01/70";
  // A file that uses LF throughout must read exactly like the CR LF one.
  expect lf_only = full_door_sys;
  // Line 10 ends in LF alone inside a CR LF file: it swallows line 11, all later lines move up.
  std::string mixed = join(first(ds, 9), "\r\n") + ds[9] + "\n" + join(std::vector(ds.begin() + 10, ds.end()), "\r\n");
  expect mixed_e = full_door_sys;
  // Name and city have become one line, cut at 25 characters: 13 for the name, 1 for the LF and 11
  // for SPRINGFIELD, so the state is lost.
  mixed_e.caller_name = "JOHN Q PUBLIC\nSPRINGFIELD";
  mixed_e.city = "555-555-1212";
  mixed_e.security_level = 25;
  mixed_e.minutes_left = 0;  // GR moved up to line 19
  mixed_e.caller_ansi = 0;   // line 20 is now 23
  mixed_e.ansi_enabled = 1;  // line 39 (was 40) says Y
  mixed_e.page_length = 0;
  // The line now read as the birthday is a path, cut to the eight characters of a date.
  mixed_e.birthday = "C:\\BBS\\M";
  mixed_e.error_corrected = 1;
  mixed_e.messages_text = "";
  expect local_e = full_door_sys;
  local_e.com_port = 0;
  local_e.connect_speed = "Local";
  expect big = full_door_sys;
  // 99999 is held at the top of int16_t. The 20-letter name fits caller_name whole, while
  // first_name keeps 14 letters.
  big.minutes_left = 32767;
  big.first_name = "ABCDEFGHIJKLMN";
  big.caller_name = "ABCDEFGHIJKLMNOPQRST";
  expect neg = full_door_sys;
  // -20 minutes become 0, and "CO" is too short to hold a port digit, so the port is 0 and the run
  // local.
  neg.minutes_left = 0;
  neg.com_port = 0;
  neg.connect_speed = "Local";
  // Missing lines read as empty: no node, page length 0, the display flag off.
  expect one_line{1, "", "", "", "", 0, 0, 0, 0, "", 0, "", 0, 0, ""};
  // Without a digit after COM the port is 0, which also turns the speed into "Local".
  expect empty_port{0, "Local", "", "", "", 0, 0, 0, 0, "", 0, "", 0, 0, ""};

  // The parser never sees the file name, so the node stays at three blanks here; door_open is what
  // takes it from DORINFO1. The page length of 23 and the empty birthday are what the record holds
  // when a layout has no line for them.
  const expect dorinfo{1, "2400 ", "JOHN PUBLIC", "JOHN", "SPRINGFIELD, IL", 60, 1, 1, 100, "   ", 23, "", 0, 0, ""};
  expect dorinfo_mono = dorinfo;
  dorinfo_mono.caller_ansi = dorinfo_mono.ansi_enabled = 0;
  dorinfo_mono.com_port = 0;
  dorinfo_mono.connect_speed = "Local";
  const std::vector<std::string> di = {"BBS", "JANE", "SYSOP", "COM0", "2400 BAUD,N,8,1", " 0",
                                       "JOHN", "PUBLIC", "SPRINGFIELD, IL", "1", "100", "60"};

  const expect callinfo{1, "9600", "JOHN Q PUBLIC", "JOHN", "SPRINGFIELD, IL", 60, 1, 1, 100, "1", 23, "01/01/70", 1, 0, ""};
  std::vector<std::string> ci;
  {
    std::string s = example("CALLINFO.BBS");
    size_t at = 0;
    // Split in the same way as door_sys_lines: only text closed by CR LF becomes a line.
    for (size_t p; (p = s.find("\r\n", at)) != std::string::npos; at = p + 2) ci.push_back(s.substr(at, p - at));
  }
  expect ci_local = callinfo;
  ci_local.connect_speed = "Local";
  ci_local.caller_ansi = ci_local.ansi_enabled = 0;
  expect ci_l29 = callinfo;
  ci_l29.connect_speed = "Local";

  // This layout fills only the port and the minutes, so the speed is empty for a remote caller and
  // "Local" for COM0.
  const expect generic{1, "", "", "", "", 60, 0, 0, 0, "   ", 23, "", 0, 0, ""};
  expect generic_local = generic;
  generic_local.com_port = 0;
  generic_local.connect_speed = "Local";

  return {
      {"door_sys_52", drop_kind_t::door_sys, example("DOOR.SYS"), full_door_sys},
      {"door_sys_31", drop_kind_t::door_sys, join(first(ds, 31), "\r\n"), d31},
      {"door_sys_35", drop_kind_t::door_sys, join(first(ds, 35), "\r\n"), d35},
      {"door_sys_lf_only", drop_kind_t::door_sys, join(ds, "\n"), lf_only},
      {"door_sys_mixed", drop_kind_t::door_sys, mixed, mixed_e},
      {"door_sys_com0", drop_kind_t::door_sys, join(with(ds, 1, "COM0:"), "\r\n"), local_e},
      {"door_sys_big_numbers", drop_kind_t::door_sys,
       join(with(with(ds, 19, "99999"), 10, "ABCDEFGHIJKLMNOPQRST"), "\r\n"), big},
      {"door_sys_negative_minutes_short_port", drop_kind_t::door_sys,
       join(with(with(ds, 19, "-20"), 1, "CO"), "\r\n"), neg},
      {"door_sys_one_line", drop_kind_t::door_sys, "COM1:", one_line},
      {"door_sys_port_no_digit", drop_kind_t::door_sys, "COMX:\r\n", empty_port},
      {"dorinfo", drop_kind_t::dorinfo, example("DORINFO1.DEF"), dorinfo},
      {"dorinfo_mono_local", drop_kind_t::dorinfo, join(di, "\r\n"), dorinfo_mono},
      {"callinfo", drop_kind_t::callinfo, example("CALLINFO.BBS"), callinfo},
      {"callinfo_code5_mono", drop_kind_t::callinfo, join(with(with(ci, 2, "5"), 6, "MONO"), "\r\n"), ci_local},
      {"callinfo_line29_local", drop_kind_t::callinfo, join(with(ci, 29, "LOCAL"), "\r\n"), ci_l29},
      {"generic", drop_kind_t::generic, example("GENERIC.SYS"), generic},
      {"generic_local", drop_kind_t::generic, "X\r\nCOM0:\r\n60\r\n", generic_local},
  };
}

// GoogleTest finds this by argument type, so it must stay in the namespace of drop_case. Failures
// then show the case name instead of a dump of the struct.
void PrintTo(const drop_case& c, std::ostream* os) { *os << c.name; }

class DropText : public ::testing::TestWithParam<drop_case> {};

TEST_P(DropText, FillsTheRecord) {
  const drop_case& c = GetParam();
  // The record is global and outlives each case, so it is reset first. drop_kind comes next, since
  // the parser chooses the layout by it.
  door_record_reset();
  door.drop_kind = c.kind;
  // Copied into an exact-size heap block, so a read past the data trips ASan.
  std::vector<char> bytes(c.bytes.begin(), c.bytes.end());
  drop_text_parse(door, bytes.data(), bytes.size());
  const expect& e = c.e;
  EXPECT_EQ(door.com_port, e.com_port);
  EXPECT_STREQ(door.connect_speed, e.connect_speed);
  EXPECT_STREQ(door.caller_name, e.caller_name);
  EXPECT_STREQ(door.first_name, e.first_name);
  EXPECT_STREQ(door.city, e.city);
  EXPECT_EQ(door.minutes_left, e.minutes_left);
  EXPECT_EQ(door.caller_ansi, e.caller_ansi);
  EXPECT_EQ(door.ansi_enabled, e.ansi_enabled);
  EXPECT_EQ(door.security_level, e.security_level);
  EXPECT_STREQ(door.node_text, e.node_text);
  EXPECT_EQ(door.page_length, e.page_length);
  EXPECT_STREQ(door.birthday, e.birthday);
  EXPECT_EQ(door.error_corrected, e.error_corrected);
  EXPECT_EQ(door.ansi_capable, e.ansi_capable);
  EXPECT_STREQ(door.messages_text, e.messages_text);
  EXPECT_EQ(door.display_on, c.kind == drop_kind_t::door_sys && c.bytes.size() < 10 ? 0 : 1);
}

// The case name goes into the test name, so it must be unique and made of letters, digits and
// underscores.
INSTANTIATE_TEST_SUITE_P(Kinds, DropText, ::testing::ValuesIn(cases()),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(DropText, DoorSysTogglesAndTexts) {
  door_record_reset();
  door.drop_kind = drop_kind_t::door_sys;
  auto ds = door_sys_lines();
  ds[5] = "n";  // screen display off
  const std::string s = join(ds, "\r\n");
  drop_text_parse(door, s.data(), s.size());
  EXPECT_EQ(door.display_on, 0);
  EXPECT_EQ(door.printer_on, 0);
  EXPECT_EQ(door.page_bell_on, 1);
  EXPECT_EQ(door.caller_alarm_on, 1);
  EXPECT_STREQ(door.password, "SECRET");
  EXPECT_STREQ(door.security_text, "100");
  EXPECT_STREQ(door.dte_speed, "38400");
  EXPECT_EQ(door.user_record_number, 42);
  EXPECT_STREQ(door.protocol_text, "Z");
  EXPECT_STREQ(door.uploads_text, "12");
  EXPECT_STREQ(door.downloads_text, "34");
}

TEST(DropText, BinaryAndOverlongInputStayInBounds) {
  std::vector<char> junk(5000);
  // A fixed formula, so a failure can be repeated. The bytes include zeros, the first at index 0,
  // and values above 127.
  for (size_t i = 0; i < junk.size(); ++i) junk[i] = static_cast<char>((i * 131) ^ (i >> 3));
  // Guarantees at least one line end, behind a first line of 100 bytes that is far longer than the
  // name fields.
  junk[100] = '\r';
  junk[101] = '\n';
  for (drop_kind_t k : {drop_kind_t::door_sys, drop_kind_t::dorinfo, drop_kind_t::callinfo, drop_kind_t::generic,
                        drop_kind_t::door32}) {
    door_record_reset();
    door.drop_kind = k;
    drop_text_parse(door, junk.data(), junk.size());
    // A length below the array's size shows that the terminator is still inside the field.
    EXPECT_LT(std::strlen(door.caller_name), sizeof door.caller_name);
    EXPECT_GE(door.minutes_left, 0);
  }
}

// DOOR32.SYS: the eleven lines, and the fields it fills that the other kinds do not.
struct door32_case {
  const char* name;
  std::vector<std::string> lines;  // CR LF ends unless lf
  bool lf;
  int16_t comm_type;
  int32_t comm_handle;
  int16_t com_port;
  const char* connect_speed;
  const char* caller_name;
  const char* first_name;
  int16_t user_record_number;
  uint8_t security_level;
  int16_t minutes_left;
  uint16_t ansi;
  const char* node_text;
};

TEST(DropText, Door32Fields) {
  const std::vector<std::string> l = {"2", "5", "38400", "TOLVANE TEST BBS 1.0", "42", "John Q Public",
                                      "Sparky", "100", "60", "1", "1"};
  // with() changes a copy, so every row starts from the same eleven lines and differs in one.
  auto w = [&](size_t line, const std::string& text) { return with(l, line, text); };
  const door32_case cases[] = {
      {"telnet", l, false, 2, 5, 1, "38400", "John Q Public", "John", 42, 100, 60, 1, "1"},
      {"lf_only", l, true, 2, 5, 1, "38400", "John Q Public", "John", 42, 100, 60, 1, "1"},
      {"serial", w(1, "1"), false, 1, 5, 1, "38400", "John Q Public", "John", 42, 100, 60, 1, "1"},
      {"local", w(1, "0"), false, 0, 5, 0, "Local", "John Q Public", "John", 42, 100, 60, 1, "1"},
      {"unknown_type", w(1, "7"), false, 7, 5, 1, "38400", "John Q Public", "John", 42, 100, 60, 1, "1"},
      {"no_handle", w(2, ""), false, 2, -1, 1, "38400", "John Q Public", "John", 42, 100, 60, 1, "1"},
      {"handle_not_a_number", w(2, "x5"), false, 2, COMM_HANDLE_MALFORMED, 1, "38400", "John Q Public", "John", 42, 100, 60, 1, "1"},
      {"handle_blanks", w(2, "  12 "), false, 2, 12, 1, "38400", "John Q Public", "John", 42, 100, 60, 1, "1"},
      {"handle_trailing_text", w(2, "5x"), false, 2, COMM_HANDLE_MALFORMED, 1, "38400", "John Q Public", "John", 42,
       100, 60, 1, "1"},
      {"handle_too_big", w(2, "99999999999"), false, 2, COMM_HANDLE_MALFORMED, 1, "38400", "John Q Public", "John", 42, 100, 60, 1,
       "1"},
      {"baud_six_digits_whole", w(3, "115200"), false, 2, 5, 1, "115200", "John Q Public", "John", 42, 100, 60, 1, "1"},
      {"baud_cut_to_6", w(3, "1000000"), false, 2, 5, 1, "100000", "John Q Public", "John", 42, 100, 60, 1, "1"},
      {"baud_five_and_text", w(3, "14400 BAUD"), false, 2, 5, 1, "14400", "John Q Public", "John", 42, 100, 60, 1, "1"},
      {"real_name_not_alias", w(7, "Zorro"), false, 2, 5, 1, "38400", "John Q Public", "John", 42, 100, 60, 1, "1"},
      {"long_name_cut", w(6, "Maximiliansebastianfritz von Hohenlohe"), false, 2, 5, 1, "38400",
       "Maximiliansebastianfritz ", "Maximilianseba", 42, 100, 60, 1, "1"},
      {"minutes_clamped_to_a_day", w(9, "9999"), false, 2, 5, 1, "38400", "John Q Public", "John", 42, 100, 1440, 1,
       "1"},
      {"minutes_a_day", w(9, "1440"), false, 2, 5, 1, "38400", "John Q Public", "John", 42, 100, 1440, 1, "1"},
      {"negative_minutes", w(9, "-5"), false, 2, 5, 1, "38400", "John Q Public", "John", 42, 100, 0, 1, "1"},
      {"ascii", w(10, "0"), false, 2, 5, 1, "38400", "John Q Public", "John", 42, 100, 60, 0, "1"},
      {"avatar_as_ansi", w(10, "2"), false, 2, 5, 1, "38400", "John Q Public", "John", 42, 100, 60, 1, "1"},
      {"max_graphics_as_ansi", w(10, "4"), false, 2, 5, 1, "38400", "John Q Public", "John", 42, 100, 60, 1, "1"},
      {"unknown_emulation", w(10, "5"), false, 2, 5, 1, "38400", "John Q Public", "John", 42, 100, 60, 0, "1"},
      {"node_five_digits", w(11, "123456"), false, 2, 5, 1, "38400", "John Q Public", "John", 42, 100, 60, 1,
       "12345"},
      {"security_low_8_bits", w(8, "300"), false, 2, 5, 1, "38400", "John Q Public", "John", 42, 255, 60, 1, "1"},
      {"ten_lines", first(l, 10), false, 2, 5, 1, "38400", "John Q Public", "John", 42, 100, 60, 1, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    door_record_reset();
    door.drop_kind = drop_kind_t::door32;
    const std::string text = join(c.lines, c.lf ? "\n" : "\r\n");
    std::vector<char> bytes(text.begin(), text.end());
    drop_text_parse(door, bytes.data(), bytes.size());
    EXPECT_EQ(door.comm_type, c.comm_type);
    EXPECT_EQ(door.comm_handle, c.comm_handle);
    EXPECT_EQ(door.com_port, c.com_port);
    EXPECT_STREQ(door.connect_speed, c.connect_speed);
    EXPECT_STREQ(door.caller_name, c.caller_name);
    EXPECT_STREQ(door.first_name, c.first_name);
    EXPECT_EQ(door.user_record_number, c.user_record_number);
    EXPECT_EQ(door.security_level, c.security_level);
    // The text keeps up to five characters as written, so the row with 300 expects "300" here
    // beside a level of 255.
    EXPECT_STREQ(door.security_text, c.lines[7].substr(0, 5).c_str());
    EXPECT_EQ(door.minutes_left, c.minutes_left);
    EXPECT_EQ(door.caller_ansi, c.ansi);
    EXPECT_EQ(door.ansi_enabled, c.ansi);
    // With only ten lines the node is empty, not the three blanks of the kinds that have no node
    // line.
    EXPECT_STREQ(door.node_text, c.node_text);
    EXPECT_STREQ(door.city, "");
    EXPECT_EQ(door.display_on, 1);
  }
}

TEST(DropText, Door32SampleIsATelnetCaller) {
  door_record_reset();
  door.drop_kind = drop_kind_t::door32;
  const std::string text = example("DOOR32.SYS");
  drop_text_parse(door, text.data(), text.size());
  EXPECT_EQ(door.comm_type, COMM_TELNET);
  EXPECT_STREQ(door.caller_name, "John Q Public");
  EXPECT_STREQ(door.node_text, "1");
}

// n is the most characters to read; -1 reads to the end of the text.
struct number_case {
  const char* text;
  int n;
  int32_t expect;
};

// The limit on characters applies before the range: 3 characters of "123456" give 123, while 5 of
// "99999" give 99999, which is then held at 32767. Fourteen nines end at the same limit instead of
// wrapping round, and text without digits gives 0.
TEST(DropNumber, ConvertsAndClamps) {
  const number_case cases[] = {
      {"  42xyz", -1, 42}, {"-7", -1, 0},      {"+12", -1, 12},         {"abc", -1, 0},
      {"", -1, 0},         {"99999", 5, 32767}, {"123456", 3, 123},     {"99999999999999", -1, 32767},
  };
  for (const auto& c : cases) EXPECT_EQ(drop_number(c.text, c.n, 0, 32767), c.expect) << c.text;
  // With a lower bound below zero the sign counts, so the 0 for "-7" above came from the range and
  // not from the reading.
  EXPECT_EQ(drop_number("-9", -1, -100, 100), -9);
}

}  // namespace
