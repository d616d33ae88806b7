// The attach protocol's framing: frames as the encoder writes them come out whole
// however the reads are cut; each side takes only the other side's frames, each
// within its type's length; a bad header ends the connection before any of its
// payload is held, and nothing after it is delivered.
#include "pc/host/attach.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace pc::host;

namespace {

// One delivered frame. The payload is an owned copy, and the defaulted comparison lets a test
// check a whole run of frames, order included, with one EXPECT_EQ.
struct seen {
  attach_type type;
  std::string payload;
  bool operator==(const seen&) const = default;
};

// Callback for attach_feed; ctx must be the vector that feed passes. It copies by length, so NULs
// inside a payload survive.
void collect(void* ctx, attach_type t, const uint8_t* p, size_t n) {
  static_cast<std::vector<seen>*>(ctx)->push_back({t, std::string(reinterpret_cast<const char*>(p), n)});
}

// Frames one payload with the real encoder, so rows built this way test encoder and parser
// together; rows spelled out byte by byte test the parser alone.
std::string put(attach_type t, const std::string& payload) {
  std::string f;
  attach_put(f, t, payload.data(), payload.size());
  return f;
}

// Returns attach_feed's verdict, false once the parser has failed. Frames are appended to out, so
// it gathers them over several calls.
bool feed(attach_parser& p, const std::string& bytes, std::vector<seen>& out) {
  return attach_feed(p, reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size(), collect, &out);
}

TEST(Attach, FramesComeOutWholeWhereverTheReadsAreCut) {
  // The size payload is given its length of 4 because it starts with a NUL, which would otherwise
  // end the string at once.
  const std::vector<seen> frames = {
      {attach_type::attach, std::string(1, char(ATTACH_VERSION))},
      {attach_type::size, std::string("\0\x19\0\x50", 4)},
      {attach_type::input, "\x1b[15~"},
      {attach_type::query, ""},
      {attach_type::input, std::string(ATTACH_INPUT_MAX, 'x')},
  };
  std::string stream;
  for (const seen& f : frames) stream += put(f.type, f.payload);
  // Pins the header to literal bytes: type 01, length 00 01, then the one payload byte. Without
  // this, an encoder and a parser that shared a mistake would still agree.
  EXPECT_EQ(stream.substr(0, 4), std::string("\x01\x00\x01", 3) + char(ATTACH_VERSION)) << "type, length high, low, payload";
  // Cuts run 1 to 8 one by one, then 24, 72 and so on. The small ones split the three-byte header
  // at each place.
  for (size_t cut = 1; cut <= stream.size(); cut = cut < 8 ? cut + 1 : cut * 3) {
    SCOPED_TRACE(cut);
    attach_parser p;
    attach_reset(p, attach_side::door);
    std::vector<seen> out;
    for (size_t at = 0; at < stream.size(); at += cut) ASSERT_TRUE(feed(p, stream.substr(at, cut), out));
    EXPECT_EQ(out, frames);
  }
}

TEST(Attach, TheDoorsFramesReachTheClient) {
  std::string screen(ATTACH_SCREEN_BYTES, '\0');
  screen[0] = 24;
  screen[1] = 79;
  // The status text holds NULs, so its 15 bytes are counted out: 1 + NUL + 11 + NUL + the ringing
  // byte.
  const std::vector<seen> frames = {
      {attach_type::screen, screen},
      {attach_type::bell, ""},
      {attach_type::mode, "\x01"},
      {attach_type::program, std::string(ATTACH_PAYLOAD_MAX, 'p')},
      {attach_type::status, std::string("1\0JOHN PUBLIC\0\x01", 15)},
      {attach_type::bye, ""},
  };
  std::string stream;
  for (const seen& f : frames) stream += put(f.type, f.payload);
  attach_parser p;
  attach_reset(p, attach_side::client);
  std::vector<seen> out;
  ASSERT_TRUE(feed(p, stream, out));
  EXPECT_EQ(out, frames);
}

TEST(Attach, BadHeadersEndTheConnection) {
  struct row {
    const char* name;
    attach_side side;
    std::string bytes;
  };
  // Most rows are a bare three-byte header, so the refusal must come from the type and length
  // alone. Lengths are high byte first: 0F A1 is 4001, one short of a screen's 4002, and 10 01 is
  // 4097. The HTTP text fails on its first letter, read as a type.
  const row rows[] = {
      {"a door frame sent to the door", attach_side::door, put(attach_type::screen, std::string(4002, ' '))},
      {"a client frame sent to the client", attach_side::client, put(attach_type::input, "a")},
      {"an unknown type", attach_side::door, std::string("\x07\x00\x00", 3)},
      {"type zero", attach_side::client, std::string("\x00\x00\x00", 3)},
      {"input too long", attach_side::door, std::string("\x03\x02\x01", 3)},
      {"empty input", attach_side::door, std::string("\x03\x00\x00", 3)},
      {"attach without its version", attach_side::door, std::string("\x01\x00\x00", 3)},
      {"size of three bytes", attach_side::door, std::string("\x04\x00\x03", 3)},
      {"a screen one byte short", attach_side::client, std::string("\x10\x0f\xa1", 3)},
      {"program output beyond the maximum", attach_side::client, std::string("\x12\x10\x01", 3)},
      {"an HTTP request", attach_side::door, "GET / HTTP/1.0\r\n\r\n"},
      {"a query of two bytes", attach_side::door, std::string("\x02\x00\x02", 3)},
      {"a status beyond its maximum", attach_side::client, std::string("\x14\x02\x01", 3)},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.name);
    attach_parser p;
    attach_reset(p, r.side);
    std::vector<seen> out;
    // A good frame first: it is delivered; the bad one and everything after are not.
    const std::string good = r.side == attach_side::door ? put(attach_type::query, "") : put(attach_type::bell, "");
    // All three frames go in as one read, so the parser must stop partway through a buffer and
    // drop the good frame behind the bad one.
    EXPECT_FALSE(feed(p, good + r.bytes + good, out));
    EXPECT_EQ(out.size(), 1u);
    EXPECT_TRUE(p.failed);
    EXPECT_FALSE(feed(p, good, out)) << "a failed parser stays failed";
    EXPECT_EQ(out.size(), 1u);
  }
}

// The bytes 03, FF, FF announce 65535 bytes of input. The second read still succeeds, as the
// length is judged only when both its bytes are there.
TEST(Attach, AHeaderSplitAtEveryByteIsCheckedOnceWhole) {
  // The length of an oversized frame is refused as soon as its header is in.
  attach_parser p;
  attach_reset(p, attach_side::door);
  std::vector<seen> out;
  ASSERT_TRUE(feed(p, "\x03", out));
  ASSERT_TRUE(feed(p, "\xff", out));
  EXPECT_FALSE(feed(p, "\xff", out));
  EXPECT_TRUE(out.empty());
}

TEST(Attach, StatusInBothLayoutsAsTheClientAskedForIt) {
  attach_status st;
  st.node = "3";
  st.caller = "JOHN PUBLIC";
  st.ringing = true;
  st.reason = "Sysop, I need help";
  st.summary = "printer on fire";
  st.seconds = 125;
  // Version 2 is version 1 plus a NUL, the reason, a NUL, the summary, a NUL and the seconds as
  // decimal digits with no NUL after them. The literal is split before "125" because \0 followed
  // by 12 would be read as one octal escape.
  const struct {
    int version;
    std::string payload;
  } rows[] = {
      {1, std::string("3\0JOHN PUBLIC\0\x01", 15)},
      {2, std::string("3\0JOHN PUBLIC\0\x01\0Sysop, I need help\0printer on fire\0" "125", 54)},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.version);
    std::string f;
    attach_put_status(f, r.version, st);
    ASSERT_EQ(f, put(attach_type::status, r.payload));
    attach_status back;
    ASSERT_TRUE(attach_read_status(reinterpret_cast<const uint8_t*>(r.payload.data()), r.payload.size(), back));
    EXPECT_EQ(back.version, r.version);
    EXPECT_EQ(back.node, "3");
    EXPECT_EQ(back.caller, "JOHN PUBLIC");
    EXPECT_TRUE(back.ringing);
    // A version 1 payload has no room for these three, so they read back as empty texts and -1
    // seconds, not as the values set in st.
    EXPECT_EQ(back.reason, r.version == 2 ? st.reason : "");
    EXPECT_EQ(back.summary, r.version == 2 ? st.summary : "");
    EXPECT_EQ(back.seconds, r.version == 2 ? 125 : -1);
  }
  // Texts longer than the frame has room for are cut, never refused.
  st.summary.assign(4000, 's');
  std::string f;
  attach_put_status(f, 2, st);
  attach_parser p;
  attach_reset(p, attach_side::client);
  std::vector<seen> out;
  // The client's own length check is the judge here: a summary of 4000 left uncut would go past
  // the status limit, which already refuses 513 bytes.
  ASSERT_TRUE(feed(p, f, out));
  ASSERT_EQ(out.size(), 1u);
}

TEST(Attach, StatusThatIsNeitherLayoutIsNotRead) {
  // Lengths are counted so that each payload stops at a chosen place: 7 ends where the ringing
  // byte would be, 13 just after the summary's NUL. The last row's 11 takes in the literal's own
  // closing NUL, so its reason is complete and the summary is absent.
  const struct {
    const char* name;
    std::string payload;
  } rows[] = {
      {"no NUL", "3JOHN"},
      {"no ringing byte", std::string("3\0JOHN\0", 7)},
      {"a ringing byte of 2", std::string("3\0JOHN\0\x02", 8)},
      {"version 2 without its seconds", std::string("3\0JOHN\0\x01\0r\0s\0", 13)},
      {"seconds that are not digits", std::string("3\0JOHN\0\x01\0r\0s\0" "12a", 16)},
      {"a fifth field missing", std::string("3\0JOHN\0\x01\0r", 11)},
  };
  for (const auto& r : rows) {
    attach_status st;
    // Only the refusal is checked; what st holds afterwards is left open.
    EXPECT_FALSE(attach_read_status(reinterpret_cast<const uint8_t*>(r.payload.data()), r.payload.size(), st))
        << r.name;
  }
}

}  // namespace
