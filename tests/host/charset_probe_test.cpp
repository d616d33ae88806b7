// The cursor report of the charset probe: taken out of what the caller sends,
// whole and split at every edge, once only; everything else passes in order; a
// beginning that turns out to be no report is given back as it came.
#include "pc/host/charset_probe.h"

#include <gtest/gtest.h>

#include <string>

using namespace pc::host;

namespace {

// The bytes passed and the column found, the input cut into two reads at `cut`.
std::string take_in_parts(const std::string& in, size_t cut, bool hold, int& column) {
  cpr_scan s;
  std::string out;
  column = 0;
  for (const std::string& part : {in.substr(0, cut), in.substr(cut)}) {
    uint8_t buf[64 + CPR_SCAN_EXTRA];
    int col = 0;
    const int n = cpr_take(s, reinterpret_cast<const uint8_t*>(part.data()), static_cast<int>(part.size()), buf, hold,
                           col);
    out.append(reinterpret_cast<char*>(buf), static_cast<size_t>(n));
    if (col) column = col;
  }
  uint8_t rest[CPR_SCAN_EXTRA];
  int col = 0;
  out.append(reinterpret_cast<char*>(rest), static_cast<size_t>(cpr_take(s, nullptr, 0, rest, false, col)));
  return out;
}

TEST(CursorReport, TakenOutOnceWhateverTheReads) {
  const struct {
    const char* name;
    std::string in;
    std::string passed;
    int column;
  } cases[] = {
      {"alone, UTF-8", "\x1b[1;2R", "", 2},
      {"typed text around it", "ab\x1b[24;3Rcd", "abcd", 3},
      {"only the first", "\x1b[1;2R\x1b[1;3R", "\x1b[1;3R", 2},
      {"a cursor key is no report", "\x1b[A\x1b[1;5H", "\x1b[A\x1b[1;5H", 0},
      {"ESC ESC before it", "\x1b\x1b[9;80R", "\x1b", 80},
      {"no row", "\x1b[;2R", "\x1b[;2R", 0},
      {"no column", "\x1b[5;R", "\x1b[5;R", 0},
      {"column 0 is none", "\x1b[5;0R", "\x1b[5;0R", 0},
      {"five digits is too many", "\x1b[12345;2R", "\x1b[12345;2R", 0},
      {"four is not", "\x1b[9999;9999R", "", 9999},
      {"broken by a letter, then a report", "\x1b[12x\x1b[3;2R!", "\x1b[12x!", 2},
      {"a lone ESC at the end", "hi\x1b", "hi\x1b", 0},
  };
  for (const auto& c : cases) {
    for (size_t cut = 0; cut <= c.in.size(); ++cut) {
      int column = -1;
      EXPECT_EQ(take_in_parts(c.in, cut, true, column), c.passed) << c.name << ", split at " << cut;
      EXPECT_EQ(column, c.column) << c.name << ", split at " << cut;
    }
  }
}

// Without holding (a late report), a beginning at the end of a read goes out at
// once: the caller's ESC is never kept waiting for bytes that may not come.
TEST(CursorReport, ALateBeginningIsNotHeld) {
  cpr_scan s;
  uint8_t out[16 + CPR_SCAN_EXTRA];
  int column = 0;
  const std::string first = "x\x1b[1";
  EXPECT_EQ(cpr_take(s, reinterpret_cast<const uint8_t*>(first.data()), 4, out, false, column), 4);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(out), 4), first);
  const std::string whole = "\x1b[7;3R";
  EXPECT_EQ(cpr_take(s, reinterpret_cast<const uint8_t*>(whole.data()), 6, out, false, column), 0);
  EXPECT_EQ(column, 3);
}

TEST(CursorReport, TheColumnSaysTheCharset) {
  EXPECT_EQ(charset_from_column(2), charset_choice::utf8);
  for (int column : {1, 3, 4, 80}) EXPECT_EQ(charset_from_column(column), charset_choice::cp437) << column;
}

}  // namespace
