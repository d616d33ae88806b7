// Drop files as a DOS BBS writes them (CR LF line ends), for the tests of every
// layer: one writer per kind, the caller's fields named, each with the value of a
// typical caller so a test sets only what it is about.
#pragma once
#include <string>
#include <vector>

namespace testing_pc {

struct caller_info {
  std::string first_name = "JOHN";
  std::string last_name = "PUBLIC";  // the drop files' name is "first last"
  std::string city = "SPRINGFIELD, IL";
  int com_port = 1;            // 0: the caller sits at the local console
  std::string speed = "2400";  // connect speed (ignored when local)
  bool ansi = true;
  int security = 100;
  int minutes_left = 60;
  int node = 1;
  // DOOR.SYS's record of the caller, as its Ctrl-U panel shows it.
  int page_length = 24;
  int record = 42;
  std::string protocol = "Z";
  int uploads = 3, downloads = 5, messages = 12;
  std::string birthday = "01/01/70";
  // DORINFOx.DEF's board and sysop.
  std::string bbs_name = "KELDMOOR BBS";
  std::string sysop_first = "SYSOP", sysop_last = "LASTNAME";
};

std::string door_sys(const caller_info& c);     // 52 lines
std::string dorinfo_def(const caller_info& c);  // 13 lines (BBS, sysop, ..., minutes)
// DOOR32.SYS: comm type (0 local, 1 serial, 2 telnet) and handle, then the caller.
std::string door32_sys(const caller_info& c, int comm_type, int handle);

// Any DOS text file: the lines with CR LF ends.
std::string dos_lines(const std::vector<std::string>& lines);

}  // namespace testing_pc
