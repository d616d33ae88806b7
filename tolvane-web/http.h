// The little HTTP/1.1 tolvane-web speaks: one request head parsed (pure), the
// static files compiled into the program looked up by their exact path (a path
// in a request never reaches the file system), the origin checks of a WebSocket
// upgrade, and the response heads with the headers every answer carries.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace web {

constexpr size_t HTTP_HEAD_MAX = 8192;

struct http_request {
  std::string method, target, version;
  std::string host, origin, upgrade, connection, ws_key, ws_version, forwarded_for;
};

enum class http_parse { incomplete, done, bad, too_big };

// Parses the head in buf (the bytes received so far); head_len is its length
// with the blank line once done.
http_parse http_parse_request(std::string_view buf, http_request& r, size_t& head_len);

// One compiled-in file (the table is made by the build from a fixed list).
struct web_file {
  const char* path;  // as requested, e.g. "/app.js"
  const char* type;  // Content-Type
  const unsigned char* data;
  size_t size;
};
const web_file* web_file_find(std::string_view path);  // query string ignored

// The public origin the browser sees: scheme://host[:port], lower case, no
// path. False when url is not one.
bool origin_parse(std::string_view url, std::string& origin, std::string& authority, bool& tls);

// True when an upgrade's Host and Origin both name the configured origin.
bool upgrade_origin_ok(const http_request& r, std::string_view origin, std::string_view authority);

// True when the request asks for a WebSocket as RFC 6455 section 4.2.1 says.
bool is_ws_upgrade(const http_request& r);

// Response heads, each with the security headers (content security policy
// naming only our own scripts and the WebSocket's origin, no framing, no
// caching, no referrer, no type sniffing).
std::string http_head(int status, const char* reason, const char* type, size_t length, std::string_view ws_origin);
std::string http_upgrade_head(std::string_view accept_key);

// The rightmost X-Forwarded-For entry ("" when none).
std::string forwarded_client(std::string_view header);

}  // namespace web
