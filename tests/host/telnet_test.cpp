// The telnet layer: commands out of the input (whole and split at every edge),
// CR LF and CR NUL as CR, FFh doubled on output, and the options: the offer at
// start, the answers to every request (RFC 1143's rule as a full table), and no
// loop with peers that answer everything or with the door itself.
#include "pc/host/telnet.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <memory>
#include <string>

using namespace pc::host;
using namespace std::string_literals;

namespace {

// Decodes in as reads cut at the given offsets; the answers go to *answers.
std::string decode_in_parts(const std::string& in, const std::initializer_list<size_t>& cuts,
                            std::string* answers = nullptr, telnet_state* state = nullptr) {
  telnet_state fresh;
  telnet_state& s = state ? *state : fresh;
  std::string out;
  size_t from = 0;
  auto part = [&](size_t to) {
    std::string chunk = in.substr(from, to - from);
    std::string ans(chunk.size() + TELNET_REPLY_CARRY, '\0');
    telnet_reply r{reinterpret_cast<uint8_t*>(ans.data()), static_cast<int>(ans.size())};
    const int n = telnet_decode(s, reinterpret_cast<uint8_t*>(chunk.data()), static_cast<int>(chunk.size()), r);
    out.append(chunk.data(), static_cast<size_t>(n));
    if (answers) answers->append(ans.data(), static_cast<size_t>(r.len));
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
    {"erase character is Backspace", "ab\xff\xf7" "c", "ab\bc"},
};

class TelnetDecode : public testing::TestWithParam<decode_case> {};

TEST_P(TelnetDecode, WholeAndSplitAtEveryEdge) {
  const decode_case& c = GetParam();
  EXPECT_EQ(decode_in_parts(c.in, {}), c.want);
  for (size_t cut = 1; cut < c.in.size(); ++cut) {
    EXPECT_EQ(decode_in_parts(c.in, {cut}), c.want) << "split at " << cut;
  }
  // One byte per read: every state crosses a buffer edge.
  telnet_state s;
  std::string bytewise;
  for (char ch : c.in) {
    uint8_t b = static_cast<uint8_t>(ch);
    uint8_t ans[1 + TELNET_REPLY_CARRY];
    telnet_reply r{ans, sizeof ans};
    if (telnet_decode(s, &b, 1, r)) bytewise.push_back(static_cast<char>(b));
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

namespace {

// ---- options ----

constexpr char IAC = '\xff', WILL = '\xfb', WONT = '\xfc', DO = '\xfd', DONT = '\xfe';
std::string cmd(char verb, int opt) { return {IAC, verb, static_cast<char>(opt)}; }
constexpr int ECHO_ = TELOPT_ECHO, SGA = TELOPT_SGA, BINARY = TELOPT_BINARY;
constexpr int STATUS = 5, TTYPE = 24, NAWS = 31, TSPEED = 32, LFLOW = 33, LINEMODE = 34, NEW_ENVIRON = 39;

std::string start_offer(telnet_state& s) {
  uint8_t out[TELNET_START_MAX];
  return std::string(reinterpret_cast<char*>(out), static_cast<size_t>(telnet_start(s, out, sizeof out)));
}

TEST(TelnetStart, OffersEchoAndGoAheadSuppressionAndBinaryOnce) {
  telnet_state s;
  EXPECT_EQ(start_offer(s),
            cmd(WILL, ECHO_) + cmd(WILL, SGA) + cmd(DO, SGA) + cmd(WILL, BINARY) + cmd(DO, BINARY));
  EXPECT_EQ(start_offer(s), "");  // asked already: not asked twice
}

// RFC 1143's receive rule, every state (with its queue bit) against every request.
TEST(TelnetQ, ReceiveRuleTable) {
  using q = telnet_q;
  using a = telnet_answer;
  struct row {
    q state;
    bool opposite;
    bool positive;
    bool acceptable;
    a answer;
    q next;
  };
  const row rows[] = {
      {q::no, false, true, true, a::agree, q::yes},
      {q::no, false, true, false, a::refuse, q::no},
      {q::yes, false, true, true, a::none, q::yes},
      {q::want_no, false, true, true, a::none, q::no},  // the peer's error: it stays off
      {q::want_no, true, true, true, a::none, q::yes},
      {q::want_yes, false, true, true, a::none, q::yes},
      {q::want_yes, true, true, true, a::refuse, q::want_no},
      {q::no, false, false, true, a::none, q::no},
      {q::yes, false, false, true, a::refuse, q::no},
      {q::yes, false, false, false, a::refuse, q::no},  // disabling is never refused
      {q::want_no, false, false, true, a::none, q::no},
      {q::want_no, true, false, true, a::agree, q::want_yes},
      {q::want_yes, false, false, true, a::none, q::no},
      {q::want_yes, true, false, true, a::none, q::no},
  };
  for (const row& r : rows) {
    telnet_side side{r.state, r.opposite};
    EXPECT_EQ(telnet_q_receive(side, r.positive, r.acceptable), r.answer)
        << int(r.state) << " opposite " << r.opposite << " positive " << r.positive;
    EXPECT_EQ(side.q, r.next) << int(r.state) << " opposite " << r.opposite << " positive " << r.positive;
    EXPECT_FALSE(side.opposite);
  }
}

struct answer_case {
  const char* name;
  bool started;  // the door's offer went out first
  std::string peer;
  std::string answers;
};

const answer_case ANSWERS[] = {
    {"client agrees to everything offered", true,
     cmd(DO, ECHO_) + cmd(DO, SGA) + cmd(WILL, SGA) + cmd(DO, BINARY) + cmd(WILL, BINARY), ""},
    {"client refuses binary", true, cmd(DONT, BINARY) + cmd(WONT, BINARY), ""},
    {"a client's own offers are refused", true,
     cmd(WILL, TTYPE) + cmd(WILL, NAWS) + cmd(WILL, TSPEED) + cmd(WILL, LFLOW) + cmd(WILL, LINEMODE) +
         cmd(WILL, NEW_ENVIRON) + cmd(DO, STATUS),
     cmd(DONT, TTYPE) + cmd(DONT, NAWS) + cmd(DONT, TSPEED) + cmd(DONT, LFLOW) + cmd(DONT, LINEMODE) +
         cmd(DONT, NEW_ENVIRON) + cmd(WONT, STATUS)},
    {"a refused option is refused each time it is asked", false, cmd(DO, TTYPE) + cmd(DO, TTYPE),
     cmd(WONT, TTYPE) + cmd(WONT, TTYPE)},
    {"asked to echo unprompted: agreed once", false, cmd(DO, ECHO_) + cmd(DO, ECHO_), cmd(WILL, ECHO_)},
    {"the client may not echo too", false, cmd(WILL, ECHO_), cmd(DONT, ECHO_)},
    {"go-ahead suppression asked unprompted", false, cmd(DO, SGA) + cmd(WILL, SGA), cmd(WILL, SGA) + cmd(DO, SGA)},
    {"echo turned off, then on again", true,
     cmd(DO, ECHO_) + cmd(DONT, ECHO_) + cmd(DONT, ECHO_) + cmd(DO, ECHO_),
     cmd(WONT, ECHO_) + cmd(WILL, ECHO_)},
    {"client refuses, then offers after all", true, cmd(WONT, SGA) + cmd(WILL, SGA), cmd(DO, SGA)},
    {"disabling what was never on is not answered", false, cmd(WONT, TTYPE) + cmd(DONT, TTYPE), ""},
    {"answers come with the data around them", true, "a" + cmd(DO, TTYPE) + "b", cmd(WONT, TTYPE)},
};

class TelnetAnswers : public testing::TestWithParam<answer_case> {};

TEST_P(TelnetAnswers, WholeAndSplitAtEveryEdge) {
  const answer_case& c = GetParam();
  for (size_t cut = 0; cut < std::max<size_t>(c.peer.size(), 1); ++cut) {
    telnet_state s;
    if (c.started) start_offer(s);
    std::string answers;
    const std::string data = cut == 0 ? decode_in_parts(c.peer, {}, &answers, &s)
                                      : decode_in_parts(c.peer, {cut}, &answers, &s);
    EXPECT_EQ(answers, c.answers) << "split at " << cut;
    EXPECT_EQ(data, c.peer.find('a') != std::string::npos ? "ab" : "") << "split at " << cut;
  }
}

INSTANTIATE_TEST_SUITE_P(Cases, TelnetAnswers, testing::ValuesIn(ANSWERS), [](const auto& info) {
  std::string n = info.param.name;
  for (char& ch : n) if (!isalnum(static_cast<unsigned char>(ch))) ch = '_';
  return n;
});

// A peer as a function of what the door sent it; the talk goes on until both are
// quiet. Returns the rounds it took, or -1 when it was still going after 20.
int rounds_until_quiet(telnet_state& door, const std::function<std::string(const std::string&)>& peer) {
  std::string to_peer = start_offer(door);
  for (int round = 1; round <= 20; ++round) {
    const std::string to_door = peer(to_peer);
    if (to_door.empty()) return round;
    to_peer.clear();
    decode_in_parts(to_door, {}, &to_peer, &door);
  }
  return -1;
}

// Every triple IAC verb opt answered by `answer(verb)` for the same option.
std::function<std::string(const std::string&)> answering(char (*answer)(char)) {
  return [answer](const std::string& in) {
    std::string out;
    for (size_t i = 0; i + 2 < in.size(); i += 3) {
      if (const char v = answer(in[i + 1])) out += cmd(v, static_cast<uint8_t>(in[i + 2]));
    }
    return out;
  };
}

TEST(TelnetLoops, EveryKindOfPeerFallsQuietAfterOneExchange) {
  auto other = std::make_unique<telnet_state>();
  bool first = true;
  const struct {
    const char* name;
    std::function<std::string(const std::string&)> peer;
  } peers[] = {
      // RFC 854's naive peer acknowledges everything, whatever it already is.
      {"naive", answering([](char v) { return v == WILL ? DO : v == WONT ? DONT : v == DO ? WILL : WONT; })},
      {"contrary", answering([](char v) { return v == WILL ? DONT : v == WONT ? DO : v == DO ? WONT : WILL; })},
      // Another door: both offer, each refuses the other's echo.
      {"another door",
       [&](const std::string& in) {
         std::string out = first ? start_offer(*other) : "";
         first = false;
         decode_in_parts(in, {}, &out, other.get());
         return out;
       }},
  };
  for (const auto& p : peers) {
    auto door = std::make_unique<telnet_state>();
    EXPECT_EQ(rounds_until_quiet(*door, p.peer), 2) << p.name;
  }
  EXPECT_EQ(other->him[ECHO_].q, telnet_q::no);
  EXPECT_EQ(other->us[ECHO_].q, telnet_q::no);
  EXPECT_EQ(other->us[SGA].q, telnet_q::yes);
  EXPECT_EQ(other->him[BINARY].q, telnet_q::yes);
}

}  // namespace
