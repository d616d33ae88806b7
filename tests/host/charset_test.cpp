// The caller's character set: door bytes of every CP437 class to UTF-8 (escape
// sequences untouched, a clear followed by a home), typed UTF-8 folded to CP437
// with "?" for what has no glyph and for every ill-formed part, whole and split at
// every edge, and output never cut inside one byte's form.
#include "pc/host/charset.h"

#include <gtest/gtest.h>

#include <string>

using namespace pc::host;
using namespace std::string_literals;

namespace {

std::string encode_in_parts(const std::string& in, size_t cut, charset_out form = charset_out::utf8) {
  charset_tx s;
  std::string out;
  for (const std::string& part : {in.substr(0, cut), in.substr(cut)}) {
    std::string buf(part.size() * 4 + 4, '\0');
    int taken = 0;
    const int used = charset_encode(s, reinterpret_cast<const uint8_t*>(part.data()), static_cast<int>(part.size()),
                                    reinterpret_cast<uint8_t*>(buf.data()), static_cast<int>(buf.size()), taken, form);
    EXPECT_EQ(taken, static_cast<int>(part.size()));
    out.append(buf.data(), static_cast<size_t>(used));
  }
  return out;
}

struct encode_case {
  const char* name;
  std::string in;
  std::string want;
};

// The glyphs are the IBM PC's (the Unicode mapping of the PC's character ROM).
const encode_case ENCODE[] = {
    {"ASCII text", "Hello, 42~", "Hello, 42~"},
    {"controls with a meaning on the line", "\a\b\t\n\v\f\r"s, "\a\b\t\n\v\f\r"s},
    {"NUL stays a NUL", "a\0b"s, "a\0b"s},
    {"control glyphs 01h-06h", "\x01\x02\x03\x04\x05\x06", "☺☻♥♦♣♠"},
    {"control glyphs 0Eh-1Ah", "\x0e\x0f\x10\x11\x12\x13\x14\x15\x16\x17\x18\x19\x1a", "♫☼►◄↕‼¶§▬↨↑↓→"},
    {"control glyphs 1Ch-1Fh", "\x1c\x1d\x1e\x1f", "∟↔▲▼"},
    {"DEL is the house", "\x7f", "⌂"},
    {"letters 80h-A7h", "\x80\x81\x82\x83\x84\x85\x86\x87\x88\x89\x8a\x8b\x8c\x8d\x8e\x8f\x90\x91\x92\x93\x94\x95"
                        "\x96\x97\x98\x99\x9a\x9b\x9c\x9d\x9e\x9f\xa0\xa1\xa2\xa3\xa4\xa5\xa6\xa7",
     "ÇüéâäàåçêëèïîìÄÅÉæÆôöòûùÿÖÜ¢£¥₧ƒáíóúñÑªº"},
    {"signs A8h-AFh", "\xa8\xa9\xaa\xab\xac\xad\xae\xaf", "¿⌐¬½¼¡«»"},
    {"shades and lines B0h-DFh",
     "\xb0\xb1\xb2\xb3\xb4\xb5\xb6\xb7\xb8\xb9\xba\xbb\xbc\xbd\xbe\xbf\xc0\xc1\xc2\xc3\xc4\xc5\xc6\xc7\xc8\xc9\xca"
     "\xcb\xcc\xcd\xce\xcf\xd0\xd1\xd2\xd3\xd4\xd5\xd6\xd7\xd8\xd9\xda\xdb\xdc\xdd\xde\xdf",
     "░▒▓│┤╡╢╖╕╣║╗╝╜╛┐└┴┬├─┼╞╟╚╔╩╦╠═╬╧╨╤╥╙╘╒╓╫╪┘┌█▄▌▐▀"},
    {"Greek and maths E0h-FFh",
     "\xe0\xe1\xe2\xe3\xe4\xe5\xe6\xe7\xe8\xe9\xea\xeb\xec\xed\xee\xef\xf0\xf1\xf2\xf3\xf4\xf5\xf6\xf7\xf8\xf9\xfa"
     "\xfb\xfc\xfd\xfe\xff",
     "αßΓπΣσµτΦΘΩδ∞φε∩≡±≥≤⌠⌡÷≈°∙·√ⁿ²■\u00a0"},
    {"colour sequence untouched", "\x1b[1;33m\xc4\x1b[0m", "\x1b[1;33m─\x1b[0m"},
    {"clear then home", "\x1b[2J", "\x1b[2J\x1b[H"},
    {"other erases untouched", "\x1b[J\x1b[0J\x1b[12J\x1b[2K", "\x1b[J\x1b[0J\x1b[12J\x1b[2K"},
    {"cursor and save/restore untouched", "\x1b[5;10H\x1b[s\x1b[u\x1b[2C", "\x1b[5;10H\x1b[s\x1b[u\x1b[2C"},
    {"two-byte escape and charset select", "\x1b" "7\x1b(B\x1e", "\x1b" "7\x1b(B▲"},
    {"sequence broken by a glyph byte", "\x1b[\x1e", "\x1b[▲"},
    {"ESC ESC [2J", "\x1b\x1b[2J", "\x1b\x1b[2J\x1b[H"},
    {"the chat divider", "\x1e\xc4\xc4\x1f", "▲──▼"},
};

class CharsetEncode : public testing::TestWithParam<encode_case> {};

TEST_P(CharsetEncode, WholeAndSplitAtEveryEdge) {
  const encode_case& c = GetParam();
  // Both ends are included, so the first and last rounds pair an empty part with the whole input.
  for (size_t cut = 0; cut <= c.in.size(); ++cut) EXPECT_EQ(encode_in_parts(c.in, cut), c.want) << "split at " << cut;
}

std::string case_name(const std::string& s) {
  std::string n = s;
  // GoogleTest takes only letters, digits and underscores in a parameter's name, so "ESC ESC [2J"
  // becomes ESC_ESC__2J. Names must still differ after this. The cast keeps a negative char away
  // from isalnum, where it would be undefined.
  for (char& ch : n) if (!isalnum(static_cast<unsigned char>(ch))) ch = '_';
  return n;
}

INSTANTIATE_TEST_SUITE_P(Cases, CharsetEncode, testing::ValuesIn(ENCODE),
                         [](const auto& info) { return case_name(info.param.name); });

// A CP437 line keeps every byte as it is, and homes after a clear as well; on
// telnet its FFh goes as IAC IAC.
TEST(CharsetEncode, Cp437KeepsTheBytesAndHomesAfterAClear) {
  const struct {
    std::string in;
    charset_out form;
    std::string want;
  } cases[] = {
      {"\xc9\xcd\xbb \x1e\x1b[2J\xff\x7f", charset_out::cp437, "\xc9\xcd\xbb \x1e\x1b[2J\x1b[H\xff\x7f"},
      {"\xc9\xcd\xbb \x1e\x1b[2J\xff\x7f", charset_out::cp437_telnet, "\xc9\xcd\xbb \x1e\x1b[2J\x1b[H\xff\xff\x7f"},
      {"\x1b[0;40m\x1b[2J\x1b[12J\x1b\x1b[2J", charset_out::cp437, "\x1b[0;40m\x1b[2J\x1b[H\x1b[12J\x1b\x1b[2J\x1b[H"},
      {"a\0b\a\x1b[\x1e"s, charset_out::cp437, "a\0b\a\x1b[\x1e"s},
  };
  for (const auto& c : cases) {
    for (size_t cut = 0; cut <= c.in.size(); ++cut)
      EXPECT_EQ(encode_in_parts(c.in, cut, c.form), c.want) << "split at " << cut;
  }
}

TEST(CharsetEncode, NeverCutsAByteOrAClearInTwo) {
  struct row {
    std::string in;
    int room;
    std::string want;
    int taken;
    charset_out form = charset_out::utf8;
  };
  const row rows[] = {
      {"a\xc9", 3, "a", 1},                 // ╔ takes three bytes
      {"a\xc9", 4, "a╔", 2},
      {"\x82\x82", 3, "é", 1},              // é takes two
      {"\x1b[2J", 6, "\x1b[2", 3},          // the J comes with its home or not at all
      {"\x1b[2J", 7, "\x1b[2J\x1b[H", 4},
      {"\xc4", 0, "", 0},
      {"text\x1b[2J", 3, "tex", 3, charset_out::cp437},  // a run of text cut by the room
      {"ab\x1b[2J", 6, "ab\x1b[2", 5, charset_out::cp437},
      {"a\xff\xff" "b", 4, "a\xff\xff", 2, charset_out::cp437_telnet},  // FFh doubled, never halved
      {"abc\xc9", 2, "ab", 2},
  };
  for (const row& r : rows) {
    charset_tx s;
    uint8_t out[16];
    int taken = -1;
    const int used = charset_encode(s, reinterpret_cast<const uint8_t*>(r.in.data()), static_cast<int>(r.in.size()),
                                    out, r.room, taken, r.form);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(out), static_cast<size_t>(used)), r.want) << r.in;
    EXPECT_EQ(taken, r.taken) << r.in;
  }
}

// The burst's copy (two words that overlap, or a byte at a time below 8) gives
// what the general encoder gives, in CP437 outside a sequence, whatever the length and wherever an ESC
// (or an FFh) falls; it refuses exactly the pieces with an ESC.
TEST(CharsetEncode, BurstCopyMatchesTheGeneralEncoder) {
  for (int n = 1; n <= 16; ++n) {
    for (int odd = -1; odd < n; ++odd) {
      for (const char odd_byte : {'\x1b', '\xff', '\x1a'}) {
        std::string in;
        for (int i = 0; i < n; ++i) in += static_cast<char>(i == odd ? odd_byte : "2J;x\xc4"[i % 5]);
        const auto* p = reinterpret_cast<const uint8_t*>(in.data());
        uint8_t copy[16], general[64];
        const bool copied = n >= 8 ? charset_copy_plain(p, n, copy) : charset_copy_short(p, n, copy);
        charset_tx s;
        int taken = -1;
        const int used = charset_encode(s, p, n, general, 64, taken, charset_out::cp437);
        const std::string what = "n " + std::to_string(n) + " odd " + std::to_string(odd) + " byte " +
                                 std::to_string(static_cast<uint8_t>(odd_byte));
        ASSERT_EQ(copied, in.find('\x1b') == std::string::npos) << what;
        if (copied) {
          ASSERT_EQ(taken, n) << what;
          ASSERT_EQ(std::string(copy, copy + n), std::string(general, general + used)) << what;
        }
      }
    }
  }
}

// The word test of the copy (used where the vector one is not): an ESC at any
// place of a word is found, and bytes next to ESC's value, or with its low bits,
// never pass for it, whatever sits around them.
TEST(CharsetEncode, WordTestFindsAnEscAnywhereAndNothingElse) {
  for (const uint8_t fill : {0x00, 0x01, 0x1A, 0x1C, 0x20, 0x7F, 0x80, 0x9B, 0xFF}) {
    for (const uint8_t odd : {0x1B, 0x1A, 0x1C, 0x9B, 0x3B, 0x0B, 0x00, 0xFF}) {
      for (int at = 0; at < 8; ++at) {
        uint8_t bytes[8];
        for (int i = 0; i < 8; ++i) bytes[i] = i == at ? odd : fill;
        const uint64_t w = charset_detail::load8(bytes);
        const bool want = odd == 0x1B || fill == 0x1B;
        EXPECT_EQ(charset_detail::has_esc(w), want) << int(fill) << " " << int(odd) << " at " << at;
      }
    }
  }
}

// The part a writer could not hand over is offered again: the state must not
// have moved on past it.
TEST(CharsetEncode, RefusedByteIsEncodedTheSameWhenOfferedAgain) {
  charset_tx s;
  const uint8_t in[] = {0x1b, '[', '2', 'J'};
  uint8_t out[16];
  int taken = 0;
  // Three bytes of room are used up by ESC [ 2, so the J is refused. The state must still stand
  // after the 2, or the J offered next would pass as plain text and bring no home.
  int used = charset_encode(s, in, 4, out, 3, taken);
  ASSERT_EQ(taken, 3);
  std::string got(reinterpret_cast<char*>(out), static_cast<size_t>(used));
  used = charset_encode(s, in + 3, 1, out, 16, taken);
  got.append(reinterpret_cast<char*>(out), static_cast<size_t>(used));
  EXPECT_EQ(got, "\x1b[2J\x1b[H");
}

struct decode_case {
  const char* name;
  std::string in;
  std::string want;
};

// An ill-formed part gives one "?" for as long as it could still have become a character: e2 94
// before an "a" is one. A byte that can't continue its lead starts a new part, so the surrogate ed
// a0 80 gives three, as a0 may not follow ed.
const decode_case DECODE[] = {
    {"ASCII and controls", "ab\r\n\x1b[A\x7f\0"s, "ab\r\n\x1b[A\x7f\0"s},
    {"two-byte letters", "é ü Ä", "\x82 \x81 \x8e"},
    {"three-byte box and shade", "╔═╗░", "\xc9\xcd\xbb\xb0"},
    {"no-break space", "\u00a0", "\xff"},
    {"no CP437 form", "€ 中", "? ?"},
    {"a typed smiley is not Ctrl-A", "☺▲", "??"},
    {"four-byte emoji", "😀x", "?x"},
    {"C1 control", "\xc2\x85", "?"},
    {"stray continuation", "a\x80\xbf" "b", "a??b"},
    {"lead then ASCII", "\xc3" "a", "?a"},
    {"three-byte lead cut short", "\xe2\x94" "a", "?a"},
    {"overlong two-byte", "\xc0\xaf\xc1\x81", "????"},
    {"overlong three-byte", "\xe0\x80\xaf", "???"},
    {"overlong four-byte", "\xf0\x8f\xbf\xbf", "????"},
    {"surrogate", "\xed\xa0\x80", "???"},
    {"beyond U+10FFFF", "\xf4\x90\x80\x80\xf5\xff", "??????"},
    {"lead after lead", "\xc3\xc3\xa9", "?\x82"},
};

// Decodes in reads cut at the given offsets, checking each read's growth bound.
std::string decode_in_parts(const std::string& in, std::initializer_list<size_t> cuts) {
  charset_rx s;
  std::string out;
  size_t from = 0;
  auto part = [&](size_t to) {
    const std::string chunk = in.substr(from, to - from);
    // charset_decode is not told the size of its output, so the caller must leave this room. The
    // extra is for a sequence held from an earlier read: after e2 95, the single byte "x" comes
    // out as two, "?x".
    std::string buf(chunk.size() + CHARSET_DECODE_EXTRA, '\0');
    const int n = charset_decode(s, reinterpret_cast<const uint8_t*>(chunk.data()), static_cast<int>(chunk.size()),
                                 reinterpret_cast<uint8_t*>(buf.data()));
    EXPECT_LE(n, static_cast<int>(chunk.size()) + CHARSET_DECODE_EXTRA);
    out.append(buf.data(), static_cast<size_t>(n));
    from = to;
  };
  // Cuts must ascend and stay within the input, since each part starts where the last one ended.
  // With no cuts, the final part is the whole input.
  for (size_t c : cuts) part(c);
  part(in.size());
  return out;
}

class CharsetDecode : public testing::TestWithParam<decode_case> {};

TEST_P(CharsetDecode, WholeAndSplitAtEveryEdge) {
  const decode_case& c = GetParam();
  EXPECT_EQ(decode_in_parts(c.in, {}), c.want);
  for (size_t cut = 1; cut < c.in.size(); ++cut) EXPECT_EQ(decode_in_parts(c.in, {cut}), c.want) << "split at " << cut;
  std::string bytewise;
  charset_rx s;
  // One byte per read puts a boundary at every edge at once, so a four-byte character stays open
  // over three calls, which the single cuts above never do.
  for (char ch : c.in) {
    const uint8_t b = static_cast<uint8_t>(ch);
    uint8_t out[1 + CHARSET_DECODE_EXTRA];
    bytewise.append(reinterpret_cast<char*>(out), static_cast<size_t>(charset_decode(s, &b, 1, out)));
  }
  EXPECT_EQ(bytewise, c.want);
}

INSTANTIATE_TEST_SUITE_P(Cases, CharsetDecode, testing::ValuesIn(DECODE),
                         [](const auto& info) { return case_name(info.param.name); });

TEST(CharsetDecode, OpenSequenceWaitsForTheNextRead) {
  charset_rx s;
  uint8_t out[4];
  const uint8_t first[] = {0xe2, 0x95};
  // Nothing may come out yet: e2 95 is still a valid start, and 94 completes U+2554.
  EXPECT_EQ(charset_decode(s, first, 2, out), 0);
  const uint8_t rest[] = {0x94};
  ASSERT_EQ(charset_decode(s, rest, 1, out), 1);
  EXPECT_EQ(out[0], 0xc9);  // ╔
}

// Every printable CP437 glyph the door sends comes back as its byte when the
// caller's terminal sends it (a pasted box, a typed letter).
TEST(Charset, TextGlyphsRoundTrip) {
  for (int c = 0x20; c < 0x100; ++c) {
    // 7Fh goes out as the house glyph, not as itself. The loop starts at 20h because the glyphs
    // below it come back as "?", not as control codes.
    if (c == 0x7F) continue;
    const uint8_t b = static_cast<uint8_t>(c);
    charset_tx tx;
    uint8_t wire[4];
    int taken = 0;
    const int n = charset_encode(tx, &b, 1, wire, sizeof wire, taken);
    charset_rx rx;
    uint8_t back[4];
    ASSERT_EQ(charset_decode(rx, wire, n, back), 1) << c;
    EXPECT_EQ(back[0], b) << c;
  }
}

}  // namespace
