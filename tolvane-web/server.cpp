// The poll loop: listener, browsers (HTTP, then WebSocket), the token, the
// limits, the bridge to the nodes' console sockets, the node scanner.
#include "tolvane-web/server.h"

#include <arpa/inet.h>
#include <errno.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <thread>

#include "pc/host/attach.h"
#include "pc/host/cp437.h"
#include "pc/host/key_codes.h"
#include "pc/host/keys.h"
#include "pc/host/nodes.h"
#include "pc/host/signals.h"
#include "tolvane-web/http.h"
#include "tolvane-web/token.h"
#include "tolvane-web/websocket.h"

namespace web {
namespace {

using namespace pc::host;

// Runs the web console on one poll loop, with a second thread that searches for nodes. A
// connection starts as HTTP and either gets one response or becomes a WebSocket, where the token
// must come first; after it, texts attach or detach a node and binary messages are keys. Frames
// from the node's socket go back as WebSocket messages. Handlers do not free a connection: they
// set closing, and reap erases it at the end of the round, so pointers taken for that round stay
// valid. The threads share only the scanner struct, under its mutex, and an eventfd wakes the
// loop.
constexpr uint64_t MS = 1'000'000;
// Used twice: as the time a browser has to send its request head, and in reap as the time a
// closing connection has to take its last bytes.
constexpr uint64_t HTTP_HEAD_MS = 10'000;
// The pause between two scans, and also between two looks at the token file.
constexpr uint64_t SCAN_MS = 1000;
// A browser's queue above this: its node is not read until it drains (the door
// then sends fewer screens, never waits). Far above: the browser is gone.
constexpr size_t WS_OUT_ROOM = 65536;
// 4 MiB, tested in send_text.
constexpr size_t WS_OUT_DEAD = 4u << 20;
// Input that would push a door's queue above this is dropped by door_put.
constexpr size_t DOOR_OUT_MAX = 65536;
constexpr size_t HELD_MAX = 4;  // messages held while a wrong token's answer waits
constexpr size_t WRONG_CLIENTS_MAX = 1024;
constexpr uint64_t WRONG_FORGET_MS = 15ull * 60 * 1000;
// Binary messages to the page: a type byte, then the door's frame payload.
constexpr uint8_t PAGE_SCREEN = 0x10;
constexpr uint8_t PAGE_PROGRAM = 0x12;

// The monotonic clock keeps deadlines right when the wall clock is set.
uint64_t now_ns() {
  timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<uint64_t>(ts.tv_sec) * 1'000'000'000u + static_cast<uint64_t>(ts.tv_nsec);
}

// Texts from a door (names, reasons, farewells) are CP437 bytes: each becomes
// its glyph, so the JSON is valid UTF-8 and a control byte shows as what it is.
void json_text(std::string& out, const std::string& s) {
  out += '"';
  for (const char c : nodes_text(s)) {
    // Quote and backslash are the only escapes left to do once nodes_text has turned control bytes
    // into glyphs.
    if (c == '"' || c == '\\') out += '\\';
    out += c;
  }
  out += '"';
}

enum class kind { http, ws };

// One browser connection and, while attached, its node's socket. out and door_out are the two send
// queues; what a socket does not take at once waits there for POLLOUT.
struct conn {
  int fd = -1;
  kind k = kind::http;
  std::string peer;    // the peer's address
  std::string client;  // whose wrong tokens are counted ("" = this connection's)
  uint64_t opened = 0;
  uint64_t deadline = 0;  // HTTP head, or the token
  std::string in;
  std::string out;
  // Bytes of out before this index are already sent, so code that replaces out must set it back to
  // 0.
  size_t out_at = 0;
  bool closing = false;  // close once out is sent
  uint64_t closing_since = 0;
  ws_parser ws{};
  bool authed = false;
  std::string token;   // the one it authenticated with
  int wrong = 0;       // wrong tokens on this connection
  // 0 when no answer is due. While it is set, the loop does not read this browser.
  uint64_t answer_at = 0;  // a wrong token's answer is due
  std::vector<std::string> held;
  uint64_t list_sent = 0;  // generation of the node list it has
  // The node it is attached to.
  int door = -1;
  std::string door_path;
  attach_parser dp{};
  std::string door_out;
  uint8_t mode = 0;
  key_decoder keys{};
  std::string pending_keys;  // bytes of a key sequence not yet complete
  // Start of the idle time. attach_to sets it too, so a page that never types still runs into the
  // limit.
  uint64_t last_key = 0;
};

// m guards everything here but wake_fd, which is set before the thread starts and not changed
// after.
struct scanner {
  std::mutex m;
  std::condition_variable cv;
  bool want = false, stop = false, soon = false;
  std::vector<node_status> list;
  uint64_t generation = 0;
  int wake_fd = -1;
};

// Compares in order, so the same nodes in another order count as a change and are sent again.
bool same_list(const std::vector<node_status>& a, const std::vector<node_status>& b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (a[i].path != b[i].path || a[i].node != b[i].node || a[i].caller != b[i].caller ||
        a[i].ringing != b[i].ringing || a[i].reason != b[i].reason || a[i].summary != b[i].summary)
      return false;
  }
  return true;
}

void scan_loop(scanner& s) {
  std::vector<node_status> last;
  std::set<std::string> reported;  // sockets skipped, said once while they stay so
  bool first = true;
  std::unique_lock<std::mutex> lock(s.m);
  for (;;) {
    // With no authenticated page the thread sleeps here and searches nothing.
    s.cv.wait(lock, [&] { return s.stop || s.want; });
    if (s.stop) return;
    s.soon = false;
    // The search runs without the lock; otherwise want_scan and take_scan would hold up the poll
    // loop until it ended.
    lock.unlock();
    std::vector<std::string> skipped;
    std::vector<node_status> now = nodes_list(&skipped);
    for (const std::string& why : skipped) {
      if (!reported.count(why)) std::fprintf(stderr, "tolvane-web: %s\n", why.c_str());
    }
    // Replaced and not added to, so a socket that recovers and is skipped again later is reported
    // again.
    reported = std::set<std::string>(skipped.begin(), skipped.end());
    lock.lock();
    // first publishes even an empty result. That makes the generation 1, and a page learns that
    // there are no nodes instead of waiting for a list.
    if (first || !same_list(now, last)) {
      first = false;
      last = now;
      s.list = std::move(now);
      ++s.generation;
      const uint64_t one = 1;
      (void)!write(s.wake_fd, &one, sizeof one);
    }
    // soon cuts the pause short when a first page arrives, so it does not wait for the next turn.
    s.cv.wait_for(lock, std::chrono::milliseconds(SCAN_MS), [&] { return s.stop || s.soon; });
  }
}

// The glyph of each CP437 byte as a JSON array of code points, for the page.
std::string cp437_table_json() {
  std::string j(1, '[');
  for (int i = 0; i < 256; ++i) {
    if (i) j += ',';
    j += std::to_string(cp437_to_unicode(static_cast<uint8_t>(i)));
  }
  j += ']';
  return j;
}

// Kept in the server by client address, so a new connection does not start the count again.
struct wrong_record {
  int wrong = 0;
  uint64_t last = 0;
};

// The loop's own state; the scan thread touches only scan. A generation of 0 means that no scan
// has been taken yet.
struct server {
  const server_config& cfg;
  std::string ws_origin;
  int listen_fd = -1;
  // Held by pointer because accept_all can grow the vector in the middle of a round, while who
  // still points at the connections.
  std::vector<std::unique_ptr<conn>> conns;
  std::map<std::string, wrong_record> wrong;
  scanner scan;
  std::vector<node_status> nodes;  // the loop's copy of the last scan
  uint64_t generation = 0;
  struct stat token_st {};
  bool token_known = false;
  std::string token;
  uint64_t next_token_check = 0;
  std::string cp437_json;
  uint64_t idle_ms;

  explicit server(const server_config& c) : cfg(c), idle_ms(c.attach_idle_ms ? c.attach_idle_ms : ATTACH_IDLE_MS) {}
};

// Reads the flags first so that the others stay set.
void set_nonblock(int fd) { fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK); }

// Sends what the socket takes without blocking and leaves the rest for POLLOUT. On a dead socket
// it empties the queue and sets closing, so reap can erase the connection in the same round.
void flush(conn& c) {
  while (c.out_at < c.out.size()) {
    // MSG_NOSIGNAL turns a write to a closed peer into an error instead of a SIGPIPE that would
    // end the process.
    const ssize_t n = send(c.fd, c.out.data() + c.out_at, c.out.size() - c.out_at, MSG_NOSIGNAL | MSG_DONTWAIT);
    if (n > 0) {
      c.out_at += static_cast<size_t>(n);
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) break;
    c.out.clear();
    c.out_at = 0;
    c.closing = true;  // gone: nothing more can reach it
    return;
  }
  if (c.out_at == c.out.size()) {
    c.out.clear();
    c.out_at = 0;
  }
  // Keep the buffer from growing without end at its head.
  if (c.out_at > 65536) {
    // Erasing moves the unsent rest to the front, so it waits until more than 64 KiB has been sent
    // and is not done after each partial send.
    c.out.erase(0, c.out_at);
    c.out_at = 0;
  }
}

size_t queued(const conn& c) { return c.out.size() - c.out_at; }

void send_text(conn& c, const std::string& s) {
  if (c.closing) return;
  ws_put(c.out, WS_TEXT, s.data(), s.size());
  if (queued(c) > WS_OUT_DEAD) {
    c.out.clear();
    c.out_at = 0;
    c.closing = true;
    return;
  }
  flush(c);
}

// Has no limit of its own: the loop stops reading a door whose browser has WS_OUT_ROOM bytes
// queued, so the queue grows past that only by what one read completes.
void send_binary(conn& c, uint8_t type, const uint8_t* p, size_t n) {
  if (c.closing) return;
  std::string m;
  m.reserve(n + 1);
  m += static_cast<char>(type);
  m.append(reinterpret_cast<const char*>(p), n);
  ws_put(c.out, WS_BINARY, m.data(), m.size());
  flush(c);
}

// Once closing is set, send_text and send_binary do nothing. A farewell for the page must
// therefore be sent before this call.
void ws_close(conn& c, uint16_t code, std::string_view why) {
  if (c.closing) return;
  ws_put_close(c.out, code, why);
  c.closing = true;
  flush(c);
}

// May be called with no door. It clears unsent input and half-read keys so that nothing reaches
// the next node. dp is left alone, because this can run inside attach_feed, which is still using
// it; attach_to resets it.
void door_close(conn& c) {
  if (c.door >= 0) close(c.door);
  c.door = -1;
  c.door_path.clear();
  c.door_out.clear();
  c.mode = 0;
  c.pending_keys.clear();
  keys_reset(c.keys);
}

void send_bye(conn& c, std::string_view why) {
  std::string m = "{\"t\":\"bye\",\"why\":";
  json_text(m, std::string(why));
  m += "}";
  send_text(c, m);
}

// The condition looks at door each time. On a send error the door is closed and the page told; the
// browser's connection stays open for another attach.
void door_flush(conn& c) {
  while (c.door >= 0 && !c.door_out.empty()) {
    const ssize_t n = send(c.door, c.door_out.data(), c.door_out.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
    if (n > 0) {
      c.door_out.erase(0, static_cast<size_t>(n));
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return;
    door_close(c);
    send_bye(c, "the door has ended");
    return;
  }
}

void door_put(conn& c, attach_type t, const void* p, size_t n) {
  // A message that does not fit is dropped whole, since a cut one would break the framing for all
  // that follows. With 65000 bytes queued, 600 more are refused and 500 accepted.
  if (c.door < 0 || c.door_out.size() + n > DOOR_OUT_MAX) return;
  attach_put(c.door_out, t, p, n);
}

// id is the socket's path; the page sends it back in "attach ", where attach_to looks it up.
std::string nodes_json(const server& s) {
  std::string m = "{\"t\":\"nodes\",\"nodes\":[";
  bool first = true;
  for (const node_status& n : s.nodes) {
    if (!first) m += ',';
    first = false;
    m += "{\"id\":";
    json_text(m, n.path);
    m += ",\"node\":";
    json_text(m, n.node);
    m += ",\"caller\":";
    json_text(m, n.caller);
    m += ",\"reason\":";
    json_text(m, n.reason);
    m += ",\"summary\":";
    json_text(m, n.summary);
    m += ",\"ringing\":";
    m += n.ringing ? "true" : "false";
    m += '}';
  }
  m += "]}";
  return m;
}

int authed_count(const server& s) {
  int n = 0;
  for (const auto& c : s.conns) n += c->authed && !c->closing;
  return n;
}

void want_scan(server& s) {
  const bool want = authed_count(s) > 0;
  std::lock_guard<std::mutex> lock(s.scan.m);
  // Only the change from no pages to some asks for an early scan; further pages keep the normal
  // pace.
  if (want && !s.scan.want) s.scan.soon = true;
  s.scan.want = want;
  s.scan.cv.notify_all();
}

// The held token, read again when its file has changed.
bool held_token(server& s, std::string& out) {
  struct stat st;
  // Without a file no token is held: new pages are turned down and check_tokens closes the open
  // ones.
  if (stat(s.cfg.token_path.c_str(), &st) != 0) {
    s.token_known = false;
    s.token.clear();
    return false;
  }
  // Inode and device are compared as well as size and time, so a file put in place by a rename is
  // noticed even with equal size and time. After a failed load, token_known is false and the next
  // call reads again.
  const bool same = s.token_known && st.st_ino == s.token_st.st_ino && st.st_dev == s.token_st.st_dev &&
                    st.st_size == s.token_st.st_size && st.st_mtim.tv_sec == s.token_st.st_mtim.tv_sec &&
                    st.st_mtim.tv_nsec == s.token_st.st_mtim.tv_nsec;
  if (!same) {
    std::string t, err;
    s.token_known = token_load(s.cfg.token_path, false, t, err);
    s.token = s.token_known ? t : std::string();
    // This stat was taken before the load. If the file is replaced between the two, the next call
    // sees a difference and reads it again.
    s.token_st = st;
    if (!s.token_known) std::fprintf(stderr, "tolvane-web: %s\n", err.c_str());
  }
  out = s.token;
  return s.token_known;
}

// Every page authenticated with a token no longer held is closed.
void check_tokens(server& s) {
  std::string t;
  const bool have = held_token(s, t);
  for (auto& c : s.conns) {
    if (!c->authed || c->closing) continue;
    if (!have || !token_equal(c->token, t)) {
      door_close(*c);
      // The reason has to go out before ws_close, which stops further texts.
      send_bye(*c, "the token was renewed: open the new link");
      ws_close(*c, WS_CLOSE_POLICY, "token renewed");
    }
  }
}

void on_authed(server& s, conn& c) {
  std::string m = "{\"t\":\"hello\",\"programs\":";
  m += s.cfg.allow_programs ? "true" : "false";
  m += ",\"cp437\":" + s.cp437_json + "}";
  send_text(c, m);
  // Before the first scan there is no list to send; take_scan brings it later. list_sent then
  // keeps the same generation from being sent twice.
  if (s.generation) {
    send_text(c, nodes_json(s));
    c.list_sent = s.generation;
  }
  want_scan(s);
}

// Takes one message as the token. A match authenticates the page at once. A mismatch sends nothing
// yet: it only sets answer_at, and timers gives the answer.
void answer_token(server& s, conn& c, const std::string& presented) {
  std::string t;
  if (held_token(s, t) && token_equal(presented, t)) {
    // This connection is not counted yet, so AUTHED_MAX pages fit and the next one is refused.
    if (authed_count(s) >= AUTHED_MAX) {
      send_text(c, "{\"t\":\"full\"}");
      ws_close(c, WS_CLOSE_POLICY, "too many pages");
      return;
    }
    c.authed = true;
    // Kept so that check_tokens can tell when the file holds another token.
    c.token = t;
    c.deadline = 0;
    c.held.clear();
    on_authed(s, c);
    return;
  }
  // Wrong: the answer waits, longer with each wrong one from the same client.
  const uint64_t now = now_ns();
  int n;
  // client is empty when a trusted proxy named nobody. Counting by the proxy's address would make
  // its browsers share one delay, so the connection counts for itself.
  if (c.client.empty()) {
    n = ++c.wrong;
  } else {
    // The map stays at 1024 records: a new client pushes out the one whose last wrong token is
    // oldest.
    if (s.wrong.size() >= WRONG_CLIENTS_MAX && !s.wrong.count(c.client)) {
      auto oldest = std::min_element(s.wrong.begin(), s.wrong.end(),
                                     [](const auto& a, const auto& b) { return a.second.last < b.second.last; });
      s.wrong.erase(oldest);
    }
    wrong_record& r = s.wrong[c.client];
    // last is 0 in a new record. After more than 15 minutes without a wrong token the count starts
    // again from 1.
    if (r.last && now - r.last > WRONG_FORGET_MS * MS) r.wrong = 0;
    r.last = now;
    n = ++r.wrong;
  }
  c.answer_at = now + wrong_token_delay_ms(n) * MS;
}

void attach_to(server& s, conn& c, const std::string& id) {
  // The old node is let go first, even when the new id turns out to be unknown.
  door_close(c);
  const node_status* found = nullptr;
  // The id must equal a path from the last scan, so a page cannot make the server connect to a
  // path of its own choosing.
  for (const node_status& n : s.nodes) {
    if (n.path == id) found = &n;
  }
  if (!found) {
    send_bye(c, "no such node is serving a console now");
    return;
  }
  char err[256];
  const int fd = nodes_connect(found->path.c_str(), err, sizeof err);
  if (fd < 0) {
    send_bye(c, err);
    return;
  }
  set_nonblock(fd);
  c.door = fd;
  c.door_path = found->path;
  // A frame left half read from the previous node would otherwise be joined to this one's first
  // bytes.
  attach_reset(c.dp, attach_side::client);
  keys_reset(c.keys);
  c.mode = 0;
  c.last_key = now_ns();
  const uint8_t version = ATTACH_VERSION;
  door_put(c, attach_type::attach, &version, 1);
  const uint8_t size[4] = {0, 25, 0, 80};
  door_put(c, attach_type::size, size, sizeof size);
  door_flush(c);
  std::string m = "{\"t\":\"attached\",\"id\":";
  json_text(m, found->path);
  m += ",\"node\":";
  json_text(m, found->node);
  m += "}";
  send_text(c, m);
}

struct key_ctx {
  bool f5;
  bool any;
};

void on_key(void* ctx, uint16_t k) {
  auto& kc = *static_cast<key_ctx*>(ctx);
  kc.any = true;
  if (k == pc::KEY_F5) kc.f5 = true;
}

void forward_keys(conn& c, const std::string& bytes) {
  // Each piece becomes an input message of its own, at most ATTACH_INPUT_MAX long. An empty string
  // sends nothing.
  for (size_t at = 0; at < bytes.size(); at += ATTACH_INPUT_MAX) {
    const size_t n = std::min(ATTACH_INPUT_MAX, bytes.size() - at);
    door_put(c, attach_type::input, bytes.data() + at, n);
  }
}

// The bytes of each whole key go on, or are dropped when the key is F5 (the
// door's shell): the door decodes them again exactly as this decoder did.
void filter_keys(conn& c, const uint8_t* p, size_t n, uint64_t now) {
  std::string pass;
  for (size_t i = 0; i < n; ++i) {
    c.pending_keys += static_cast<char>(p[i]);
    key_ctx kc{false, false};
    // Fed one byte at a time to learn which bytes made up which key. If F5 comes as ESC [ 1 5 ~,
    // the bytes gather in pending_keys and are dropped together when the last one completes the
    // key.
    keys_feed(c.keys, p + i, 1, now, on_key, &kc);
    if (keys_deadline(c.keys) != KEYS_NO_DEADLINE) continue;  // a sequence under way
    if (!kc.f5) pass += c.pending_keys;
    c.pending_keys.clear();
  }
  forward_keys(c, pass);
}

// Settles a sequence whose time has run out, such as a lone Esc: the decoder takes it as it
// stands, and its bytes go on unless they made F5.
void expire_keys(conn& c, uint64_t now) {
  if (c.door < 0 || keys_deadline(c.keys) == KEYS_NO_DEADLINE || now < keys_deadline(c.keys)) return;
  key_ctx kc{false, false};
  keys_expire(c.keys, now, on_key, &kc);
  if (!kc.f5) forward_keys(c, c.pending_keys);
  c.pending_keys.clear();
  door_flush(c);
}

void on_input(server& s, conn& c, const uint8_t* p, size_t n) {
  if (c.door < 0 || n == 0) return;
  const uint64_t now = now_ns();
  // Set before the mode test, so typing while a program has the screen also counts against the
  // idle limit.
  c.last_key = now;
  if (s.cfg.allow_programs) {
    forward_keys(c, std::string(reinterpret_cast<const char*>(p), n));
  } else if (c.mode == 1) {
    return;  // a program's terminal is not the web's to type in
  } else {
    filter_keys(c, p, n, now);
  }
  door_flush(c);
}

struct ws_ctx {
  server* s;
  conn* c;
};

void on_text(server& s, conn& c, const std::string& m) {
  if (!c.authed) {
    if (c.answer_at) {
      // read_conn stops reading while an answer is due, but one read may have brought several
      // messages. Those already parsed wait here, and beyond HELD_MAX they are dropped.
      if (c.held.size() < HELD_MAX) c.held.push_back(m);
      return;
    }
    answer_token(s, c, m);
    return;
  }
  if (m.starts_with("attach ")) {
    attach_to(s, c, m.substr(7));
  } else if (m == "detach") {
    if (c.door >= 0) {
      door_close(c);
      send_bye(c, "detached");
    }
  }
}

void on_ws_message(void* ctx, uint8_t op, const uint8_t* p, size_t n) {
  auto& x = *static_cast<ws_ctx*>(ctx);
  conn& c = *x.c;
  // One read can hold more messages after the one that closed the connection; they are ignored.
  if (c.closing) return;
  switch (op) {
    case WS_TEXT: on_text(*x.s, c, std::string(reinterpret_cast<const char*>(p), n)); break;
    case WS_BINARY:
      if (!c.authed) {
        ws_close(c, WS_CLOSE_POLICY, "token first");
        return;
      }
      on_input(*x.s, c, p, n);
      break;
    case WS_PING:
      // A pong must carry the ping's own payload.
      ws_put(c.out, WS_PONG, p, n);
      flush(c);
      break;
    case WS_CLOSE: ws_close(c, WS_CLOSE_NORMAL, ""); break;
    default: break;
  }
}

void on_door_frame(void* ctx, attach_type t, const uint8_t* p, size_t n) {
  auto& x = *static_cast<ws_ctx*>(ctx);
  conn& c = *x.c;
  switch (t) {
    case attach_type::screen: send_binary(c, PAGE_SCREEN, p, n); break;
    case attach_type::program:
      if (x.s->cfg.allow_programs) send_binary(c, PAGE_PROGRAM, p, n);
      break;
    case attach_type::mode:
      c.mode = p[0];
      // Half a key typed under the old mode must not be completed by bytes typed under the new
      // one.
      c.pending_keys.clear();
      keys_reset(c.keys);
      send_text(c, std::string("{\"t\":\"mode\",\"mode\":") + (p[0] == 1 ? "1" : "0") + "}");
      break;
    case attach_type::bell: send_text(c, "{\"t\":\"bell\"}"); break;
    case attach_type::bye: {
      const std::string why(reinterpret_cast<const char*>(p), n);
      // The door is gone but the browser stays, and may attach again.
      door_close(c);
      send_bye(c, why);
      break;
    }
    default: break;
  }
}

// Reads once per round, at most 16384 bytes, so that a busy node does not hold up the other
// connections; poll reports what is left.
void read_door(server& s, conn& c) {
  uint8_t buf[16384];
  const ssize_t n = recv(c.door, buf, sizeof buf, MSG_DONTWAIT);
  if (n < 0 && (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK)) return;
  if (n <= 0) {
    door_close(c);
    send_bye(c, "the door has ended");
    return;
  }
  ws_ctx x{&s, &c};
  // After a framing error the start of the next frame is unknown, so the attach ends.
  if (!attach_feed(c.dp, buf, static_cast<size_t>(n), on_door_frame, &x)) {
    door_close(c);
    send_bye(c, "the door sent something this program does not understand");
  }
}

void respond(conn& c, int status, const char* reason, const std::string& ws_origin, const char* body = nullptr) {
  const std::string b = body ? body : reason;
  // The 1 counts the newline added after the body.
  c.out = http_head(status, reason, "text/plain; charset=utf-8", b.size() + 1, ws_origin) + b + "\n";
  c.out_at = 0;
  c.closing = true;
  flush(c);
}

bool trusted(const server& s, const std::string& peer) {
  return std::find(s.cfg.trusted_proxies.begin(), s.cfg.trusted_proxies.end(), peer) != s.cfg.trusted_proxies.end();
}

// Runs after each read and parses the whole buffer from its start until the head is complete. Each
// path but incomplete and the upgrade ends in closing, which matches the Connection: close in the
// heads.
void on_http(server& s, conn& c) {
  http_request r;
  size_t head = 0;
  switch (http_parse_request(c.in, r, head)) {
    case http_parse::incomplete: return;
    case http_parse::too_big: respond(c, 431, "Request Header Fields Too Large", s.ws_origin); return;
    case http_parse::bad: respond(c, 400, "Bad Request", s.ws_origin); return;
    case http_parse::done: break;
  }
  const std::string path = r.target.substr(0, r.target.find('?'));
  if (path == "/ws") {
    if (!is_ws_upgrade(r)) {
      respond(c, 400, "Bad Request", s.ws_origin, "a WebSocket is expected here");
      return;
    }
    if (!upgrade_origin_ok(r, s.cfg.origin, s.cfg.authority)) {
      respond(c, 403, "Forbidden", s.ws_origin, "this page's origin may not open the console");
      return;
    }
    c.k = kind::ws;
    c.in.clear();
    // Replaces the deadline for the head: from here the browser has to show a token in time.
    c.deadline = now_ns() + TOKEN_DEADLINE_MS * MS;
    // X-Forwarded-For is believed only from a listed proxy; from another peer it is the client's
    // own claim, and could give each wrong token a new name.
    c.client = trusted(s, c.peer) ? forwarded_client(r.forwarded_for) : c.peer;
    c.out = http_upgrade_head(ws_accept_key(r.ws_key));
    c.out_at = 0;
    flush(c);
    return;
  }
  if (r.method != "GET" && r.method != "HEAD") {
    respond(c, 405, "Method Not Allowed", s.ws_origin);
    return;
  }
  const web_file* f = web_file_find(path);
  if (!f) {
    respond(c, 404, "Not Found", s.ws_origin);
    return;
  }
  c.out = http_head(200, "OK", f->type, f->size, s.ws_origin);
  if (r.method == "GET") c.out.append(reinterpret_cast<const char*>(f->data), f->size);
  c.out_at = 0;
  c.closing = true;
  flush(c);
}

void read_conn(server& s, conn& c) {
  uint8_t buf[8192];
  // Four reads of 8192 bytes, 32 KiB, is the most one browser gets per round before the others
  // have their turn.
  for (int rounds = 0; rounds < 4 && !c.closing; ++rounds) {
    if (c.k == kind::ws && c.answer_at) return;  // nothing more until the wrong token is answered
    const ssize_t n = recv(c.fd, buf, sizeof buf, MSG_DONTWAIT);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return;
    // End of file or an error: with the queue emptied, reap closes the connection in this round.
    if (n <= 0) {
      c.out.clear();
      c.out_at = 0;
      c.closing = true;
      return;
    }
    if (c.k == kind::http) {
      c.in.append(reinterpret_cast<const char*>(buf), static_cast<size_t>(n));
      on_http(s, c);
      // Bytes after the head of an upgrade would be WebSocket frames before the
      // 101: a client may not send them, so they are not looked at.
      if (c.k == kind::ws) return;
      continue;
    }
    ws_ctx x{&s, &c};
    if (!ws_feed(c.ws, buf, static_cast<size_t>(n), on_ws_message, &x)) {
      ws_close(c, c.ws.error, c.ws.error == WS_CLOSE_TOO_BIG ? "message too big" : "protocol error");
      return;
    }
  }
}

std::string peer_text(const sockaddr_storage& a) {
  char t[INET6_ADDRSTRLEN] = {};
  if (a.ss_family == AF_INET) {
    inet_ntop(AF_INET, &reinterpret_cast<const sockaddr_in&>(a).sin_addr, t, sizeof t);
  } else if (a.ss_family == AF_INET6) {
    const auto& a6 = reinterpret_cast<const sockaddr_in6&>(a);
    // A mapped address is printed as plain IPv4, the form in which a trusted proxy is usually
    // given.
    if (IN6_IS_ADDR_V4MAPPED(&a6.sin6_addr)) {
      inet_ntop(AF_INET, reinterpret_cast<const uint8_t*>(&a6.sin6_addr) + 12, t, sizeof t);
    } else {
      inet_ntop(AF_INET6, &a6.sin6_addr, t, sizeof t);
    }
  }
  return t;
}

void accept_all(server& s) {
  // Takes connections until accept4 fails, normally because none is waiting.
  for (;;) {
    sockaddr_storage a{};
    socklen_t len = sizeof a;
    const int fd = accept4(s.listen_fd, reinterpret_cast<sockaddr*>(&a), &len, SOCK_NONBLOCK | SOCK_CLOEXEC);
    if (fd < 0) return;
    const int one = 1;
    // Small messages leave at once instead of waiting to be joined with later ones.
    setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    // Strangers cannot keep the sysop out: the oldest without a token makes room.
    int unauthed = 0;
    conn* oldest = nullptr;
    for (auto& c : s.conns) {
      // Closing connections are on their way out and take no place in the count.
      if (c->authed || c->closing) continue;
      ++unauthed;
      if (!oldest || c->opened < oldest->opened) oldest = c.get();
    }
    if (unauthed >= UNAUTHED_MAX && oldest) {
      oldest->out.clear();
      oldest->out_at = 0;
      oldest->closing = true;
    }
    auto c = std::make_unique<conn>();
    c->fd = fd;
    c->peer = peer_text(a);
    c->opened = now_ns();
    c->deadline = c->opened + HTTP_HEAD_MS * MS;
    s.conns.push_back(std::move(c));
  }
}

void timers(server& s, uint64_t now) {
  for (auto& cp : s.conns) {
    conn& c = *cp;
    if (c.closing) continue;
    if (c.answer_at && now >= c.answer_at) {
      c.answer_at = 0;
      send_text(c, "{\"t\":\"auth\",\"ok\":false}");
      std::vector<std::string> held;
      // Moved out first, because answer_token and the push_back below change c.held during the
      // walk.
      held.swap(c.held);
      for (const std::string& m : held) {
        // Each held message is a try of its own. If two are held and the first is wrong, it starts
        // a new delay and the second goes back to wait.
        if (!c.authed && !c.answer_at) {
          answer_token(s, c, m);
        } else if (c.answer_at) {
          c.held.push_back(m);
        }
      }
    }
    if (!c.authed && c.deadline && now >= c.deadline) {
      if (c.k == kind::ws) {
        ws_close(c, WS_CLOSE_POLICY, "no token in time");
      } else {
        c.out.clear();
        c.out_at = 0;
        c.closing = true;
      }
      continue;
    }
    if (c.door >= 0) {
      expire_keys(c, now);
      if (now - c.last_key >= s.idle_ms * MS) {
        door_close(c);
        send_bye(c, "no key for 30 minutes: the attach has ended");
      }
    }
  }
  if (now >= s.next_token_check) {
    s.next_token_check = now + SCAN_MS * MS;
    if (authed_count(s)) check_tokens(s);
  }
}

// Must name each time that timers acts on. One left out here would be noticed only when something
// else wakes poll.
uint64_t next_deadline(const server& s) {
  uint64_t d = UINT64_MAX;
  for (const auto& cp : s.conns) {
    const conn& c = *cp;
    if (c.closing) continue;
    if (c.answer_at) d = std::min(d, c.answer_at);
    if (!c.authed && c.deadline) d = std::min(d, c.deadline);
    if (c.door >= 0) {
      d = std::min(d, c.last_key + s.idle_ms * MS);
      if (keys_deadline(c.keys) != KEYS_NO_DEADLINE) d = std::min(d, keys_deadline(c.keys));
    }
    if (c.authed) d = std::min(d, s.next_token_check);
  }
  return d;
}

void reap(server& s) {
  bool changed = false;
  for (auto it = s.conns.begin(); it != s.conns.end();) {
    conn& c = **it;
    // The time to drain starts when reap first sees the connection closing.
    if (c.closing && !c.closing_since) c.closing_since = now_ns();
    // What a closing browser does not take within a while is dropped.
    if (c.closing && (queued(c) == 0 || now_ns() - c.closing_since > HTTP_HEAD_MS * MS)) {
      door_close(c);
      close(c.fd);
      // Losing an authenticated page may leave none, and want_scan then lets the scan thread
      // sleep.
      changed |= c.authed;
      it = s.conns.erase(it);
    } else {
      ++it;
    }
  }
  if (changed) want_scan(s);
}

// Several wakes may fold into one read of the eventfd. Nothing is lost, since the newest list is
// the one copied.
void take_scan(server& s) {
  uint64_t v;
  (void)!read(s.scan.wake_fd, &v, sizeof v);
  {
    std::lock_guard<std::mutex> lock(s.scan.m);
    s.nodes = s.scan.list;
    s.generation = s.scan.generation;
  }
  // Built once, outside the lock, and sent to each page that does not have this generation.
  const std::string m = nodes_json(s);
  for (auto& c : s.conns) {
    if (!c->authed || c->closing || c->list_sent == s.generation) continue;
    c->list_sent = s.generation;
    send_text(*c, m);
  }
}

int bind_listener(const server_config& cfg) {
  addrinfo hints{};
  hints.ai_flags = AI_NUMERICHOST | AI_NUMERICSERV | AI_PASSIVE;
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* ai = nullptr;
  // Numeric flags keep getaddrinfo from asking a name server. -2 means that the address did not
  // parse; -1 leaves the reason in errno.
  if (getaddrinfo(cfg.listen_host.c_str(), std::to_string(cfg.port).c_str(), &hints, &ai) != 0 || !ai) return -2;
  const int fd = socket(ai->ai_family, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  int e = errno;
  if (fd >= 0) {
    const int one = 1;
    // Lets a restarted server bind while old connections still linger in TIME_WAIT.
    setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    if (ai->ai_family == AF_INET6) setsockopt(fd, IPPROTO_IPV6, IPV6_V6ONLY, &one, sizeof one);
    if (bind(fd, ai->ai_addr, ai->ai_addrlen) == 0 && listen(fd, 32) == 0) {
      freeaddrinfo(ai);
      return fd;
    }
    // Saved because close and freeaddrinfo may change errno before the caller prints it.
    e = errno;
    close(fd);
  }
  freeaddrinfo(ai);
  errno = e;
  return -1;
}

}  // namespace

uint64_t wrong_token_delay_ms(int wrong) {
  // The third wrong token gives step 2, 250 << 2 = 1000 ms; from the seventh on, step 6 gives
  // 16000 ms.
  const int step = std::clamp(wrong - 1, 0, 6);
  return 250ull << step;  // 250 ms, doubling to 16 s
}

int server_run(const server_config& cfg) {
  server s(cfg);
  // Goes into the content security policy of the responses, so the page may open its WebSocket.
  s.ws_origin = std::string(cfg.tls ? "wss://" : "ws://") + cfg.authority;
  s.listen_fd = bind_listener(cfg);
  if (s.listen_fd < 0) {
    std::fprintf(stderr, "tolvane-web: cannot listen on %s port %u: %s\n", cfg.listen_host.c_str(), cfg.port,
                 s.listen_fd == -2 ? "not a numeric address" : std::strerror(errno));
    return 1;
  }
  s.cp437_json = cp437_table_json();
  signals_install();
  // Must exist before the thread starts, since a scan writes to it.
  s.scan.wake_fd = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
  std::thread scan_thread(scan_loop, std::ref(s.scan));
  std::fprintf(stderr, "tolvane-web: serving %s on %s port %u (tolvane-web --url prints the link to open)\n",
               cfg.origin.c_str(), cfg.listen_host.c_str(), cfg.port);

  std::vector<pollfd> fds;
  std::vector<conn*> who;  // fds[i] belongs to who[i] (null: listener, scanner, signals)
  std::vector<bool> is_door;
  bool running = true;
  while (running) {
    // The three vectors are filled again each round and share one index.
    fds.clear();
    who.clear();
    is_door.clear();
    auto add = [&](int fd, short ev, conn* c, bool door) {
      fds.push_back(pollfd{fd, ev, 0});
      who.push_back(c);
      is_door.push_back(door);
    };
    add(s.listen_fd, POLLIN, nullptr, false);
    add(s.scan.wake_fd, POLLIN, nullptr, false);
    add(signals_fd(), POLLIN, nullptr, false);
    for (auto& cp : s.conns) {
      conn& c = *cp;
      short ev = queued(c) ? POLLOUT : 0;
      // While a wrong token's answer waits, unread bytes stay in the kernel and slow the sender
      // down.
      if (!c.closing && !c.answer_at) ev |= POLLIN;
      add(c.fd, ev, &c, false);
      if (c.door >= 0) {
        short dev = c.door_out.empty() ? 0 : POLLOUT;
        if (queued(c) < WS_OUT_ROOM) dev |= POLLIN;
        add(c.door, dev, &c, true);
      }
    }
    const uint64_t now = now_ns();
    const uint64_t d = next_deadline(s);
    // Rounded up, so poll does not return just short of a deadline and spin: 0.4 ms left gives 1
    // ms. The wait is capped at a minute.
    const int timeout = d == UINT64_MAX ? -1 : d <= now ? 0 : static_cast<int>(std::min<uint64_t>((d - now) / MS + 1, 60000));
    // After EINTR the revents are still the zeros set by add, so the round goes straight to the
    // timers.
    if (poll(fds.data(), fds.size(), timeout) < 0 && errno != EINTR) break;
    for (size_t i = 0; i < fds.size(); ++i) {
      const short re = fds[i].revents;
      if (!re) continue;
      conn* c = who[i];
      if (!c) {
        if (fds[i].fd == s.listen_fd) accept_all(s);
        if (fds[i].fd == s.scan.wake_fd) take_scan(s);
        if (fds[i].fd == signals_fd() && (signals_take() & (SIG_BIT_INT | SIG_BIT_TERM | SIG_BIT_HUP))) running = false;
        continue;
      }
      if (is_door[i]) {
        // An earlier event of this round may have closed the door or attached another. For a new
        // one the event is stale, but its reads do not block.
        if (c->door < 0) continue;
        if (re & POLLOUT) door_flush(*c);
        if (c->door >= 0 && (re & (POLLIN | POLLHUP | POLLERR))) read_door(s, *c);
        continue;
      }
      if (re & POLLOUT) flush(*c);
      if (re & (POLLIN | POLLHUP | POLLERR)) {
        if (c->closing) {
          // Only its end of file matters now.
          uint8_t scratch[4096];
          // Input from a closing browser is thrown away. At its end of file, clearing the queue
          // lets reap close it without waiting.
          const ssize_t n = recv(c->fd, scratch, sizeof scratch, MSG_DONTWAIT);
          if (n == 0 || (n < 0 && errno != EAGAIN && errno != EINTR)) {
            c->out.clear();
            c->out_at = 0;
          }
        } else {
          read_conn(s, *c);
        }
      }
    }
    timers(s, now_ns());
    reap(s);
  }
  for (auto& c : s.conns) {
    door_close(*c);
    close(c->fd);
  }
  {
    std::lock_guard<std::mutex> lock(s.scan.m);
    // Set under the lock, so the thread cannot test the flag, miss the notify and then sleep.
    s.scan.stop = true;
    s.scan.cv.notify_all();
  }
  // The thread works on s.scan by reference, so it must end before s goes out of scope.
  scan_thread.join();
  close(s.listen_fd);
  return 0;
}

}  // namespace web
