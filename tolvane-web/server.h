// The server of tolvane-web: one poll(2) loop over the listening socket, the
// browsers' connections (HTTP for the compiled-in page, then one WebSocket
// each) and the console sockets of the nodes they attach to, plus a scanner
// thread that asks the nodes who is there every second and wakes the loop when
// the list changes. What it must never do: block on a browser or a door, send a
// node's data before a valid token, let a browser start a program unless told
// to, or write the token anywhere.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

namespace web {

struct server_config {
  uint64_t attach_idle_ms = 0;  // 0: ATTACH_IDLE_MS
  std::string listen_host;  // numeric IPv4 or IPv6 address
  uint16_t port = 0;
  std::string origin;       // scheme://authority, as the browser sees the page
  std::string authority;    // host[:port] of the origin
  bool tls = false;         // the origin is https (a proxy in front)
  std::string token_path;
  bool allow_programs = false;
  std::vector<std::string> trusted_proxies;  // numeric addresses
};

// Serves until SIGTERM or SIGINT; the exit status (0, or 1 when the socket
// cannot be had, with one line on standard error).
int server_run(const server_config& cfg);

// Limits, shared with the documentation and the tests.
constexpr int AUTHED_MAX = 4;
constexpr int UNAUTHED_MAX = 16;
constexpr uint64_t TOKEN_DEADLINE_MS = 5000;
constexpr uint64_t ATTACH_IDLE_MS = 30ull * 60 * 1000;

// The wait before a wrong token is answered, by how many wrong ones came
// before from the same client (the first is 1).
uint64_t wrong_token_delay_ms(int wrong);

}  // namespace web
