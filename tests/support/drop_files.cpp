// The drop files of the tests: one writer per kind (see the header).
#include "support/drop_files.h"

namespace testing_pc {
namespace {

// Builds each drop file as one string from a caller_info, without touching the disk. The writers
// lay out their lines in the order the format fixes and pass them here, where every line, the last
// included, gets a CR LF. Values that are not caller fields are constants, so equal input gives
// equal text.
std::string crlf(const std::vector<std::string>& lines) {
  std::string out;
  for (const auto& l : lines) out += l + "\r\n";
  return out;
}

std::string full_name(const caller_info& c) {
  // Without a last name the first stands alone, with no trailing space.
  return c.last_name.empty() ? c.first_name : c.first_name + " " + c.last_name;
}

}  // namespace

std::string door_sys(const caller_info& c) {
  const bool local = c.com_port == 0;
  // Sized up front so that each index is a fixed line position; inserting a line would shift the
  // meaning of all those after it.
  std::vector<std::string> l(52);
  l[0] = "COM" + std::to_string(c.com_port) + ":";
  l[1] = local ? "0" : c.speed;
  l[2] = "8";
  l[3] = std::to_string(c.node);
  l[4] = local ? "0" : "19200";
  l[5] = "Y";  // screen display
  l[6] = "N";  // printer
  l[7] = "Y";  // page bell
  l[8] = "Y";  // caller alarm
  l[9] = full_name(c);
  l[10] = c.city;
  l[11] = "217-555-0100";
  l[12] = "217-555-0101";
  l[13] = "SECRET";
  l[14] = std::to_string(c.security);
  l[15] = "12";
  l[16] = "12/21/26";
  // The same time limit twice, first in seconds and then in minutes: 60 minutes gives 3600 and 60.
  l[17] = std::to_string(c.minutes_left * 60);
  l[18] = std::to_string(c.minutes_left);
  l[19] = c.ansi ? "GR" : "NG";
  l[20] = std::to_string(c.page_length);
  l[21] = "N";
  l[22] = "1,2,3";
  l[23] = "7";
  l[24] = "12/31/26";
  l[25] = std::to_string(c.record);
  l[26] = c.protocol;
  l[27] = std::to_string(c.uploads);
  l[28] = std::to_string(c.downloads);
  l[29] = "0";
  l[30] = "9999";
  l[31] = c.birthday;
  l[32] = "C:\\BBS\\MSGS";
  l[33] = "C:\\BBS\\GEN";
  l[34] = "Sysop";
  l[35] = c.first_name;
  l[36] = "00:00";
  l[37] = "Y";  // error-correcting connection
  l[38] = c.ansi ? "Y" : "N";
  l[39] = "Y";
  l[40] = "14";
  l[41] = "1";
  l[42] = "01/01/70";
  l[43] = "00:00";
  l[44] = "00:00";
  l[45] = "9999";
  l[46] = "0";
  l[47] = "0";
  l[48] = "0";
  l[49] = "Local";
  l[50] = "0";
  l[51] = std::to_string(c.messages);
  return crlf(l);
}

std::string dorinfo_def(const caller_info& c) {
  const bool local = c.com_port == 0;
  // First and last name are separate lines here, so an empty last name still leaves its blank line
  // and the count stays 13.
  return crlf({c.bbs_name, c.sysop_first, c.sysop_last, "COM" + std::to_string(c.com_port),
               local ? "0 BAUD,N,8,1" : c.speed + " BAUD,N,8,1", "0", c.first_name, c.last_name, c.city,
               c.ansi ? "2" : "0", std::to_string(c.security), std::to_string(c.minutes_left), "0"});
}

std::string door32_sys(const caller_info& c, int comm_type, int handle) {
  // Comm type and handle are written as given and not checked against com_port, which decides only
  // the speed line.
  return crlf({std::to_string(comm_type), std::to_string(handle), c.com_port == 0 ? "0" : "38400", "KELDMOOR BBS 1.0",
               std::to_string(c.record), full_name(c), "SPARKY", std::to_string(c.security),
               std::to_string(c.minutes_left), c.ansi ? "1" : "0", std::to_string(c.node)});
}


std::string dos_lines(const std::vector<std::string>& lines) { return crlf(lines); }

}  // namespace testing_pc
