// The renderer: changed cells only, exact bytes, PC attributes as SGR, the size
// notice, and the screen a real terminal emulator (libvterm) ends up showing.
#include "pc/host/render.h"

#include <gtest/gtest.h>
#include <vterm.h>

#include <array>
#include <string>

using pc::host::RENDER_CELLS;
using pc::host::RENDER_COLS;

namespace {

struct frame {
  std::array<uint16_t, RENDER_CELLS> cells;
  frame() { cells.fill(0x0720); }
  void put(int row, int col, uint8_t ch, uint8_t attr) { cells[row * RENDER_COLS + col] = static_cast<uint16_t>(attr << 8 | ch); }
};

std::string draw(pc::host::render_state& rs, const frame& f, int crow = 0, int ccol = 0, int rows = 25, int cols = 80) {
  std::string out;
  pc::host::render_frame(rs, f.cells, crow, ccol, rows, cols, out);
  return out;
}

std::string sgr(uint8_t attr) {
  std::string s;
  pc::host::render_sgr(attr, s);
  return s;
}

TEST(Render, AttributesAsSgr) {
  const struct {
    uint8_t attr;
    const char* want;
  } cases[] = {
      {0x07, "\x1b[0;37;40m"},    // light grey on black
      {0x0F, "\x1b[0;97;40m"},    // white
      {0x1F, "\x1b[0;97;44m"},    // white on blue
      {0x70, "\x1b[0;30;47m"},    // black on light grey (status rows)
      {0xF0, "\x1b[0;5;30;47m"},  // blinking black on light grey
      {0x0B, "\x1b[0;96;40m"},    // light cyan
      {0x4E, "\x1b[0;93;41m"},    // yellow on red
      {0x06, "\x1b[0;33;40m"},    // brown
      {0x8C, "\x1b[0;5;91;40m"},  // blinking light red
  };
  for (const auto& c : cases) EXPECT_EQ(sgr(c.attr), c.want) << std::hex << int(c.attr);
}

TEST(Render, OnlyChangedCellsAreWritten) {
  pc::host::render_state rs;
  pc::host::render_reset(rs);
  frame f;
  EXPECT_FALSE(draw(rs, f).empty());
  EXPECT_EQ(draw(rs, f), "");  // nothing changed, nothing sent
  f.put(3, 10, 'X', 0x07);
  f.put(3, 11, 'Y', 0x07);  // next to it: no cursor move
  f.put(20, 5, 0xC4, 0x1F);
  EXPECT_EQ(draw(rs, f), "\x1b[?25l"
                         "\x1b[4;11HXY"
                         "\x1b[21;6H\x1b[0;97;44m\xe2\x94\x80"
                         "\x1b[1;1H\x1b[?25h");
}

TEST(Render, CursorMoveAloneIsOneCup) {
  pc::host::render_state rs;
  pc::host::render_reset(rs);
  frame f;
  draw(rs, f);
  EXPECT_EQ(draw(rs, f, 12, 40), "\x1b[13;41H");
}

TEST(Render, SmallTerminalShowsTheNoticeThenRedrawsWhenLargeAgain) {
  pc::host::render_state rs;
  pc::host::render_reset(rs);
  frame f;
  f.put(0, 0, 'Q', 0x07);
  const std::string notice = draw(rs, f, 0, 0, 24, 80);
  EXPECT_EQ(notice, std::string("\x1b[0m\x1b[2J\x1b[H") + pc::host::RENDER_SMALL_NOTICE);
  EXPECT_EQ(draw(rs, f, 0, 0, 24, 80), "");
  EXPECT_EQ(draw(rs, f, 0, 0, 25, 40), "");
  const std::string full = draw(rs, f, 0, 0, 25, 80);
  EXPECT_EQ(full.rfind("\x1b[?25l\x1b[0m\x1b[2J", 0), 0u);
  EXPECT_NE(full.find('Q'), std::string::npos);
}

TEST(Render, NarrowTerminalGetsTheNoticeCut) {
  pc::host::render_state rs;
  pc::host::render_reset(rs);
  EXPECT_EQ(draw(rs, frame{}, 0, 0, 10, 20), "\x1b[0m\x1b[2J\x1b[HTolvane needs an 80x");  // 20 columns
}

// A real terminal emulator fed with the bytes shows the cells, colours and cursor.
class RenderVterm : public ::testing::Test {
 protected:
  void SetUp() override {
    vt = vterm_new(25, 80);
    vterm_set_utf8(vt, 1);
    screen = vterm_obtain_screen(vt);
    vterm_screen_reset(screen, 1);
    pc::host::render_reset(rs);
  }
  void TearDown() override { vterm_free(vt); }
  void feed(const std::string& s) { vterm_input_write(vt, s.data(), s.size()); }
  std::u32string row(int r) {
    std::u32string s;
    for (int c = 0; c < 80; ++c) {
      VTermScreenCell cell;
      vterm_screen_get_cell(screen, VTermPos{r, c}, &cell);
      s += cell.chars[0] ? static_cast<char32_t>(cell.chars[0]) : U' ';
    }
    return s;
  }
  VTermScreenCell cell(int r, int c) {
    VTermScreenCell cell;
    vterm_screen_get_cell(screen, VTermPos{r, c}, &cell);
    return cell;
  }
  VTerm* vt;
  VTermScreen* screen;
  pc::host::render_state rs;
};

TEST_F(RenderVterm, ScreenMatchesTheCells) {
  frame f;
  const char* text = "\xDA\xC4\xBF Hi \x01\x1E\xFE";
  for (int i = 0; text[i]; ++i) f.put(0, i, static_cast<uint8_t>(text[i]), 0x1F);
  f.put(24, 79, 'Z', 0xF0);  // the last cell must not scroll the screen
  f.put(24, 73, 'N', 0xF0);
  feed("\x1b[?7l");  // the console turns autowrap off
  feed(draw(rs, f, 5, 7));
  EXPECT_EQ(row(0).substr(0, 11), U"┌─┐ Hi ☺▲■ ");
  EXPECT_EQ(row(24).substr(73), U"N     Z");
  const VTermScreenCell n = cell(24, 73);
  EXPECT_TRUE(n.attrs.blink);
  ASSERT_TRUE(VTERM_COLOR_IS_INDEXED(&n.fg));
  ASSERT_TRUE(VTERM_COLOR_IS_INDEXED(&n.bg));
  EXPECT_EQ(n.fg.indexed.idx, 0);  // black
  EXPECT_EQ(n.bg.indexed.idx, 7);  // light grey
  const VTermScreenCell hi = cell(0, 4);
  EXPECT_FALSE(hi.attrs.blink);
  EXPECT_EQ(hi.fg.indexed.idx, 15);  // bright white
  EXPECT_EQ(hi.bg.indexed.idx, 4);   // blue
  VTermPos cur;
  vterm_state_get_cursorpos(vterm_obtain_state(vt), &cur);
  EXPECT_EQ(cur.row, 5);
  EXPECT_EQ(cur.col, 7);

  // A change after the first frame lands on the same screen.
  f.put(0, 4, 'h', 0x1F);
  f.put(12, 0, 0xB0, 0x07);
  feed(draw(rs, f, 5, 7));
  EXPECT_EQ(row(0).substr(0, 8), U"┌─┐ hi ☺");
  EXPECT_EQ(row(12)[0], U'░');
  EXPECT_EQ(row(24).substr(73), U"N     Z");
}

}  // namespace
