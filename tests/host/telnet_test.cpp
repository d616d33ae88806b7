// The telnet layer: commands out of the input (whole and split at every edge),
// CR LF and CR NUL as CR, FFh doubled on output.
#include "pc/host/telnet.h"

#include <gtest/gtest.h>

#include <string>

using namespace pc::host;
using namespace std::string_literals;

namespace {

std::string decode_in_parts(const std::string& in, const std::initializer_list<size_t>& cuts) {
  telnet_rx s;
  std::string out;
  size_t from = 0;
  auto part = [&](size_t to) {
    std::string chunk = in.substr(from, to - from);
    const int n = telnet_decode(s, reinterpret_cast<uint8_t*>(chunk.data()), static_cast<int>(chunk.size()));
    out.append(chunk.data(), static_cast<size_t>(n));
    from = to;
  };
  for (size_t c : cuts) part(c);
  part(in.size());
  return out;
}

struct decode_case {
  const char* name;
  std::string in;
  std::string want;
};

const decode_case DECODE[] = {
    {"plain data", "hello", "hello"},
    {"IAC IAC is FFh", "a\xff\xff" "b", "a\xff" "b"},
    {"WILL option", "x\xff\xfb\x01y", "xy"},
    {"WONT DO DONT", "\xff\xfc\x03" "a\xff\xfd\x18" "b\xff\xfe\x1f", "ab"},
    {"option byte FFh", "\xff\xfb\xff" "c", "c"},
    {"subnegotiation", "\xff\xfa\x18\x00VT100\xff\xf0z"s, "z"},
    {"IAC IAC inside SB", "\xff\xfa\x18\xff\xff\xff\xf0z", "z"},
    {"SB data that looks like IAC WILL", "\xff\xfa\x1f\xff\xfb\x01\xff\xf0q", "q"},
    {"other commands", "\xff\xf1" "a\xff\xf6" "b\xff\xf9", "ab"},
    {"CR LF is CR", "a\r\nb", "a\rb"},
    {"CR NUL is CR", "a\r\0b"s, "a\rb"},
    {"CR CR LF", "\r\r\n", "\r\r"},
    {"CR then data", "\rx", "\rx"},
    {"CR then IAC IAC", "\r\xff\xff", "\r\xff"},
    {"lone LF and NUL stay", "\n\0z"s, "\n\0z"s},
    {"NUL scan-code pair stays", "\0H"s, "\0H"s},
};

class TelnetDecode : public testing::TestWithParam<decode_case> {};

TEST_P(TelnetDecode, WholeAndSplitAtEveryEdge) {
  const decode_case& c = GetParam();
  EXPECT_EQ(decode_in_parts(c.in, {}), c.want);
  for (size_t cut = 1; cut < c.in.size(); ++cut) {
    EXPECT_EQ(decode_in_parts(c.in, {cut}), c.want) << "split at " << cut;
  }
  // One byte per read: every state crosses a buffer edge.
  telnet_rx s;
  std::string bytewise;
  for (char ch : c.in) {
    uint8_t b = static_cast<uint8_t>(ch);
    if (telnet_decode(s, &b, 1)) bytewise.push_back(static_cast<char>(b));
  }
  EXPECT_EQ(bytewise, c.want);
}

INSTANTIATE_TEST_SUITE_P(Cases, TelnetDecode, testing::ValuesIn(DECODE), [](const auto& info) {
  std::string n = info.param.name;
  for (char& ch : n) if (!isalnum(static_cast<unsigned char>(ch))) ch = '_';
  return n;
});

TEST(TelnetEncode, DoublesFFAndNeverSplitsAPair) {
  struct row {
    std::string in;
    int room;
    std::string want;
    int taken;
  };
  const row rows[] = {
      {"a\xff" "b", 16, "a\xff\xff" "b", 3},
      {"\xff\xff", 3, "\xff\xff", 1},   // the second FFh needs two bytes of room
      {"\xff", 1, "", 0},
      {"ab\xff", 3, "ab", 2},
      {"\r\n", 8, "\r\n", 2},           // output line ends are the door's own
  };
  for (const row& r : rows) {
    uint8_t out[32];
    int taken = -1;
    const int used = telnet_encode(reinterpret_cast<const uint8_t*>(r.in.data()), static_cast<int>(r.in.size()),
                                   out, r.room, taken);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(out), static_cast<size_t>(used)), r.want);
    EXPECT_EQ(taken, r.taken);
  }
}

}  // namespace

namespace {

// Generated streams over the bytes that matter (IAC, verbs, SB, SE, CR, LF, NUL):
// any split gives what the whole gives, and escaped data comes back as it was.
TEST(TelnetProperties, SplitsDoNotMatterAndEncodingRoundTrips) {
  const uint8_t alphabet[] = {0xFF, 0xFA, 0xF0, 0xFB, 0xFD, 0xF1, 0x0D, 0x0A, 0x00, 'a', 0x18};
  uint32_t seed = 12345;
  auto next = [&seed] { return seed = seed * 1103515245u + 12345u, (seed >> 16) & 0x7FFF; };
  for (int round = 0; round < 500; ++round) {
    std::string in;
    const size_t len = next() % 24;
    for (size_t i = 0; i < len; ++i) in.push_back(static_cast<char>(alphabet[next() % sizeof alphabet]));
    const std::string whole = decode_in_parts(in, {});
    EXPECT_LE(whole.size(), in.size());
    const size_t a = in.empty() ? 0 : next() % in.size();
    const size_t b = a + (in.size() > a ? next() % (in.size() - a) : 0);
    EXPECT_EQ(decode_in_parts(in, {a, b}), whole);

    std::string data;
    for (char ch : in) if (ch != '\r') data.push_back(ch);  // CR LF folds by design
    std::string wire(2 * data.size(), '\0');
    int taken = 0;
    const int used = telnet_encode(reinterpret_cast<const uint8_t*>(data.data()), static_cast<int>(data.size()),
                                   reinterpret_cast<uint8_t*>(wire.data()), static_cast<int>(wire.size()), taken);
    wire.resize(static_cast<size_t>(used));
    EXPECT_EQ(taken, static_cast<int>(data.size()));
    EXPECT_EQ(decode_in_parts(wire, {}), data);
  }
}

}  // namespace
