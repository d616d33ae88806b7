// HTTP request heads, the static file table, origin checks, response heads.
#include "tolvane-web/http.h"

#include <cctype>
#include <cstring>

namespace web {

// Turns the bytes of a request head into an http_request, answers the questions the server asks
// about it, and builds the response heads. The parser lower-cases Host and Origin, and
// origin_parse lower-cases the configured URL the same way, so upgrade_origin_ok can use plain
// equality. The functions keep no state between calls, and the static file table is only read.
extern const web_file WEB_FILES[];
extern const size_t WEB_FILES_COUNT;

namespace {

std::string lower(std::string_view s) {
  std::string out(s);
  for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

std::string_view trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

bool has_token(std::string_view list, std::string_view want) {
  // A comma-separated header such as Connection: keep-alive, Upgrade.
  while (!list.empty()) {
    const size_t comma = list.find(',');
    // want must already be lower case, since only the list's entry is lowered here. For
    // "keep-alive, Upgrade" the first pass compares keep-alive and the second upgrade.
    if (lower(trim(list.substr(0, comma))) == want) return true;
    if (comma == std::string_view::npos) break;
    list.remove_prefix(comma + 1);
  }
  return false;
}

}  // namespace

http_parse http_parse_request(std::string_view buf, http_request& r, size_t& head_len) {
  const size_t end = buf.find("\r\n\r\n");
  if (end == std::string_view::npos) return buf.size() >= HTTP_HEAD_MAX ? http_parse::too_big : http_parse::incomplete;
  // A complete head can still be over the limit, when one read brought its end together with the
  // bytes that crossed it.
  if (end + 4 > HTTP_HEAD_MAX) return http_parse::too_big;
  head_len = end + 4;
  std::string_view head = buf.substr(0, end);
  const size_t line_end = head.find("\r\n");
  std::string_view line = head.substr(0, line_end);
  const size_t a = line.find(' ');
  const size_t b = a == std::string_view::npos ? a : line.find(' ', a + 1);
  if (b == std::string_view::npos || line.find(' ', b + 1) != std::string_view::npos) return http_parse::bad;
  r = http_request{};
  r.method = line.substr(0, a);
  r.target = line.substr(a + 1, b - a - 1);
  r.version = line.substr(b + 1);
  if (r.version != "HTTP/1.1" && r.version != "HTTP/1.0") return http_parse::bad;
  if (r.target.empty() || r.target[0] != '/') return http_parse::bad;
  std::string_view rest = line_end == std::string_view::npos ? std::string_view() : head.substr(line_end + 2);
  int hosts = 0;
  while (!rest.empty()) {
    const size_t e = rest.find("\r\n");
    const std::string_view h = rest.substr(0, e);
    rest = e == std::string_view::npos ? std::string_view() : rest.substr(e + 2);
    const size_t colon = h.find(':');
    if (colon == std::string_view::npos || colon == 0) return http_parse::bad;
    const std::string name = lower(h.substr(0, colon));
    const std::string_view value = trim(h.substr(colon + 1));
    if (name == "host") {
      r.host = lower(value);
      ++hosts;
    } else if (name == "origin") {
      // Unlike Host, a repeated Origin is not refused: the last one replaces the earlier value.
      r.origin = lower(value);
    } else if (name == "upgrade") {
      r.upgrade = lower(value);
    } else if (name == "connection") {
      r.connection = value;
    } else if (name == "sec-websocket-key") {
      r.ws_key = value;
    } else if (name == "sec-websocket-version") {
      r.ws_version = value;
    } else if (name == "x-forwarded-for") {
      // Several headers are one list, in order.
      if (!r.forwarded_for.empty()) r.forwarded_for += ", ";
      r.forwarded_for += value;
    }
  }
  // With two Host headers it would be unclear which one counts. A head with none still parses; its
  // empty host then fails upgrade_origin_ok.
  if (hosts > 1) return http_parse::bad;
  return http_parse::done;
}

const web_file* web_file_find(std::string_view path) {
  path = path.substr(0, path.find('?'));
  for (size_t i = 0; i < WEB_FILES_COUNT; ++i) {
    // Whole strings are compared and nothing is decoded, so ".." or a percent escape in a path
    // simply finds no entry.
    if (path == WEB_FILES[i].path) return &WEB_FILES[i];
  }
  return nullptr;
}

bool origin_parse(std::string_view url, std::string& origin, std::string& authority, bool& tls) {
  const std::string u = lower(url);
  std::string_view v = u;
  if (v.starts_with("https://")) {
    tls = true;
    v.remove_prefix(8);
  } else if (v.starts_with("http://")) {
    tls = false;
    v.remove_prefix(7);
  } else {
    return false;
  }
  if (v.ends_with("/")) v.remove_suffix(1);
  // One trailing slash is gone by now, so another slash means a path, and @ would mean user
  // information.
  if (v.empty() || v.find_first_of("/?#@ \t") != std::string_view::npos) return false;
  authority = v;
  // The port a browser leaves out of Origin is left out here too.
  if (tls && authority.ends_with(":443")) authority.resize(authority.size() - 4);
  if (!tls && authority.ends_with(":80")) authority.resize(authority.size() - 3);
  origin = std::string(tls ? "https://" : "http://") + authority;
  return true;
}

bool upgrade_origin_ok(const http_request& r, std::string_view origin, std::string_view authority) {
  return !r.origin.empty() && r.origin == origin && r.host == authority;
}

bool is_ws_upgrade(const http_request& r) {
  // 24 characters is the base64 length of the 16-byte nonce that the WebSocket standard asks for.
  return r.method == "GET" && has_token(r.upgrade, "websocket") && has_token(r.connection, "upgrade") &&
         r.ws_version == "13" && r.ws_key.size() == 24;
}

// length must be the exact size of the body that the caller appends; an answer to HEAD states it
// and sends no body.
std::string http_head(int status, const char* reason, const char* type, size_t length, std::string_view ws_origin) {
  std::string h = "HTTP/1.1 " + std::to_string(status) + " " + reason + "\r\n";
  h += "Content-Type: ";
  h += type;
  h += "\r\nContent-Length: " + std::to_string(length) + "\r\n";
  // xterm.js sets inline styles on its elements; nothing else is allowed in.
  h += "Content-Security-Policy: default-src 'none'; script-src 'self'; style-src 'self' 'unsafe-inline'; "
       "img-src 'self'; font-src 'self'; connect-src 'self' ";
  h += ws_origin;
  h += "; base-uri 'none'; form-action 'none'; frame-ancestors 'none'\r\n";
  h += "X-Frame-Options: DENY\r\n"
       "Cache-Control: no-store\r\n"
       "Referrer-Policy: no-referrer\r\n"
       "X-Content-Type-Options: nosniff\r\n"
       "Connection: close\r\n\r\n";
  return h;
}

std::string http_upgrade_head(std::string_view accept_key) {
  std::string h =
      "HTTP/1.1 101 Switching Protocols\r\n"
      "Upgrade: websocket\r\n"
      "Connection: Upgrade\r\n"
      "Sec-WebSocket-Accept: ";
  h += accept_key;
  h += "\r\n\r\n";
  return h;
}

// A proxy appends the address it saw, so the last entry comes from the nearest proxy, while
// earlier ones may be the client's own words. "a, b" gives "b".
std::string forwarded_client(std::string_view header) {
  const size_t comma = header.rfind(',');
  const std::string_view last = trim(comma == std::string_view::npos ? header : header.substr(comma + 1));
  return std::string(last);
}

}  // namespace web
