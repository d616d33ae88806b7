// The key decoder: terminal bytes in, BIOS key words out, with every multi-byte
// input also fed split across two reads, and the lone-ESC timeout.
#include "pc/host/keys.h"

#include <gtest/gtest.h>

#include <string_view>
#include <vector>

using pc::host::key_decoder;
using pc::host::KEYS_ESC_TIMEOUT_NS;

namespace {

using keys = std::vector<uint16_t>;

// Drives the decoder with byte strings and a clock made of plain numbers, so no test sleeps. feed
// passes bytes with the time of the read, collect appends each key word to the vector given as
// ctx, and decode wraps a whole run: reset, one or two reads, then expiry. The table goes through
// decode both whole and split, while the tests after it set the times themselves to check the ESC
// deadline. keys_reset comes before the first feed, and keys_expire last, as a lone ESC becomes a
// key only there.
void collect(void* ctx, uint16_t k) { static_cast<keys*>(ctx)->push_back(k); }

void feed(key_decoder& d, std::string_view s, uint64_t now, keys& out) {
  pc::host::keys_feed(d, reinterpret_cast<const uint8_t*>(s.data()), s.size(), now, collect, &out);
}

// Feeds the input in two reads split at `split` (whole when split is 0), then
// lets the ESC timeout pass.
keys decode(std::string_view in, size_t split = 0) {
  key_decoder d;
  pc::host::keys_reset(d);
  keys out;
  if (split) {
    feed(d, in.substr(0, split), 0, out);
    feed(d, in.substr(split), 1000, out);
  } else {
    feed(d, in, 0, out);
  }
  // The last read came at 1000 at the latest, so this time reaches the deadline of an ESC that
  // arrived in either read. Without it the lone ESC row would yield nothing.
  pc::host::keys_expire(d, 1000 + KEYS_ESC_TIMEOUT_NS, collect, &out);
  return out;
}

struct key_case {
  const char* name;
  std::string_view in;
  keys want;
};

using namespace std::literals;

// A key word has the scan code in its high byte and the character in its low one: "a" is 1E with
// 61. Function and arrow keys have a low byte of 0, and a modifier changes the scan code, so F1 is
// 3B00, with Shift (;2) 5400, Alt (;3) 6800 and Ctrl (;5) 5E00. Characters decoded from UTF-8 have
// a scan code of 0. An empty list means that the input is swallowed without a key.
const key_case CASES[] = {
    {"lower a", "a", {0x1E61}},
    {"upper A", "A", {0x1E41}},
    {"digit 1", "1", {0x0231}},
    {"space", " ", {0x3920}},
    {"punctuation", "!@~/", {0x0221, 0x0340, 0x297E, 0x352F}},
    {"enter CR", "\r", {0x1C0D}},
    {"enter LF", "\n", {0x1C0D}},
    {"DEL is backspace", "\x7f", {0x0E08}},
    {"Ctrl-H is backspace", "\x08", {0x0E08}},
    {"tab", "\t", {0x0F09}},
    {"Ctrl-C Ctrl-S Ctrl-P", "\x03\x13\x10", {0x2E03, 0x1F13, 0x1910}},
    {"Ctrl-A Ctrl-Z", "\x01\x1a", {0x1E01, 0x2C1A}},
    {"lone ESC", "\x1b", {0x011B}},
    {"F1-F4 xterm SS3", "\x1bOP\x1bOQ\x1bOR\x1bOS", {0x3B00, 0x3C00, 0x3D00, 0x3E00}},
    {"F1-F5 vt220", "\x1b[11~\x1b[12~\x1b[13~\x1b[14~\x1b[15~", {0x3B00, 0x3C00, 0x3D00, 0x3E00, 0x3F00}},
    {"F6-F10", "\x1b[17~\x1b[18~\x1b[19~\x1b[20~\x1b[21~", {0x4000, 0x4100, 0x4200, 0x4300, 0x4400}},
    {"F1-F5 linux console", "\x1b[[A\x1b[[B\x1b[[C\x1b[[D\x1b[[E", {0x3B00, 0x3C00, 0x3D00, 0x3E00, 0x3F00}},
    {"F11 F12", "\x1b[23~\x1b[24~", {0x8500, 0x8600}},
    {"Shift-F1 Shift-F10", "\x1b[1;2P\x1b[21;2~", {0x5400, 0x5D00}},
    {"Ctrl-F1 Ctrl-F5", "\x1b[1;5P\x1b[15;5~", {0x5E00, 0x6200}},
    {"Alt-F1 Alt-F10", "\x1b[1;3P\x1b[21;3~", {0x6800, 0x7100}},
    {"old xterm modifier after SS3", "\x1bO2P", {0x5400}},
    {"rxvt Ctrl-F1 Shift-F2 Shift-F3", "\x1b[11^\x1b[12$\x1b[25~", {0x5E00, 0x5500, 0x5600}},
    {"rxvt Alt-F1 via ESC ESC", "\x1b\x1b[11~", {0x6800}},
    {"arrows CSI", "\x1b[A\x1b[B\x1b[C\x1b[D", {0x4800, 0x5000, 0x4D00, 0x4B00}},
    {"arrows SS3", "\x1bOA\x1bOB\x1bOC\x1bOD", {0x4800, 0x5000, 0x4D00, 0x4B00}},
    {"Ctrl-arrows", "\x1b[1;5A\x1b[1;5D", {0x8D00, 0x7300}},
    {"Home forms", "\x1b[H\x1b[1~\x1b[7~\x1bOH", {0x4700, 0x4700, 0x4700, 0x4700}},
    {"End forms", "\x1b[F\x1b[4~\x1b[8~\x1bOF", {0x4F00, 0x4F00, 0x4F00, 0x4F00}},
    {"PgUp PgDn Ins Del", "\x1b[5~\x1b[6~\x1b[2~\x1b[3~", {0x4900, 0x5100, 0x5200, 0x5300}},
    {"Alt-H Alt-N Alt-X", "\x1bh\x1bn\x1bx", {0x2300, 0x3100, 0x2D00}},
    {"Alt with Shift held", "\x1bH", {0x2300}},
    {"Alt-1 Alt-0", "\x1b" "1\x1b" "0", {0x7800, 0x8100}},
    {"ESC then a control key", "\x1b\x03", {0x011B, 0x2E03}},
    {"ESC ESC then a letter", "\x1b\x1bx", {0x011B, 0x2D00}},
    {"UTF-8 e acute", "\xc3\xa9", {0x0082}},
    {"UTF-8 box drawing", "\xe2\x94\x80", {0x00C4}},
    {"UTF-8 no CP437 glyph dropped", "\xe2\x82\xac" "a", {0x1E61}},
    {"UTF-8 four bytes dropped", "\xf0\x9f\x98\x80" "b", {0x3062}},
    {"UTF-8 smiley is not Ctrl-A", "\xe2\x98\xba", {}},
    {"UTF-8 overlong dropped", "\xc1\xa1\xe0\x81\xa1", {}},
    {"8-bit meta dropped", "\xe1" "c", {0x2E63}},
    {"unknown CSI swallowed", "\x1b[99~\x1b[?1;2c\x1b[12;40R\x1b[5n" "d", {0x2064}},
    {"bare CSI P is no F1", "\x1b[P", {}},
    {"unknown SS3 swallowed", "\x1bOj" "e", {0x1265}},
    {"sequence cut by CR", "\x1b[1\r", {0x1C0D}},
    {"unfinished CSI dropped at timeout", "\x1b[1;", {}},
};

class KeyTable : public ::testing::TestWithParam<key_case> {};

TEST_P(KeyTable, WholeRead) {
  EXPECT_EQ(decode(GetParam().in), GetParam().want);
}

// The same keys whatever read boundary the terminal's bytes meet.
TEST_P(KeyTable, EverySplitAcrossTwoReads) {
  const key_case& c = GetParam();
  // One-byte inputs have no inner edge, so the loop does not run for them. Split 0 is left out
  // because decode takes it to mean a whole read.
  for (size_t split = 1; split < c.in.size(); ++split) {
    EXPECT_EQ(decode(c.in, split), c.want) << "split at " << split;
  }
}

INSTANTIATE_TEST_SUITE_P(Keys, KeyTable, ::testing::ValuesIn(CASES), [](const auto& info) {
  std::string n;
  // GoogleTest refuses other characters in a test name, and two rows must not end up with the same
  // one.
  for (const char* p = info.param.name; *p; ++p) n += std::isalnum(static_cast<unsigned char>(*p)) ? *p : '_';
  return n;
});

TEST(KeyDecoder, LoneEscWaitsForItsDeadline) {
  key_decoder d;
  pc::host::keys_reset(d);
  keys out;
  EXPECT_EQ(pc::host::keys_deadline(d), pc::host::KEYS_NO_DEADLINE);
  feed(d, "\x1b", 1'000'000, out);
  EXPECT_EQ(pc::host::keys_deadline(d), 1'000'000 + KEYS_ESC_TIMEOUT_NS);
  // One nanosecond early must give nothing, while the deadline itself, in the next call, already
  // counts as passed.
  pc::host::keys_expire(d, 1'000'000 + KEYS_ESC_TIMEOUT_NS - 1, collect, &out);
  EXPECT_TRUE(out.empty());
  pc::host::keys_expire(d, 1'000'000 + KEYS_ESC_TIMEOUT_NS, collect, &out);
  EXPECT_EQ(out, keys{0x011B});
  EXPECT_EQ(pc::host::keys_deadline(d), pc::host::KEYS_NO_DEADLINE);
}

TEST(KeyDecoder, SequenceCompletedBeforeTheDeadlineIsOneKey) {
  key_decoder d;
  pc::host::keys_reset(d);
  keys out;
  feed(d, "\x1b", 0, out);
  // The ESC is still held one nanosecond before its deadline, so "[A" joins it as the up arrow,
  // 4800. The late expiry below must then add no 011B.
  feed(d, "[A", KEYS_ESC_TIMEOUT_NS - 1, out);
  pc::host::keys_expire(d, 10 * KEYS_ESC_TIMEOUT_NS, collect, &out);
  EXPECT_EQ(out, keys{0x4800});
}

TEST(KeyDecoder, EscOThenSilenceIsAltO) {
  // ESC O also opens the SS3 form of F1 to F4 and the arrows, so only the timeout can settle it as
  // Alt with the letter.
  EXPECT_EQ(decode("\x1bO"), keys{0x1800});
}

// Line noise in chunks of every size: no crash, no zero key word, and the decoder
// is back at rest once its deadline has passed.
TEST(KeyDecoder, NoiseLeavesTheDecoderAtRest) {
  key_decoder d;
  pc::host::keys_reset(d);
  keys out;
  uint32_t x = 12345;
  uint8_t buf[64];
  uint64_t now = 0;
  for (int round = 0; round < 2000; ++round) {
    // Sizes run from 1 to 64, the length of buf, and then start again.
    const size_t n = 1 + round % 64;
    for (size_t i = 0; i < n; ++i) {
      // A fixed seed and wrapping 32-bit arithmetic give the same noise on each run, so a failure
      // can be repeated.
      x = x * 1103515245u + 12345u;
      buf[i] = static_cast<uint8_t>(x >> 16);
    }
    pc::host::keys_feed(d, buf, n, now, collect, &out);
    now += 1000;
  }
  // now already lies 1000 past the last feed, so adding the timeout passes the deadline of
  // anything that feed left open.
  pc::host::keys_expire(d, now + KEYS_ESC_TIMEOUT_NS, collect, &out);
  EXPECT_EQ(pc::host::keys_deadline(d), pc::host::KEYS_NO_DEADLINE);
  for (uint16_t k : out) ASSERT_NE(k, 0);
}

}  // namespace
