// BIOS video (int 10h): teletype, scrolls, character writes, and the dump format.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "pc/cpu.h"
#include "pc/video.h"
#include "support/machine_fixture.h"

using namespace pc;

namespace {

// Drives the video BIOS the way a program would: this helper loads the registers, issues int 10h
// and returns them as the handler left them. The other helpers build on it to place the cursor,
// print and fill the screen, while the tests check results through video(), video_row_text() and
// video_attr() as well as returned registers. The fixture boots a new machine per test, so a test
// starts at row 0, column 0 on blanks in attribute 07h. Cases in a table share one machine and
// must set up their own screen.
regs bios(uint8_t ah, uint8_t al = 0, uint16_t bx = 0, uint16_t cx = 0, uint16_t dx = 0) {
  regs r{};
  r.ah = ah;
  r.al = al;
  r.bx = bx;
  r.cx = cx;
  r.dx = dx;
  int86(0x10, r);
  return r;
}
// Row goes in DH and column in DL, so row 3, column 7 is passed as 0x0307.
void goto_rc(int row, int col) { bios(0x02, 0, 0, 0, static_cast<uint16_t>(row << 8 | col)); }
void teletype(const std::string& s) {
  for (char c : s) bios(0x0E, static_cast<uint8_t>(c));
}
char ch_at(int row, int col) { return video_row_text(row)[col]; }

// Row r holds the letter 'A' + r in attribute r + 1 (so every row is recognisable).
void fill_rows() {
  for (int r = 0; r < VIDEO_ROWS; ++r) {
    goto_rc(r, 0);
    // A count of VIDEO_COLS from column 0 fills exactly one row; a larger count would run on into
    // the next. Row 24 ends up as 'Y' in attribute 25.
    bios(0x09, static_cast<uint8_t>('A' + r), static_cast<uint16_t>(r + 1), VIDEO_COLS);
  }
}
std::string column(int col) {
  std::string s;
  for (int r = 0; r < VIDEO_ROWS; ++r) s += ch_at(r, col);
  return s;
}

class Video : public testing_pc::MachineTest {};

struct teletype_case {
  const char* name;
  int row, col;
  const char* input;
  int want_row, want_col;
  const char* want_row_prefix;  // text of the start row from column 0
};

// Keep the wrap case last, because the checks after the loop read the screen it leaves. Starting
// at column 78, X and Y fill row 3, Z lands at row 4, column 0, and the cursor stops at column 1.
const teletype_case TELETYPE_CASES[] = {
    {"glyphs advance", 0, 0, "AB", 0, 2, "AB "},
    {"cr to column 0", 0, 0, "AB\r", 0, 0, "AB "},
    {"lf keeps column", 2, 3, "\n", 3, 3, "    "},
    {"bs moves left, erases nothing", 0, 0, "AB\b", 0, 1, "AB "},
    {"bs stops at column 0", 0, 0, "\b\b", 0, 0, " "},
    {"other control bytes are glyphs", 0, 0, "\x01\x1b\t", 0, 3, "\x01\x1b\t "},
    {"wrap past column 79", 3, 78, "XYZ", 4, 1, ""},
};

TEST_F(Video, TeletypeTable) {
  for (const auto& tc : TELETYPE_CASES) {
    SCOPED_TRACE(tc.name);
    // The cases share one machine, so text left by the previous case would otherwise show up in
    // the prefix check.
    video_reset();
    goto_rc(tc.row, tc.col);
    teletype(tc.input);
    EXPECT_EQ(video().cursor_row, tc.want_row);
    EXPECT_EQ(video().cursor_col, tc.want_col);
    const std::string prefix = tc.want_row_prefix;
    EXPECT_EQ(video_row_text(tc.row).substr(0, prefix.size()), prefix);
  }
  EXPECT_EQ(ch_at(3, 78), 'X');
  EXPECT_EQ(ch_at(3, 79), 'Y');
  EXPECT_EQ(ch_at(4, 0), 'Z');
}

TEST_F(Video, TeletypeKeepsTheCellAttribute) {
  // Service 09h leaves the cursor where it is, so the Q below lands on this same cell and must
  // take over its 1Eh.
  bios(0x09, ' ', 0x1E, 1);
  teletype("Q");
  EXPECT_EQ(ch_at(0, 0), 'Q');
  EXPECT_EQ(video_attr(0, 0), 0x1E);
}

// The hook is a plain function and can't capture anything, so the handler it chains to and its log
// live at namespace scope.
handler saved_video;
std::vector<uint8_t> seen;
void logging_hook(regs& r) {
  // Log AH before chaining, since the handler may return a result in it, as service 08h does with
  // the attribute.
  seen.push_back(r.ah);
  saved_video(r);
}

// The bottom-row scroll happens inside the BIOS: a hook sees only the caller's 0Eh.
TEST_F(Video, TeletypeScrollsAtTheBottomInsideTheBios) {
  fill_rows();
  saved_video = getvect(0x10);
  // Hooked only after fill_rows(), whose 50 calls would otherwise fill the log.
  setvect(0x10, logging_hook);
  seen.clear();
  goto_rc(24, 5);
  teletype("\n");
  EXPECT_EQ(seen, (std::vector<uint8_t>{0x02, 0x0E}));
  EXPECT_EQ(column(0), "BCDEFGHIJKLMNOPQRSTUVWXY ");
  EXPECT_EQ(video_attr(24, 0), 0x07);
  EXPECT_EQ(video_attr(23, 0), 25);  // old row 24 moved up with its attribute
  EXPECT_EQ(video().cursor_row, 24);
  EXPECT_EQ(video().cursor_col, 5);

  goto_rc(24, 79);
  teletype("!");  // wrap on the last row scrolls as well
  EXPECT_EQ(ch_at(23, 79), '!');
  EXPECT_EQ(column(0), "CDEFGHIJKLMNOPQRSTUVWXY  ");
  EXPECT_EQ(video().cursor_row, 24);
  EXPECT_EQ(video().cursor_col, 0);
  // The checks above are EXPECTs, which carry on after a failure, so the old handler is put back
  // either way.
  setvect(0x10, saved_video);
}

int bells;
TEST_F(Video, BelRingsTheBellAndLeavesTheScreen) {
  bells = 0;
  video_set_bell([] { ++bells; });
  // Taken after the bell is installed, so only the BEL bytes themselves could move the counter.
  const uint32_t gen = video().generation;
  teletype("\a\a");
  video_set_bell(nullptr);
  teletype("\a");  // silent, and still nothing drawn
  EXPECT_EQ(bells, 2);
  EXPECT_EQ(video().generation, gen);
  EXPECT_EQ(video().cursor_col, 0);
}

struct scroll_case {
  const char* name;
  uint8_t ah, al, fill;
  int top, left, bottom, right;
  const char* col10;  // column 10, rows 0-24, after the call (' ' = blank)
  bool sides_untouched;  // the columns left and right of the rectangle
};

// Rows 2-4 of column 10 start as C, D, E. One line up gives D, E, blank; two lines down gives
// blank, blank, C. In the clamped case rows 22-24 hold W, X, Y and become X, Y, blank.
const scroll_case SCROLL_CASES[] = {
    {"06h one line", 0x06, 1, 0x1F, 2, 10, 4, 20, "ABDE FGHIJKLMNOPQRSTUVWXY", true},
    {"07h two lines", 0x07, 2, 0x1F, 2, 10, 4, 20, "AB  CFGHIJKLMNOPQRSTUVWXY", true},
    {"AL=0 clears", 0x06, 0, 0x1F, 2, 10, 4, 20, "AB   FGHIJKLMNOPQRSTUVWXY", true},
    {"AL above height clears", 0x07, 9, 0x1F, 2, 10, 4, 20, "AB   FGHIJKLMNOPQRSTUVWXY", true},
    {"lower right clamped", 0x06, 1, 0x1F, 22, 0, 40, 200, "ABCDEFGHIJKLMNOPQRSTUVXY ", false},
    {"upper left off screen", 0x06, 1, 0x1F, 30, 0, 40, 79, "ABCDEFGHIJKLMNOPQRSTUVWXY", false},
};

TEST_F(Video, ScrollRectangleTable) {
  for (const auto& tc : SCROLL_CASES) {
    SCOPED_TRACE(tc.name);
    // Rewrites every character and attribute, which undoes the previous case's scroll.
    fill_rows();
    bios(tc.ah, tc.al, static_cast<uint16_t>(tc.fill << 8), static_cast<uint16_t>(tc.top << 8 | tc.left),
         static_cast<uint16_t>(tc.bottom << 8 | tc.right));
    const std::string want = tc.col10;
    EXPECT_EQ(column(10), want);
    if (tc.sides_untouched) {
      EXPECT_EQ(column(tc.left - 1), "ABCDEFGHIJKLMNOPQRSTUVWXY");
      EXPECT_EQ(column(tc.right + 1), "ABCDEFGHIJKLMNOPQRSTUVWXY");
    }
    for (int r = 0; r < VIDEO_ROWS; ++r) {
      // A blank in the expected column marks a row the scroll opened up, and such a row must carry
      // the fill attribute from BH.
      if (want[r] == ' ') {
        EXPECT_EQ(video_attr(r, 10), tc.fill) << "row " << r;
      }
    }
  }
}

TEST_F(Video, WriteCountRunsOnAcrossRowsAndStopsAtTheEnd) {
  goto_rc(0, 78);
  // Five cells from column 78 cover columns 78-79 of row 0 and columns 0-2 of row 1.
  bios(0x09, 'x', 0x4E, 5);
  EXPECT_EQ(video_row_text(0).substr(76), "  xx");
  EXPECT_EQ(video_row_text(1).substr(0, 4), "xxx ");
  EXPECT_EQ(video_attr(1, 2), 0x4E);
  EXPECT_EQ(video_attr(1, 3), 0x07);
  EXPECT_EQ(video().cursor_row, 0);  // 09h leaves the cursor
  EXPECT_EQ(video().cursor_col, 78);

  goto_rc(0, 79);
  bios(0x0A, 'y', 0x70, 2);  // character only: attributes stay
  EXPECT_EQ(ch_at(0, 79), 'y');
  EXPECT_EQ(video_attr(0, 79), 0x4E);
  EXPECT_EQ(ch_at(1, 0), 'y');

  goto_rc(24, 78);
  bios(0x09, 'z', 0x1F, 500);  // stops at the last cell
  EXPECT_EQ(video_row_text(24).substr(78), "zz");
  // Only two cells were left for the count of 500; a blank here shows the write did not wrap to
  // the top.
  EXPECT_EQ(ch_at(0, 0), ' ');
}

TEST_F(Video, ReadServices) {
  goto_rc(3, 7);
  bios(0x09, 'k', 0x5A, 1);
  regs r = bios(0x08);
  EXPECT_EQ(r.al, 'k');
  EXPECT_EQ(r.ah, 0x5A);
  r = bios(0x03);
  EXPECT_EQ(r.dh, 3);
  EXPECT_EQ(r.dl, 7);
  EXPECT_EQ(r.cx, 0x0607);
  r = bios(0x0F);
  EXPECT_EQ(r.al, 3);
  EXPECT_EQ(r.ah, 80);
  EXPECT_EQ(r.bh, 0);
  goto_rc(40, 100);  // clamped, so writes stay on the screen
  r = bios(0x03);
  EXPECT_EQ(r.dh, 24);
  EXPECT_EQ(r.dl, 79);
}

// The renderer redraws and the idle rule wakes on real changes only.
TEST_F(Video, GenerationCountsRealChangesOnly) {
  uint32_t gen = video().generation;
  goto_rc(1, 1);
  EXPECT_NE(video().generation, gen);
  gen = video().generation;
  goto_rc(1, 1);
  // From row 1, column 1 the 80 cells reach row 2, column 0. All of them already hold a blank in
  // 07h, so neither character nor attribute changes.
  bios(0x09, ' ', 0x07, 80);  // blanks over blanks
  EXPECT_EQ(video().generation, gen);
  bios(0x09, '#', 0x07, 1);
  EXPECT_NE(video().generation, gen);
}

TEST_F(Video, DumpFormat) {
  bios(0x09, 'H', 0x1F, 1);
  goto_rc(0, 1);
  bios(0x09, 'i', 0x1F, 1);
  goto_rc(0, 2);
  bios(0x09, 0x01, 0xF0, 1);
  const std::string d = video_dump(true);
  const std::string blank_row = "|" + std::string(80, ' ') + "|\n";
  std::string want = "|Hi." + std::string(77, ' ') + "|\n";
  for (int r = 1; r < VIDEO_ROWS; ++r) want += blank_row;
  EXPECT_EQ(video_dump(false), want);
  // Attributes are dumped as runs of value*count, and a row's counts add up to 80: 2 + 1 + 77.
  want += "1F*2 F0*1 07*77\n";
  for (int r = 1; r < VIDEO_ROWS; ++r) want += "07*80\n";
  EXPECT_EQ(d, want);
}

}  // namespace
