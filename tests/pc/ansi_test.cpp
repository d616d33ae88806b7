// The console ANSI driver: sequences in, cursor, cells and attributes out, and the
// BIOS calls a hook on int 10h sees.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "pc/ansi.h"
#include "pc/cpu.h"
#include "pc/video.h"
#include "support/machine_fixture.h"

using namespace pc;

namespace {

void feed(const std::string& s) {
  // The cast keeps bytes from 0x80 up, such as CP437 line characters, from being passed as
  // negative values where char is signed.
  for (char c : s) ansi_putc(static_cast<uint8_t>(c));
}
char ch_at(int row, int col) { return video_row_text(row)[col]; }

class Ansi : public testing_pc::MachineTest {
 protected:
  void SetUp() override {
    MachineTest::SetUp();
    // The driver keeps its colour and a half-read sequence between calls, so they have to be
    // cleared as well as the machine.
    ansi_reset();
  }
};

struct cell {
  int row, col;
  char ch;
  int attr;  // -1: any
};

// Wanted positions count from 0 while the sequences count from 1: ESC[5;12H has to end at row 4,
// column 11.
struct ansi_case {
  const char* name;
  const char* input;
  int want_row, want_col;
  int want_attr;  // ansi_attribute() afterwards
  std::vector<cell> cells;
};

const char* const ESC_CLEAR = "\x1b[2J";

// An attribute is background times 16 plus foreground, with 0x08 for intensity and 0x80 for blink.
// ANSI and the PC number colours differently: red is 1 in ANSI and 4 here, so 5;37;41 gives 0x80 +
// 0x40 + 7 = 0xC7. Reverse swaps the two colours but leaves intensity on the foreground: 0x1F
// becomes 0x79. Concealed copies the background into the foreground and drops intensity: 0x1A
// becomes 0x11. Some inputs are split into two literals because a hex escape would otherwise take
// in the letters after it.
const std::vector<ansi_case> CASES = {
    {"printable bytes", "Hi", 0, 2, 0x07, {{0, 0, 'H', 0x07}, {0, 1, 'i', 0x07}, {0, 2, ' ', 0x07}}},
    {"wrap at column 80", "\x1b[1;80HXY", 1, 1, 0x07, {{0, 79, 'X', -1}, {1, 0, 'Y', -1}}},
    {"wrap on the last row scrolls", "T\x1b[25;80HXY", 24, 1, 0x07,
     {{0, 0, ' ', -1}, {23, 79, 'X', -1}, {24, 0, 'Y', -1}, {24, 79, ' ', 0x07}}},
    {"cr lf", "AB\r\nC", 1, 1, 0x07, {{1, 0, 'C', -1}}},
    {"bs then overwrite", "AB\bC", 0, 2, 0x07, {{0, 1, 'C', -1}}},
    {"tab to the next stop", "A\tB", 0, 9, 0x07, {{0, 8, 'B', -1}}},
    {"clear in the current colour, home", "junk\x1b[44m\x1b[10;10H\x1b[2J", 0, 0, 0x17,
     {{0, 0, ' ', 0x17}, {24, 79, ' ', 0x17}}},
    {"erase to end of line", "ABCDE\x1b[31m\x1b[1;3H\x1b[K", 0, 2, 0x04,
     {{0, 1, 'B', 0x07}, {0, 2, ' ', 0x04}, {0, 79, ' ', 0x04}, {1, 0, ' ', 0x07}}},
    {"cup", "\x1b[5;12H", 4, 11, 0x07, {}},
    {"cup defaults", "\x1b[5;12H\x1b[H", 0, 0, 0x07, {}},
    {"cup missing row", "\x1b[;5H", 0, 4, 0x07, {}},
    {"hvp row only", "\x1b[5f", 4, 0, 0x07, {}},
    {"cup clamped", "\x1b[99;99H", 24, 79, 0x07, {}},
    {"cup zeros are ones", "\x1b[3;3H\x1b[0;0H", 0, 0, 0x07, {}},
    {"cuu", "\x1b[10;10H\x1b[3A", 6, 9, 0x07, {}},
    {"cud default 1", "\x1b[10;10H\x1b[B", 10, 9, 0x07, {}},
    {"cuf clamped", "\x1b[10;10H\x1b[99C", 9, 79, 0x07, {}},
    {"cub clamped", "\x1b[10;10H\x1b[99D", 9, 0, 0x07, {}},
    {"cuu clamped", "\x1b[10;10H\x1b[99A", 0, 9, 0x07, {}},
    {"save and restore", "\x1b[3;4H\x1b[s\x1b[10;10HZ\x1b[u", 2, 3, 0x07, {{9, 9, 'Z', -1}}},
    {"sgr draws in the attribute", "\x1b[1;33mY", 0, 1, 0x0E, {{0, 0, 'Y', 0x0E}}},
    {"colour change keeps intensity", "\x1b[1m\x1b[34;40m", 0, 0, 0x09, {}},
    {"blink on red", "\x1b[5;37;41m", 0, 0, 0xC7, {}},
    {"reverse keeps intensity in place", "\x1b[1;37;44m\x1b[7m", 0, 0, 0x79, {}},
    {"reverse twice stays reversed", "\x1b[7m\x1b[7m", 0, 0, 0x70, {}},
    {"concealed", "\x1b[1;32;44m\x1b[8m", 0, 0, 0x11, {}},
    {"empty sgr resets", "\x1b[1;31m\x1b[m", 0, 0, 0x07, {}},
    {"private sequence swallowed", "A\x1b[?25lB", 0, 2, 0x07, {{0, 0, 'A', -1}, {0, 1, 'B', -1}}},
    {"unknown final swallowed", "A\x1b[5ZB", 0, 2, 0x07, {{0, 1, 'B', -1}}},
    {"intermediate voids the sequence", "A\x1b[2 JB", 0, 2, 0x07, {{0, 0, 'A', -1}, {0, 1, 'B', -1}}},
    {"two-byte escape swallowed", "A\x1b" "cB", 0, 2, 0x07, {{0, 1, 'B', -1}}},
    {"control byte breaks a sequence", "A\x1b[1\x01" "B", 0, 2, 0x07, {{0, 1, 'B', -1}}},
    {"huge parameter saturates", "A\x1b[99999999999999HB", 24, 1, 0x07, {{0, 0, 'A', -1}, {24, 0, 'B', -1}}},
    {"erase below not supported", "AB\x1b[1;1H\x1b[J", 0, 0, 0x07, {{0, 1, 'B', -1}}},
};

TEST_F(Ansi, SequenceTable) {
  for (const auto& tc : CASES) {
    SCOPED_TRACE(tc.name);
    // All rows run inside one test, so screen, cursor and driver state are cleared each time;
    // otherwise one row's colour or open sequence would leak into the next.
    video_reset();
    ansi_reset();
    feed(tc.input);
    EXPECT_EQ(video().cursor_row, tc.want_row);
    EXPECT_EQ(video().cursor_col, tc.want_col);
    EXPECT_EQ(ansi_attribute(), tc.want_attr);
    for (const cell& c : tc.cells) {
      EXPECT_EQ(ch_at(c.row, c.col), c.ch) << "at " << c.row << "," << c.col;
      if (c.attr >= 0) {
        EXPECT_EQ(video_attr(c.row, c.col), c.attr) << "at " << c.row << "," << c.col;
      }
    }
  }
}

// The door's colour table: each sequence and the PC attribute the sysop sees.
struct colour_case {
  const char* seq;
  uint8_t attr;
};
// Entries starting with 0 reset first and then pick a colour. Those starting with 1 add intensity
// to whatever is set, so they count on starting from 0x07: 1;30 gives black plus 0x08.
const colour_case DOOR_COLOURS[] = {
    {"\x1b[0m", 0x07},    {"\x1b[34;40m", 0x01}, {"\x1b[0;32m", 0x02}, {"\x1b[0;36m", 0x03},
    {"\x1b[0;31m", 0x04}, {"\x1b[0;35m", 0x05},  {"\x1b[0;33m", 0x06}, {"\x1b[0;37m", 0x07},
    {"\x1b[1;30m", 0x08}, {"\x1b[1;34m", 0x09},  {"\x1b[1;32m", 0x0A}, {"\x1b[1;36m", 0x0B},
    {"\x1b[1;31m", 0x0C}, {"\x1b[1;35m", 0x0D},  {"\x1b[1;33m", 0x0E}, {"\x1b[1;37m", 0x0F},
    {"\x1b[0;30;47m", 0x70},
};

TEST_F(Ansi, DoorColourTable) {
  for (const auto& tc : DOOR_COLOURS) {
    // Skips the ESC byte, so a failure message shows only the readable part of the sequence.
    SCOPED_TRACE(testing::PrintToString(std::string(tc.seq + 1)));
    ansi_reset();
    feed(tc.seq);
    EXPECT_EQ(ansi_attribute(), tc.attr);
  }
}

// The cuts fall after ESC, after the bracket and inside a number, so each state of the decoder has
// to survive the end of a call.
TEST_F(Ansi, SequenceSplitAcrossCalls) {
  feed("AB\x1b");
  EXPECT_EQ(video_row_text(0).substr(0, 3), "AB ");  // the ESC shows nothing
  EXPECT_EQ(video().cursor_col, 2);
  feed("[");
  feed("2J");
  EXPECT_EQ(video_row_text(0).substr(0, 2), "  ");
  EXPECT_EQ(video().cursor_col, 0);
  // The digits 3 and 1 must join into 31, red. Taken as separate numbers they would not give
  // attribute 0x04.
  feed("\x1b[3");
  feed("1mR");
  EXPECT_EQ(ch_at(0, 0), 'R');
  EXPECT_EQ(video_attr(0, 0), 0x04);
}

TEST_F(Ansi, OverlongParameterListIsSwallowed) {
  std::string seq = "\x1b[1";
  // Builds 201 parameters. Had even the first few been applied, the colour would no longer be
  // 0x07; and the final m must still be swallowed, or B would not land in column 1.
  for (int i = 0; i < 200; ++i) seq += ";31";
  feed("A" + seq + "mB");
  EXPECT_EQ(video_row_text(0).substr(0, 3), "AB ");
  EXPECT_EQ(ansi_attribute(), 0x07);
}

TEST_F(Ansi, ResetGoesBackToLightGreyAndIdle) {
  feed("\x1b[1;31m\x1b[5");  // leaves a sequence open
  ansi_reset();
  // If the reset had left the sequence open, the m would complete it as blink and only Z would be
  // printed.
  feed("mZ");
  EXPECT_EQ(ansi_attribute(), 0x07);
  EXPECT_EQ(video_row_text(0).substr(0, 2), "mZ");
}

// A hook on int 10h (as the door's screen guard is) sees every drawing call.
handler saved_video;
std::vector<std::string> calls;
// Writes the line before passing the request on, so it holds what the driver asked for and not
// what the BIOS handler leaves in the registers.
void logging_hook(regs& r) {
  char buf[48];
  if (r.ah != 0x03) {  // cursor reads are not logged
    std::snprintf(buf, sizeof buf, "%02X al=%02X bx=%04X cx=%04X dx=%04X", r.ah, r.al, r.bx, r.cx, r.dx);
    calls.emplace_back(buf);
  }
  saved_video(r);
}

TEST_F(Ansi, HookOnInt10SeesTheDriversCalls) {
  // The old vector is saved before the hook goes in, because the hook chains through it; taken
  // afterwards, the hook would call itself without end.
  saved_video = getvect(0x10);
  setvect(0x10, logging_hook);
  calls.clear();
  feed("\x1b[32mZ");
  feed("\x1b[1;78H\x1b[K");
  feed(ESC_CLEAR);
  feed("\x1b[25;80HW\r\a");
  setvect(0x10, saved_video);
  // DX packs row and column, so 184F is row 24, column 79. In function 06h AL is the number of
  // lines to scroll, and 0 blanks the whole window. The clear fills with the current green (BH
  // 02), but the scroll after W brings in a line in 07 although green is still set.
  EXPECT_EQ(calls, (std::vector<std::string>{
                       "09 al=5A bx=0002 cx=0001 dx=0000",  // Z in green, count 1
                       "02 al=00 bx=0000 cx=0000 dx=0001",  // one column on
                       "02 al=00 bx=0000 cx=0000 dx=004D",  // ESC[1;78H
                       "09 al=20 bx=0002 cx=0003 dx=0000",  // ESC[K: columns 77-79
                       "06 al=00 bx=0200 cx=0000 dx=184F",  // ESC[2J: whole screen, BH attribute
                       "02 al=00 bx=0000 cx=0000 dx=0000",  // home
                       "02 al=00 bx=0000 cx=0000 dx=184F",  // ESC[25;80H
                       "09 al=57 bx=0002 cx=0001 dx=0000",  // W on the last cell
                       "06 al=01 bx=0700 cx=0000 dx=184F",  // whole screen up one line
                       "02 al=00 bx=0000 cx=0000 dx=1800",  // row 24, column 0
                       "0E al=0D bx=0002 cx=0000 dx=0000",  // CR by teletype
                       "0E al=07 bx=0002 cx=0000 dx=0000",  // BEL by teletype
                   }));
}

// What the guard relies on: a hook that bends a request bends what the driver draws.
void window_hook(regs& r) {
  // Limits scrolls and clears to rows 0 to 22. A full-screen clear asks for bottom row 24 and so
  // leaves rows 23 and 24 alone.
  if (r.ah == 0x06 && r.dh > 22) r.dh = 22;
  saved_video(r);
}

TEST_F(Ansi, ClearCutByAHookKeepsTheRowsBelow) {
  regs r{};
  // Moves the cursor to row 24 through the BIOS and not by a sequence. The text then appears
  // there, so the driver follows the BIOS cursor.
  r.ah = 0x02;
  r.dh = 24;
  int86(0x10, r);
  feed("status");
  saved_video = getvect(0x10);
  setvect(0x10, window_hook);
  // Text on the top row shows that the clear did run; without it, a clear that did nothing would
  // pass too.
  feed("\x1b[1;1Htext");
  feed(ESC_CLEAR);
  setvect(0x10, saved_video);
  EXPECT_EQ(video_row_text(0).substr(0, 4), "    ");
  EXPECT_EQ(video_row_text(24).substr(0, 6), "status");
}

// A hook that bends cursor moves (the guard keeps the cursor above the status
// rows): the driver goes on from where the cursor really is, not where it asked.
void row_hook(regs& r) {
  if (r.ah == 0x02 && r.dh > 22) r.dh = 22;
  saved_video(r);
}

TEST_F(Ansi, CursorBentByAHookIsWhereTheDriverGoesOn) {
  saved_video = getvect(0x10);
  setvect(0x10, row_hook);
  feed("\x1b[23;79Hab");  // the wrap after b asks for row 24: bent to row 23
  feed("c");
  feed("\x1b[Bd");        // down from row 23: bent back onto it
  feed("\x1b[s\x1b[1;1H\x1b[ue");  // saved where it was bent to
  feed("\x1b[Kf");        // erase from the bent cursor on
  setvect(0x10, saved_video);
  EXPECT_EQ(video_row_text(22).substr(0, 4), "cdef");
  EXPECT_EQ(video_row_text(22).substr(78), "  ");
  EXPECT_EQ(video_row_text(23), std::string(80, ' '));
  EXPECT_EQ(video().cursor_row, 22);
  EXPECT_EQ(video().cursor_col, 4);
}

}  // namespace

namespace {

// Returns an empty string when the file cannot be opened, so callers must check for that. Binary
// mode keeps CR, LF and high bytes as they are.
std::string read_file(const std::string& path) {
  std::string s;
  if (FILE* f = std::fopen(path.c_str(), "rb")) {
    char buf[4096];
    size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) s.append(buf, n);
    std::fclose(f);
  }
  return s;
}

// A small ANSI screen (box in CP437 line characters, colours, save/restore) drawn
// whole, compared with a hand-written dump of what it must look like.
TEST_F(Ansi, GoldenScreen) {
  // The macro has to be a string literal, since it is joined to the path at compile time.
  const std::string dir = TOLVANE_SOURCE_DIR "/tests/pc/data/";
  const std::string screen = read_file(dir + "box.ans");
  // Stops here if the screen file is missing or empty, before a comparison that would only show a
  // confusing difference.
  ASSERT_FALSE(screen.empty());
  feed(screen);
  EXPECT_EQ(video_dump(true), read_file(dir + "box.golden"));
  EXPECT_EQ(video_row_text(1).substr(2, 3), "\xc9\xcd\xcd");  // the dump shows these as '.'
}

}  // namespace
