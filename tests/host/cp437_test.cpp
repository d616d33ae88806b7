// CP437 glyphs as UTF-8, and typed characters folded back.
#include "pc/host/cp437.h"

#include <gtest/gtest.h>

#include <string>

namespace {

std::string utf8(uint8_t c) {
  char b[4];
  return std::string(b, static_cast<size_t>(pc::host::cp437_to_utf8(c, b)));
}

TEST(Cp437, GlyphsAsUtf8) {
  const struct {
    uint8_t c;
    const char* want;
  } cases[] = {
      {0x00, " "}, {0x01, "☺"}, {0x02, "☻"}, {0x03, "♥"}, {0x04, "♦"}, {0x1E, "▲"}, {0x1F, "▼"},
      {0x41, "A"}, {0x7F, "⌂"}, {0x82, "é"}, {0xB0, "░"}, {0xB3, "│"}, {0xC4, "─"}, {0xCD, "═"},
      {0xDA, "┌"}, {0xDB, "█"}, {0xE1, "ß"}, {0xFE, "■"}, {0xFF, "\u00a0"},
  };
  for (const auto& c : cases) EXPECT_EQ(utf8(c.c), c.want) << std::hex << int(c.c);
}

// Each high glyph is its own: folding a drawn glyph gives its byte back.
TEST(Cp437, HighGlyphsFoldBack) {
  for (int c = 0x20; c < 0x100; ++c) {
    if (c == 0x7F) continue;
    EXPECT_EQ(pc::host::cp437_from_unicode(pc::host::cp437_to_unicode(static_cast<uint8_t>(c))), c) << c;
  }
}

TEST(Cp437, ControlGlyphsAndForeignCharactersDoNotFold) {
  EXPECT_EQ(pc::host::cp437_from_unicode(0x263A), -1);  // ☺ would be Ctrl-A
  EXPECT_EQ(pc::host::cp437_from_unicode(0x20AC), -1);  // €
  EXPECT_EQ(pc::host::cp437_from_unicode(0x0009), -1);
}

}  // namespace
