// tolvane-web: the sysop console in a browser. Serves the page and one
// WebSocket per browser; after the token, the nodes serving a console and the
// door's screen of the node attached, the keys going back as tolvane-console
// sends them. --url prints the link to open (with a QR code on a terminal),
// --new-token revokes the old link. Links pc_host only (nothing of the machine).
#include <arpa/inet.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "tolvane-web/http.h"
#include "tolvane-web/qr.h"
#include "tolvane-web/server.h"
#include "tolvane-web/token.h"

namespace {

// Turns the command line into a server_config, then prints or renews the link, or runs the server.
// The address and the origin are checked after the option loop, because they depend on each other:
// the listen address gives the default origin, and the parsed origin begins the printed URL. The
// token file is made before the server starts, so the link and the running server use the same
// token. Exit status 2 means wrong usage or configuration, 1 a failure while working.
constexpr const char* DEFAULT_LISTEN = "127.0.0.1:8087";

void usage(FILE* f) {
  std::fputs(
      "usage: tolvane-web [OPTION]...     serve the sysop console to a browser\n"
      "       tolvane-web --url           print the link to open (and its QR code)\n"
      "       tolvane-web --new-token     revoke the old link for a new one\n"
      "  --listen ADDR:PORT    where to listen (default 127.0.0.1:8087; [::1]:PORT for IPv6)\n"
      "  --allow-remote        allow an address that is not loopback (the token crosses the\n"
      "                        network in clear unless a TLS proxy is in front)\n"
      "  --origin URL          the origin the browser sees, e.g. https://bbs.example.org\n"
      "                        (default http://ADDR:PORT of --listen)\n"
      "  --token-file PATH     default $STATE_DIRECTORY/web-token, else\n"
      "                        $XDG_STATE_HOME/tolvane/web-token, else ~/.local/state/tolvane/web-token\n"
      "  --trusted-proxy ADDR  a proxy whose X-Forwarded-For names the client (repeatable)\n"
      "  --allow-programs      let the browser run programs on the node (F5's shell)\n"
      "  --help | --version\n",
      f);
}

bool is_loopback(const std::string& host) {
  in_addr a4;
  // inet_pton takes numeric addresses only, so a name such as localhost does not count as
  // loopback. The top byte alone decides, which covers the whole 127 block.
  if (inet_pton(AF_INET, host.c_str(), &a4) == 1) return (ntohl(a4.s_addr) >> 24) == 127;
  in6_addr a6;
  if (inet_pton(AF_INET6, host.c_str(), &a6) != 1) return false;
  if (IN6_IS_ADDR_LOOPBACK(&a6)) return true;
  // An IPv4 address mapped into IPv6 has its four bytes at 12 to 15, so byte 12 is the 127 of
  // ::ffff:127.0.0.1.
  return IN6_IS_ADDR_V4MAPPED(&a6) && reinterpret_cast<const uint8_t*>(&a6)[12] == 127;
}

// ADDR:PORT, [V6]:PORT.
bool parse_listen(const std::string& s, std::string& host, uint16_t& port) {
  size_t colon;
  if (!s.empty() && s[0] == '[') {
    const size_t close = s.find(']');
    // For [::1]:8087, close is 4, the host is the 3 characters from index 1, and colon becomes 5.
    // The length check keeps s[close + 1] inside the string.
    if (close == std::string::npos || close + 1 >= s.size() || s[close + 1] != ':') return false;
    host = s.substr(1, close - 1);
    colon = close + 1;
  } else {
    colon = s.rfind(':');
    if (colon == std::string::npos) return false;
    host = s.substr(0, colon);
    // A colon left in the host means IPv6 without brackets, where ::1:8087 could be read in two
    // ways.
    if (host.find(':') != std::string::npos) return false;
  }
  const std::string p = s.substr(colon + 1);
  // With at most five digits and nothing else, strtol sees no sign or blank and cannot overflow;
  // 99999 is left to the range check.
  if (p.empty() || p.size() > 5 || p.find_first_not_of("0123456789") != std::string::npos) return false;
  const long v = std::strtol(p.c_str(), nullptr, 10);
  if (v < 1 || v > 65535) return false;
  port = static_cast<uint16_t>(v);
  in6_addr any;
  return inet_pton(AF_INET, host.c_str(), &any) == 1 || inet_pton(AF_INET6, host.c_str(), &any) == 1;
}

int fail(const std::string& why, int status = 2) {
  std::fprintf(stderr, "tolvane-web: %s\n", why.c_str());
  return status;
}

}  // namespace

int main(int argc, char** argv) {
  web::server_config cfg;
  std::string listen = DEFAULT_LISTEN, origin_arg;
  bool allow_remote = false, want_url = false, want_new = false;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    // Takes the next argument whatever it looks like, and moves i past it so that the loop does
    // not read it as an option.
    auto value = [&](std::string& into) {
      if (i + 1 >= argc) return false;
      into = argv[++i];
      return true;
    };
    if (a == "--help" || a == "-h") {
      usage(stdout);
      return 0;
    } else if (a == "--version") {
      std::puts("tolvane-web (tolvane) " TOLVANE_VERSION);
      return 0;
    } else if (a == "--listen") {
      if (!value(listen)) return fail("--listen needs ADDR:PORT");
    } else if (a == "--origin") {
      if (!value(origin_arg)) return fail("--origin needs a URL");
    } else if (a == "--token-file") {
      if (!value(cfg.token_path)) return fail("--token-file needs a path");
    } else if (a == "--trusted-proxy") {
      std::string p;
      if (!value(p)) return fail("--trusted-proxy needs an address");
      in6_addr any;
      if (inet_pton(AF_INET, p.c_str(), &any) != 1 && inet_pton(AF_INET6, p.c_str(), &any) != 1)
        return fail("--trusted-proxy " + p + ": not a numeric address");
      // Kept as typed: the server compares it as text with the peer address that inet_ntop prints,
      // so an IPv6 proxy has to be written in that form.
      cfg.trusted_proxies.push_back(p);
    } else if (a == "--allow-remote") {
      allow_remote = true;
    } else if (a == "--allow-programs") {
      cfg.allow_programs = true;
    } else if (a == "--url") {
      want_url = true;
    } else if (a == "--new-token") {
      want_new = true;
    } else {
      usage(stderr);
      return 2;
    }
  }
  if (!parse_listen(listen, cfg.listen_host, cfg.port))
    return fail("--listen " + listen + ": not ADDR:PORT with a numeric address (e.g. 127.0.0.1:8087)");
  if (!is_loopback(cfg.listen_host) && !allow_remote)
    return fail("--listen " + listen +
                ": not a loopback address; without a TLS proxy in front the token would cross the network in "
                "clear (give --allow-remote to listen there anyway)");
  if (origin_arg.empty()) {
    const bool v6 = cfg.listen_host.find(':') != std::string::npos;
    origin_arg = "http://" + (v6 ? "[" + cfg.listen_host + "]" : cfg.listen_host) + ":" + std::to_string(cfg.port);
  }
  if (!web::origin_parse(origin_arg, cfg.origin, cfg.authority, cfg.tls))
    return fail("--origin " + origin_arg + ": not an http:// or https:// origin (scheme, host, port; no path)");
  if (cfg.token_path.empty()) cfg.token_path = web::token_default_path();
  if (cfg.token_path.empty()) return fail("no state directory (set XDG_STATE_HOME or HOME, or give --token-file)");

  // Test only, as for the door: the clock of the 30-minute end runs N times faster.
  if (const char* rate = std::getenv("TOLVANE_CLOCK_RATE"); rate && *rate) {
    const long n = std::strtol(rate, nullptr, 10);
    // Text that does not start with a number makes strtol return 0, which the range refuses.
    if (n < 1 || n > 100000) return fail(std::string("TOLVANE_CLOCK_RATE=") + rate + ": not a number from 1 to 100000");
    // From 30 minutes, a rate of 60 leaves 30 seconds. Even 100000 leaves 18 ms and not 0, which
    // the server would take as a request for the default.
    cfg.attach_idle_ms = web::ATTACH_IDLE_MS / static_cast<uint64_t>(n);
  }
  std::string token, err;
  if (want_new) {
    if (!web::token_renew(cfg.token_path, token, err)) return fail(err, 1);
    std::fprintf(stderr, "tolvane-web: a new token is in %s; the old link no longer opens the page%s\n",
                 cfg.token_path.c_str(), want_url ? "" : " (tolvane-web --url prints the new one)");
  }
  if (want_url) {
    // After --new-token the token is already in hand; otherwise it is read from the file, which is
    // made when missing.
    if (!want_new && !web::token_load(cfg.token_path, true, token, err)) return fail(err, 1);
    // The token goes in the fragment, which a browser does not send with its request, so it does
    // not appear in the request line.
    const std::string url = cfg.origin + "/#token=" + token;
    std::printf("%s\n", url.c_str());
    // Piped output stays one line with the URL, for scripts.
    if (isatty(STDOUT_FILENO)) std::fputs(web::qr_terminal(url).c_str(), stdout);
  }
  if (want_url || want_new) return 0;
  // Made now when missing, so the first --url after the start names the same token.
  if (!web::token_load(cfg.token_path, true, token, err)) return fail(err, 1);
  // The server reads the token from the file itself, so this copy is overwritten before the long
  // run begins.
  token.assign(token.size(), '\0');
  return web::server_run(cfg);
}
