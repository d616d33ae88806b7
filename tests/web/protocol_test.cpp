// The pure parts of tolvane-web: the WebSocket handshake key and frames against
// the examples of RFC 6455, the HTTP request head, the origin checks, the
// rightmost X-Forwarded-For, the constant-time compare and the token file.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <string>
#include <vector>

#include "support/scratch_dir.h"
#include "tolvane-web/http.h"
#include "tolvane-web/token.h"
#include "tolvane-web/websocket.h"

namespace {

using namespace web;

// What collect saw of one message; the payload is a copy, so a test can look at it after ws_feed
// has returned.
struct message {
  uint8_t op;
  std::string payload;
};

// The callback the tests hand to ws_feed. ctx must be the address of a vector of message, the last
// argument of ws_feed; messages are appended in the order they are delivered.
void collect(void* ctx, uint8_t op, const uint8_t* p, size_t n) {
  static_cast<std::vector<message>*>(ctx)->push_back({op, std::string(reinterpret_cast<const char*>(p), n)});
}

// Takes ints so that zero bytes and values above 0x7F can be written plainly; a string literal
// would end at the first zero.
std::string bytes(std::initializer_list<int> b) {
  std::string s;
  for (int c : b) s += static_cast<char>(c);
  return s;
}

// A masked client frame.
std::string client_frame(uint8_t first, const std::string& payload) {
  // A fixed mask keeps the frames the same on every run.
  const uint8_t mask[4] = {0x12, 0x34, 0x56, 0x78};
  std::string f(1, static_cast<char>(first));
  // The second byte carries the mask bit 0x80 and the length. Up to 125 the length fits there;
  // from 126 on, the marker 126 is followed by two bytes, high byte first: 300 gives 0xFE 0x01
  // 0x2C. The 64-bit form is not built, so the payload must stay below 65536 bytes.
  if (payload.size() < 126) {
    f += static_cast<char>(0x80 | payload.size());
  } else {
    f += static_cast<char>(0x80 | 126);
    f += static_cast<char>(payload.size() >> 8);
    f += static_cast<char>(payload.size() & 0xFF);
  }
  f.append(reinterpret_cast<const char*>(mask), 4);
  // Byte i is XORed with mask byte i % 4, so 'H' (0x48) at index 0 goes out as 0x5A; the same XOR
  // undoes it.
  for (size_t i = 0; i < payload.size(); ++i) f += static_cast<char>(payload[i] ^ mask[i % 4]);
  return f;
}

TEST(WebSocket, AcceptKeyOfTheRfcExample) {
  EXPECT_EQ(ws_accept_key("dGhlIHNhbXBsZSBub25jZQ=="), "s3pPLMBiTxaQ9kYGzzhZRbK+xOo=");
}

TEST(WebSocket, TheRfcMaskedHelloInEverySplit) {
  // RFC 6455 section 5.7: a single-frame masked text message "Hello".
  const std::string hello = bytes({0x81, 0x85, 0x37, 0xfa, 0x21, 0x3d, 0x7f, 0x9f, 0x4d, 0x51, 0x58});
  // The frame has 11 bytes, so 12 splits are tried, each with a new parser. The first and the last
  // split make one of the two calls empty, which must succeed as well.
  for (size_t cut = 0; cut <= hello.size(); ++cut) {
    SCOPED_TRACE(cut);
    ws_parser p;
    std::vector<message> got;
    ASSERT_TRUE(ws_feed(p, reinterpret_cast<const uint8_t*>(hello.data()), cut, collect, &got));
    ASSERT_TRUE(ws_feed(p, reinterpret_cast<const uint8_t*>(hello.data()) + cut, hello.size() - cut, collect, &got));
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].op, WS_TEXT);
    EXPECT_EQ(got[0].payload, "Hello");
  }
}

TEST(WebSocket, FragmentsJoinAndControlFramesPassBetween) {
  // RFC 6455 section 5.4: a control frame may come between fragments.
  const std::string in = client_frame(0x01, "Hel") + client_frame(0x89, "ping") + client_frame(0x80, "lo") +
                         client_frame(0x82, std::string(300, 'b'));
  ws_parser p;
  std::vector<message> got;
  ASSERT_TRUE(ws_feed(p, reinterpret_cast<const uint8_t*>(in.data()), in.size(), collect, &got));
  // Four frames make three messages. The ping is delivered at once while "Hel" still waits for its
  // end, and the joined text takes its opcode from the first fragment, not from the continuation
  // frame.
  ASSERT_EQ(got.size(), 3u);
  EXPECT_EQ(got[0].op, WS_PING);
  EXPECT_EQ(got[1].op, WS_TEXT);
  EXPECT_EQ(got[1].payload, "Hello");
  EXPECT_EQ(got[2].op, WS_BINARY);
  EXPECT_EQ(got[2].payload, std::string(300, 'b'));
}

TEST(WebSocket, FaultsEndTheParseWithTheirCloseCode) {
  struct row {
    const char* name;
    std::string in;
    uint16_t code;
  };
  // The length byte is 0x02 without the 0x80 mask bit, which a frame from a client must have.
  const std::string unmasked = bytes({0x81, 0x02, 'h', 'i'});
  // Each row must fail before a message is complete, since the loop expects nothing delivered.
  // 0xC1 is a text frame with reserved bit 0x40 set, and 0x09 is a ping without the final bit. The
  // fragments of 4000 and 97 bytes each fit alone but add up to 4097, so the limit has to hold for
  // the joined message.
  const row rows[] = {
      {"unmasked", unmasked, WS_CLOSE_PROTOCOL},
      {"reserved bit", client_frame(0xC1, "x"), WS_CLOSE_PROTOCOL},
      {"unknown opcode", client_frame(0x83, "x"), WS_CLOSE_PROTOCOL},
      {"continuation first", client_frame(0x80, "x"), WS_CLOSE_PROTOCOL},
      {"new message inside one", client_frame(0x01, "a") + client_frame(0x81, "b"), WS_CLOSE_PROTOCOL},
      {"fragmented ping", client_frame(0x09, "x"), WS_CLOSE_PROTOCOL},
      {"over 4 KiB", client_frame(0x82, std::string(WS_MESSAGE_MAX + 1, 'x')), WS_CLOSE_TOO_BIG},
      {"fragments over 4 KiB", client_frame(0x02, std::string(4000, 'x')) + client_frame(0x80, std::string(97, 'x')),
       WS_CLOSE_TOO_BIG},
      // A 64-bit length is refused from its header, before any payload.
      {"huge length", bytes({0x82, 0xFF, 0, 0, 0, 1, 0, 0, 0, 0}), WS_CLOSE_TOO_BIG},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.name);
    ws_parser p;
    std::vector<message> got;
    EXPECT_FALSE(ws_feed(p, reinterpret_cast<const uint8_t*>(r.in.data()), r.in.size(), collect, &got));
    EXPECT_EQ(p.error, r.code);
    EXPECT_TRUE(got.empty());
  }
  // A message of exactly WS_MESSAGE_MAX bytes still passes; with the row one byte longer above,
  // this fixes the limit from both sides.
  ws_parser p;
  std::vector<message> got;
  const std::string most = client_frame(0x82, std::string(WS_MESSAGE_MAX, 'x'));
  EXPECT_TRUE(ws_feed(p, reinterpret_cast<const uint8_t*>(most.data()), most.size(), collect, &got));
  EXPECT_EQ(got.size(), 1u);
}

TEST(WebSocket, ServerFramesInEachLengthForm) {
  struct row {
    size_t n;
    std::string head;
  };
  // The lengths sit at the edges of the three forms: 125 is the last that fits the second byte,
  // 126 the first that needs two more, and 70000 needs eight. 4003 is 0x0FA3 and 70000 is 0x11170,
  // high byte first. The mask bit is clear, as a server's frames go unmasked.
  const row rows[] = {{0, bytes({0x82, 0})}, {125, bytes({0x82, 125})}, {126, bytes({0x82, 126, 0, 126})},
                      {4003, bytes({0x82, 126, 0x0F, 0xA3})}, {70000, bytes({0x82, 127, 0, 0, 0, 0, 0, 1, 0x11, 0x70})}};
  for (const row& r : rows) {
    SCOPED_TRACE(r.n);
    std::string out;
    const std::string payload(r.n, 'p');
    ws_put(out, WS_BINARY, payload.data(), payload.size());
    EXPECT_EQ(out.substr(0, r.head.size()), r.head);
    // Header plus payload and nothing else: a stray mask or padding would show here.
    EXPECT_EQ(out.size(), r.head.size() + r.n);
  }
  std::string close;
  ws_put_close(close, WS_CLOSE_POLICY, "no");
  // The payload is the close code, high byte first (0x03F0 is 1008), then the reason, so the
  // length is 2 + 2 = 4.
  EXPECT_EQ(close, bytes({0x88, 4, 0x03, 0xF0, 'n', 'o'}));
}

// Checks the parse result and returns the request. The check does not stop the test, so after a
// mismatch the caller goes on with whatever was filled in.
http_request parse(const std::string& head, http_parse want = http_parse::done) {
  http_request r;
  size_t len = 0;
  EXPECT_EQ(http_parse_request(head, r, len), want) << head;
  return r;
}

TEST(Http, UpgradeHeadAndItsOriginChecks) {
  const http_request r = parse(
      "GET /ws HTTP/1.1\r\nHost: 127.0.0.1:8087\r\nUpgrade: WebSocket\r\nConnection: keep-alive, Upgrade\r\n"
      "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\nSec-WebSocket-Version: 13\r\nOrigin: http://127.0.0.1:8087\r\n"
      "X-Forwarded-For: 10.0.0.1\r\nX-Forwarded-For: 192.0.2.7\r\n\r\n");
  // "WebSocket" in mixed case and "Upgrade" as the second entry of a Connection list must both be
  // recognised, as browsers send such forms.
  EXPECT_TRUE(is_ws_upgrade(r));
  EXPECT_TRUE(upgrade_origin_ok(r, "http://127.0.0.1:8087", "127.0.0.1:8087"));
  // The same request fails when the server is known by another origin, so the request's own Origin
  // and Host agreeing is not enough.
  EXPECT_FALSE(upgrade_origin_ok(r, "https://bbs.example.org", "bbs.example.org"));
  // With two X-Forwarded-For headers the last address counts; the earlier one may be anything the
  // client chose to send.
  EXPECT_EQ(forwarded_client(r.forwarded_for), "192.0.2.7");
  EXPECT_EQ(forwarded_client("203.0.113.5"), "203.0.113.5");
  EXPECT_EQ(forwarded_client(""), "");

  // Copies of the good request with one field changed, so a refusal can come only from that field.
  // A missing Origin is refused like a wrong one.
  http_request no_origin = r;
  no_origin.origin.clear();
  EXPECT_FALSE(upgrade_origin_ok(no_origin, "http://127.0.0.1:8087", "127.0.0.1:8087"));
  http_request old = r;
  old.ws_version = "8";
  EXPECT_FALSE(is_ws_upgrade(old));
}

TEST(Http, BadHeadsAreRefused) {
  // Without the empty line the head is incomplete rather than bad, so a caller can wait for more
  // bytes.
  parse("GET / HTTP/1.1\r\nHost: a\r\n", http_parse::incomplete);
  parse("GET /  HTTP/1.1\r\n\r\n", http_parse::bad);
  parse("GET / HTTP/2\r\n\r\n", http_parse::bad);
  parse("GET http://evil/ HTTP/1.1\r\n\r\n", http_parse::bad);
  parse("GET / HTTP/1.1\r\nno colon\r\n\r\n", http_parse::bad);
  parse("GET / HTTP/1.1\r\nHost: a\r\nHost: b\r\n\r\n", http_parse::bad);
  // No empty line has come here either, but a head past HTTP_HEAD_MAX must be given up instead of
  // reported as incomplete.
  parse("GET / HTTP/1.1\r\nX: " + std::string(HTTP_HEAD_MAX, 'x'), http_parse::too_big);
}

TEST(Http, OnlyTheCompiledInFilesAreFound) {
  EXPECT_NE(web_file_find("/"), nullptr);
  // The query string plays no part in the lookup. The ASSERT stops the test on null.
  ASSERT_NE(web_file_find("/app.js?v=2"), nullptr);
  EXPECT_STREQ(web_file_find("/app.js")->type, "text/javascript; charset=utf-8");
  // Paths are matched as written: no index name, no clean-up of dots or double slashes, no
  // trailing slash.
  for (const char* p : {"/index.html", "/../CMakeLists.txt", "/page/app.js", "//app.js", "/app.js/", ""}) {
    EXPECT_EQ(web_file_find(p), nullptr) << p;
  }
}

TEST(Http, OriginsAsABrowserWritesThem) {
  struct row {
    const char* url;
    bool ok;
    const char* origin;
    const char* authority;
  };
  // Scheme and host come out in lower case, a lone trailing slash goes, and port 443 is dropped
  // for https while 8087 stays. A path, user info, an empty host or another scheme is refused.
  const row rows[] = {
      {"http://127.0.0.1:8087", true, "http://127.0.0.1:8087", "127.0.0.1:8087"},
      {"HTTPS://BBS.Example.org/", true, "https://bbs.example.org", "bbs.example.org"},
      {"https://bbs.example.org:443", true, "https://bbs.example.org", "bbs.example.org"},
      {"http://[::1]:8087", true, "http://[::1]:8087", "[::1]:8087"},
      {"https://bbs.example.org/tolvane", false, "", ""},
      {"ftp://bbs.example.org", false, "", ""},
      {"https://user@bbs.example.org", false, "", ""},
      {"https://", false, "", ""},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.url);
    std::string origin, authority;
    bool tls = false;
    ASSERT_EQ(origin_parse(r.url, origin, authority, tls), r.ok);
    // The empty strings in the refused rows only fill the struct; what the outputs hold after a
    // refusal is not checked.
    if (!r.ok) continue;
    EXPECT_EQ(origin, r.origin);
    EXPECT_EQ(authority, r.authority);
  }
}

TEST(Http, EveryAnswerCarriesTheSecurityHeaders) {
  const std::string h = http_head(404, "Not Found", "text/plain", 3, "wss://bbs.example.org");
  for (const char* want : {"connect-src 'self' wss://bbs.example.org;", "script-src 'self';", "frame-ancestors 'none'",
                           "X-Frame-Options: DENY", "Cache-Control: no-store", "Referrer-Policy: no-referrer"}) {
    EXPECT_NE(h.find(want), std::string::npos) << want;
  }
}

TEST(Token, ComparedWhole) {
  const std::string t(TOKEN_HEX, 'a');
  EXPECT_TRUE(token_equal(t, t));
  EXPECT_FALSE(token_equal(t.substr(0, 63), t));
  EXPECT_FALSE(token_equal(t + "a", t));
  EXPECT_FALSE(token_equal("", t));
  // Two empty strings are equal but still refused, so a token that was never set cannot be matched
  // by sending none.
  EXPECT_FALSE(token_equal("", ""));
  std::string last = t;
  // Only the last character differs, so a compare that stops early would wrongly accept it.
  last.back() = 'b';
  EXPECT_FALSE(token_equal(last, t));
}

TEST(Token, MadeOnceKeptAndRenewed) {
  testing_pc::scratch_dir dir;
  const std::string path = dir / "state/tolvane/web-token";
  std::string a, b, err;
  // With false a missing file is an error; only true may create it. The scratch directory starts
  // empty, so the next call must make the parent directories as well.
  ASSERT_FALSE(token_load(path, false, a, err));
  ASSERT_TRUE(token_load(path, true, a, err)) << err;
  EXPECT_EQ(a.size(), TOKEN_HEX);
  ASSERT_TRUE(token_load(path, false, b, err)) << err;
  EXPECT_EQ(a, b);
  struct stat st;
  ASSERT_EQ(stat(path.c_str(), &st), 0);
  // The mask 0777 drops the file type bits that st_mode also holds, leaving the permissions.
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  ASSERT_EQ(stat((dir / "state/tolvane").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  ASSERT_TRUE(token_renew(path, b, err)) << err;
  EXPECT_NE(a, b);
  std::string c;
  // Loading again shows that the renewed token reached the file, not just the output argument.
  ASSERT_TRUE(token_load(path, false, c, err));
  EXPECT_EQ(b, c);
  // A file others may read, or one holding no token, is refused.
  const std::string other = dir / "state/tolvane/other";
  dir.put("state/tolvane/other", "abc\n");
  // The mode is set explicitly because that of a newly written file depends on the umask. This
  // file is wrong in two ways, and the permissions must be reported first; with 0600 the contents
  // are the reason left.
  ASSERT_EQ(chmod(other.c_str(), 0644), 0);
  EXPECT_FALSE(token_load(other, false, c, err));
  EXPECT_NE(err.find("others may read it"), std::string::npos) << err;
  ASSERT_EQ(chmod(other.c_str(), 0600), 0);
  EXPECT_FALSE(token_load(other, false, c, err));
  EXPECT_NE(err.find("holds no token"), std::string::npos) << err;
}

}  // namespace
