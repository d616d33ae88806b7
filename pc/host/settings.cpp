// Parsing of the TOLVANE_* variables (table in settings.h). Each variable has one
// parse function; every error is one line "VAR=value: problem (VAR takes ...)".
#include "pc/host/settings.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <grp.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <initializer_list>

namespace pc::host {
namespace {

// These texts fill the last part of fail's message. Nothing ties them to the parse functions, so a
// value added to a parser has to be added here too, or in SETTINGS_LINE_VALUES for the COM ports.
constexpr const char* COM_TAKES = SETTINGS_LINE_VALUES;
constexpr const char* CHARSET_TAKES = "auto, cp437 or utf8";
constexpr const char* UART_TAKES = "16550a, 16550, 16450 or 8250";
constexpr const char* FOSSIL_TAKES = "0 or 1";
constexpr const char* CONSOLE_TAKES = "a tty path, unix:PATH or none";
constexpr const char* GROUP_TAKES = "a group name";
constexpr const char* RUNTIME_TAKES = "an absolute directory path";
constexpr const char* SPEAKER_TAKES = "auto, alsa, bell, none or wav:FILE";
constexpr const char* NOTIFY_TAKES = "a program path or a name found on PATH";
constexpr const char* HISTORY_TAKES = "an absolute file path";
constexpr const char* CLOCK_TAKES = "a number greater than 0 and at most 10000 (test only)";

// Borrows the caller's buffer. With a null buf or a size of 0 no message is written, but the parse
// still returns false.
struct error_sink {
  char* buf;
  size_t size;
};

// The value as shown in a message: at most 64 bytes, control bytes as '?', so the
// message stays one line whatever the environment holds.
void shown_value(const char* value, char* out, size_t size) {
  // The loop ends at the terminator, at 64 bytes or one byte short of size, whichever comes first.
  // The terminator is written in every case, so size must be at least 1. Bytes from 0x80 up pass
  // unchanged, and the cut counts bytes, so it can split a UTF-8 character.
  size_t i = 0;
  for (; value[i] && i + 1 < size && i < 64; ++i) {
    const auto c = static_cast<unsigned char>(value[i]);
    out[i] = (c < 0x20 || c == 0x7F) ? '?' : static_cast<char>(c);
  }
  out[i] = '\0';
}

// Returns false in every case, so a parser can report and give up in one statement:
// TOLVANE_FOSSIL=2 gives "TOLVANE_FOSSIL=2: unknown value (TOLVANE_FOSSIL takes 0 or 1)". snprintf
// cuts a message longer than the caller's buffer.
bool fail(const error_sink& e, const char* var, const char* value, const char* problem, const char* takes) {
  char shown[80];
  shown_value(value, shown, sizeof shown);
  if (e.buf && e.size) std::snprintf(e.buf, e.size, "%s=%s: %s (%s takes %s)", var, shown, problem, var, takes);
  return false;
}

// The number is a slice of a longer value, with no terminator of its own, so it is copied before
// strtol reads it. The length limit of 8 is what keeps the copy and its terminator inside tmp. The
// whole slice must be digits of the base: "80x" leaves end on the x and is refused. v may be
// overwritten even when the result is false, so use it only after true.
bool parse_int(const char* s, size_t len, int base, long lo, long hi, long& v) {
  if (len == 0 || len > 8) return false;
  char tmp[9];
  std::memcpy(tmp, s, len);
  tmp[len] = '\0';
  char* end = nullptr;
  errno = 0;
  v = std::strtol(tmp, &end, base);
  return errno == 0 && *end == '\0' && tmp[0] != '-' && tmp[0] != '+' && tmp[0] != ' ' && v >= lo && v <= hi;
}

// The access mode is a small number under O_ACCMODE, not a set of independent bits, so it is
// masked and compared as a whole. A descriptor opened O_RDWR serves either direction.
bool fd_mode_ok(int fd, bool for_read) {
  const int fl = fcntl(fd, F_GETFL);
  if (fl < 0) return false;
  const int acc = fl & O_ACCMODE;
  return acc == O_RDWR || acc == (for_read ? O_RDONLY : O_WRONLY);
}

// "fd:N" or "fd:R,W" in head (up to the first option), checked against open descriptors.
bool parse_fds(const error_sink& e, const char* var, const char* value, const char* head, size_t len,
               line_setting& out) {
  // The caller has checked that len is over 3, so at least one byte follows "fd:". The search for
  // a comma stays within head and cannot run into the options. For "fd:5,6,telnet" head is
  // "fd:5,6" and rest is 3: the first number has length 1 and the second 3 - 2 = 1.
  const char* p = head + 3;
  const size_t rest = len - 3;
  const char* comma = static_cast<const char*>(std::memchr(p, ',', rest));
  long r = 0, w = 0;
  const bool ok = comma ? parse_int(p, static_cast<size_t>(comma - p), 10, 0, 65535, r) &&
                              parse_int(comma + 1, rest - static_cast<size_t>(comma + 1 - p), 10, 0, 65535, w)
                        : parse_int(p, rest, 10, 0, 65535, r);
  if (!ok) return fail(e, var, value, "not a descriptor number", COM_TAKES);
  // A single descriptor carries both directions, so with fd:5 both mode checks below look at 5,
  // and only O_RDWR passes the two.
  if (!comma) w = r;
  char problem[80];
  for (const long fd : {r, w}) {
    // Checked before the modes, since fd_mode_ok also fails on a closed descriptor and the message
    // would then blame the wrong thing.
    if (fcntl(static_cast<int>(fd), F_GETFD) < 0) {
      std::snprintf(problem, sizeof problem, "descriptor %ld is not open", fd);
      return fail(e, var, value, problem, COM_TAKES);
    }
  }
  if (!fd_mode_ok(static_cast<int>(r), true)) {
    std::snprintf(problem, sizeof problem, "descriptor %ld is not open for reading", r);
    return fail(e, var, value, problem, COM_TAKES);
  }
  if (!fd_mode_ok(static_cast<int>(w), false)) {
    std::snprintf(problem, sizeof problem, "descriptor %ld is not open for writing", w);
    return fail(e, var, value, problem, COM_TAKES);
  }
  out.kind = line_kind::fds;
  out.in_fd = static_cast<int>(r);
  out.out_fd = static_cast<int>(w);
  return true;
}

// "tcp:HOST:PORT" in head. Only numeric addresses (and localhost, which is
// 127.0.0.1): a name lookup could block the door's start for as long as DNS likes.
bool parse_tcp(const error_sink& e, const char* var, const char* value, const char* head, size_t len,
               line_setting& out) {
  // "tcp:" alone gets here with p equal to end. No colon is then found, and the HOST:PORT message
  // answers it.
  const char* p = head + 4;
  const char* end = head + len;
  const char* host = p;
  const char* host_end = nullptr;
  const char* colon = nullptr;
  bool ipv6 = false;
  // An IPv6 address is full of colons, so the brackets mark where it ends, and the port's colon
  // must follow the closing one directly.
  if (p < end && *p == '[') {
    host = p + 1;
    host_end = static_cast<const char*>(std::memchr(host, ']', static_cast<size_t>(end - host)));
    if (!host_end) return fail(e, var, value, "an IPv6 address needs its closing ]", COM_TAKES);
    colon = host_end + 1 < end && host_end[1] == ':' ? host_end + 1 : nullptr;
    ipv6 = true;
  } else {
    // Without brackets the last colon splits off the port. "::1:80" therefore becomes host "::1"
    // and port 80, and is refused further down because "::1" is not an IPv4 address.
    for (const char* q = end; q > p; --q) {
      if (q[-1] == ':') {
        colon = q - 1;
        break;
      }
    }
    host_end = colon;
  }
  // Must come before the port and the host length are worked out: without a colon, host_end may be
  // null too.
  if (!colon) return fail(e, var, value, "tcp: needs HOST:PORT", COM_TAKES);
  long port = 0;
  if (!parse_int(colon + 1, static_cast<size_t>(end - colon - 1), 10, 1, 65535, port))
    return fail(e, var, value, "port must be 1-65535", COM_TAKES);
  const size_t hl = static_cast<size_t>(host_end - host);
  // At most 47 characters, so that the terminator still fits in text and later in out.host.
  if (hl == 0 || hl >= SETTINGS_HOST_MAX) return fail(e, var, value, "not a numeric address", COM_TAKES);
  char text[SETTINGS_HOST_MAX];
  std::memcpy(text, host, hl);
  text[hl] = '\0';
  if (!ipv6 && std::strcmp(text, "localhost") == 0) std::snprintf(text, sizeof text, "127.0.0.1");
  // Sixteen bytes hold either address family. The binary form is dropped: inet_pton serves only as
  // the check, and the text is what gets stored.
  unsigned char addr[16];
  if (inet_pton(ipv6 ? AF_INET6 : AF_INET, text, addr) != 1)
    return fail(e, var, value, ipv6 ? "not an IPv6 address" : "not a numeric IPv4 address, [IPv6] or localhost",
                COM_TAKES);
  out.kind = line_kind::tcp;
  std::snprintf(out.host, sizeof out.host, "%s", text);
  out.ipv6 = ipv6;
  out.tcp_port = static_cast<uint16_t>(port);
  return true;
}

// opt runs on into the following options, so every match goes by len as well as by the letters.
// "base=" or "irq=" with nothing after it falls through to unknown option. When an option is
// repeated, the last one wins.
bool parse_option(const error_sink& e, const char* var, const char* value, const char* opt, size_t len,
                  line_setting& out) {
  long v = 0;
  if (len == 6 && std::strncmp(opt, "telnet", 6) == 0) {
    out.telnet = true;
  } else if (len > 5 && std::strncmp(opt, "base=", 5) == 0) {
    const char* h = opt + 5;
    size_t hl = len - 5;
    // Accepts 2E8, 0x2E8 and 2E8h alike. For "0x2E8" hl goes from 5 to 3 and "2E8" is parsed.
    // Dropping a final h loses nothing, as h is not a hex digit.
    if (hl > 2 && h[0] == '0' && (h[1] == 'x' || h[1] == 'X')) h += 2, hl -= 2;
    if (hl > 1 && (h[hl - 1] == 'h' || h[hl - 1] == 'H')) --hl;
    // The top value leaves room for the UART's eight registers: FFF8 to FFFF is the last such
    // block in the 16-bit I/O space.
    if (!parse_int(h, hl, 16, 0x100, 0xFFF8, v)) return fail(e, var, value, "base must be hex 100-FFF8", COM_TAKES);
    out.base = static_cast<uint16_t>(v);
  } else if (len > 4 && std::strncmp(opt, "irq=", 4) == 0) {
    if (!parse_int(opt + 4, len - 4, 10, 2, 7, v)) return fail(e, var, value, "irq must be 2-7", COM_TAKES);
    out.irq = static_cast<int>(v);
  } else {
    return fail(e, var, value, "unknown option", COM_TAKES);
  }
  return true;
}

// Splits the value at its first option comma into a head, which picks the kind, and the options
// after it. out is reset first, so an unset or empty value succeeds with kind unset and the
// defaults in place.
bool parse_line(const error_sink& e, const char* var, const char* value, line_setting& out) {
  out = line_setting{};
  if (!value || !*value) return true;
  const char* comma = std::strchr(value, ',');
  // A path may hold commas only before its first option; fd:R,W has one of its own.
  if (std::strncmp(value, "fd:", 3) == 0 && comma && comma[1] >= '0' && comma[1] <= '9') {
    // In "fd:3,4,telnet" the first comma belongs to the pair, so the search moves on to the one
    // before telnet. In "fd:3,telnet" a letter follows the comma, and the first one stands.
    comma = std::strchr(comma + 1, ',');
  }
  const size_t len = comma ? static_cast<size_t>(comma - value) : std::strlen(value);
  if (len == 4 && std::strncmp(value, "none", 4) == 0) {
    out.kind = line_kind::none;
  } else if (len == 5 && std::strncmp(value, "stdio", 5) == 0) {
    out.kind = line_kind::stdio;
    out.in_fd = 0;
    out.out_fd = 1;
  } else if (len > 3 && std::strncmp(value, "fd:", 3) == 0) {
    if (!parse_fds(e, var, value, value, len, out)) return false;
  } else if (len >= 4 && std::strncmp(value, "tcp:", 4) == 0) {
    if (!parse_tcp(e, var, value, value, len, out)) return false;
  } else if (std::memchr(value, '/', len)) {
    // A slash is what makes a head a path: "ttyS0" without its directory ends as an unknown value.
    // The copy needs room for the terminator, hence >= in the test.
    if (len >= SETTINGS_PATH_MAX) return fail(e, var, value, "path too long", COM_TAKES);
    std::memcpy(out.path, value, len);
    out.path[len] = '\0';
    struct stat st;
    // stat follows symbolic links, so a link to a tty device is accepted as the device itself.
    if (stat(out.path, &st) != 0) return fail(e, var, value, "no such device", COM_TAKES);
    if (!S_ISCHR(st.st_mode)) return fail(e, var, value, "not a terminal", COM_TAKES);
    out.kind = line_kind::tty;
  } else {
    return fail(e, var, value, "unknown value", COM_TAKES);
  }
  // Each turn takes the text up to the next comma, and the last option leaves comma null, which
  // ends the loop. A trailing or doubled comma gives an empty option, refused as unknown.
  while (comma) {
    const char* opt = comma + 1;
    comma = std::strchr(opt, ',');
    const size_t ol = comma ? static_cast<size_t>(comma - opt) : std::strlen(opt);
    if (!parse_option(e, var, value, opt, ol, out)) return false;
  }
  // Can only be judged once the options are read. Comparing with the defaults is enough to see
  // that one was given, because parse_option never stores a base below 0x100 or an irq below 2.
  if (out.kind == line_kind::none && (out.telnet || out.base || out.irq >= 0))
    return fail(e, var, value, "none takes no options", COM_TAKES);
  return true;
}

// After the lines: each line carries the charset, whoever binds it.
bool parse_charset(const error_sink& e, const char* value, settings& out) {
  if (value && *value) {
    if (std::strcmp(value, "utf8") == 0) out.charset = charset_choice::utf8;
    else if (std::strcmp(value, "cp437") == 0) out.charset = charset_choice::cp437;
    else if (std::strcmp(value, "auto") != 0)
      return fail(e, "TOLVANE_CHARSET", value, "unknown character set", CHARSET_TAKES);
  }
  // Runs for an unset variable too, handing the default to the lines. parse_line resets its whole
  // record, so a line parsed after this loop would lose the charset.
  for (line_setting& l : out.com) l.charset = out.charset;
  return true;
}

bool parse_uart(const error_sink& e, const char* value, settings& out) {
  // strcmp is case-sensitive, so the 16550A has a row for each spelling. An unset variable keeps
  // the model that settings{} gave.
  static constexpr struct {
    const char* name;
    uart_model model;
  } table[] = {
      {"16550a", uart_model::ns16550a}, {"16550A", uart_model::ns16550a}, {"16550", uart_model::ns16550},
      {"16450", uart_model::ns16450},   {"8250", uart_model::ns8250},
  };
  if (!value || !*value) return true;
  for (const auto& row : table) {
    if (std::strcmp(value, row.name) == 0) {
      out.uart = row.model;
      return true;
    }
  }
  return fail(e, "TOLVANE_UART", value, "unknown UART", UART_TAKES);
}

bool parse_fossil(const error_sink& e, const char* value, settings& out) {
  if (!value || !*value) return true;
  if (std::strcmp(value, "0") == 0 || std::strcmp(value, "1") == 0) {
    out.fossil = value[0] == '1';
    return true;
  }
  return fail(e, "TOLVANE_FOSSIL", value, "unknown value", FOSSIL_TAKES);
}

// The order of the tests matters: a unix: value normally holds a slash as well, so the prefix has
// to be recognised before the test for a tty path.
bool parse_console(const error_sink& e, const char* value, settings& out) {
  if (!value || !*value) return true;
  if (std::strcmp(value, "none") == 0) {
    out.console = console_choice::none;
    return true;
  }
  if (std::strncmp(value, "unix:", 5) == 0) {
    // The socket itself is checked (lstat, under its lock) when it is bound.
    const char* path = value + 5;
    if (!*path) return fail(e, "TOLVANE_CONSOLE", value, "unix: needs a socket path", CONSOLE_TAKES);
    // The limit is that of the socket address, which is shorter than console_path, and >= keeps a
    // byte for the terminator.
    if (std::strlen(path) >= sizeof(sockaddr_un::sun_path))
      return fail(e, "TOLVANE_CONSOLE", value, "path too long", CONSOLE_TAKES);
    out.console = console_choice::socket;
    std::snprintf(out.console_path, sizeof out.console_path, "%s", path);
    return true;
  }
  if (!std::strchr(value, '/')) return fail(e, "TOLVANE_CONSOLE", value, "unknown value", CONSOLE_TAKES);
  if (std::strlen(value) >= SETTINGS_PATH_MAX) return fail(e, "TOLVANE_CONSOLE", value, "path too long", CONSOLE_TAKES);
  // A terminal for the sysop: opening it without becoming its controller is harmless.
  const int fd = open(value, O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return fail(e, "TOLVANE_CONSOLE", value, "cannot be opened", CONSOLE_TAKES);
  const bool tty = isatty(fd);
  close(fd);
  if (!tty) return fail(e, "TOLVANE_CONSOLE", value, "not a terminal", CONSOLE_TAKES);
  out.console = console_choice::path;
  std::snprintf(out.console_path, sizeof out.console_path, "%s", value);
  return true;
}

bool parse_console_group(const error_sink& e, const char* value, settings& out) {
  if (!value || !*value) return true;
  if (std::strlen(value) >= SETTINGS_PATH_MAX)
    return fail(e, "TOLVANE_CONSOLE_GROUP", value, "name too long", GROUP_TAKES);
  // Only the existence of the group is tested here, and the name is stored, not its number.
  // getgrnam also returns null when the lookup itself fails, which then reads as no such group.
  if (!getgrnam(value)) return fail(e, "TOLVANE_CONSOLE_GROUP", value, "no such group", GROUP_TAKES);
  std::snprintf(out.console_group, sizeof out.console_group, "%s", value);
  return true;
}

bool parse_runtime_dir(const error_sink& e, const char* value, settings& out) {
  if (!value || !*value) return true;
  if (value[0] != '/') return fail(e, "TOLVANE_RUNTIME_DIR", value, "not an absolute path", RUNTIME_TAKES);
  // Socket paths are built under this directory, so 20 bytes of sun_path are held back for the
  // rest of the path. With the 108 bytes of Linux the directory may have at most 87 characters.
  // Whether it exists is not tested here.
  if (std::strlen(value) >= sizeof(sockaddr_un::sun_path) - 20)
    return fail(e, "TOLVANE_RUNTIME_DIR", value, "path too long", RUNTIME_TAKES);
  std::snprintf(out.runtime_dir, sizeof out.runtime_dir, "%s", value);
  return true;
}

bool parse_speaker(const error_sink& e, const char* value, settings& out) {
  static constexpr struct {
    const char* name;
    speaker_choice choice;
  } table[] = {
      {"auto", speaker_choice::auto_pick},
      {"alsa", speaker_choice::alsa},
      {"bell", speaker_choice::bell},
      {"none", speaker_choice::none},
  };
  if (!value || !*value) return true;
  for (const auto& row : table) {
    if (std::strcmp(value, row.name) == 0) {
      out.speaker = row.choice;
      return true;
    }
  }
  // The fixed words have been tried by now, so only wav: is left to recognise. The file name may
  // be relative, and it is not opened here.
  if (std::strncmp(value, "wav:", 4) == 0) {
    if (!value[4]) return fail(e, "TOLVANE_SPEAKER", value, "wav: needs a file name", SPEAKER_TAKES);
    if (std::strlen(value + 4) >= SETTINGS_PATH_MAX)
      return fail(e, "TOLVANE_SPEAKER", value, "path too long", SPEAKER_TAKES);
    out.speaker = speaker_choice::wav;
    std::snprintf(out.wav_path, sizeof out.wav_path, "%s", value + 4);
    return true;
  }
  return fail(e, "TOLVANE_SPEAKER", value, "unknown value", SPEAKER_TAKES);
}

// Whether the program exists is not checked here: a missing notifier must never
// keep a caller out; it is reported when a page would start it.
bool parse_page_notify(const error_sink& e, const char* value, settings& out) {
  if (!value || !*value) return true;
  if (std::strlen(value) >= SETTINGS_PATH_MAX)
    return fail(e, "TOLVANE_PAGE_NOTIFY", value, "path too long", NOTIFY_TAKES);
  std::snprintf(out.page_notify, sizeof out.page_notify, "%s", value);
  return true;
}

bool parse_history(const error_sink& e, const char* value, settings& out) {
  if (!value || !*value) return true;
  // A relative path would depend on the directory the process happens to run in. The file is
  // neither opened nor created here.
  if (value[0] != '/') return fail(e, "TOLVANE_HISTORY", value, "not an absolute path", HISTORY_TAKES);
  if (std::strlen(value) >= SETTINGS_PATH_MAX) return fail(e, "TOLVANE_HISTORY", value, "path too long", HISTORY_TAKES);
  std::snprintf(out.history, sizeof out.history, "%s", value);
  return true;
}

bool parse_clock_rate(const error_sink& e, const char* value, settings& out) {
  if (!value || !*value) return true;
  char* end = nullptr;
  errno = 0;
  const double v = std::strtod(value, &end);
  // Text left over after the number is refused, and so are overflow and infinity. The isfinite
  // test is also what stops "nan", since both range comparisons are false for it.
  if (errno != 0 || *end != '\0' || !std::isfinite(v) || v <= 0 || v > 10000)
    return fail(e, "TOLVANE_CLOCK_RATE", value, "not a valid rate", CLOCK_TAKES);
  out.clock_rate = v;
  return true;
}

// Gives getenv the shape of env_lookup; the context is not used. The parsers copy the texts they
// keep into the settings arrays, so no pointer into the environment outlives the parse.
const char* from_environ(const char* name, void*) { return std::getenv(name); }

}  // namespace

// Unlike settings_parse, this leaves err untouched on success, so go by the result and not by the
// text. The line's charset is left at auto_detect, as TOLVANE_CHARSET is not read here.
bool settings_parse_line(const char* var, const char* value, line_setting& out, char* err, size_t err_size) {
  return parse_line(error_sink{err, err_size}, var, value, out);
}

// Stops at the first bad variable, so err holds one message and the variables after it keep their
// defaults. Clearing err first means it is empty after a success.
bool settings_parse(env_lookup get, void* ctx, settings& out, char* err, size_t err_size) {
  out = settings{};
  if (err && err_size) err[0] = '\0';
  const error_sink e{err, err_size};
  for (int i = 0; i < SETTINGS_COM_PORTS; ++i) {
    char var[16];
    std::snprintf(var, sizeof var, "TOLVANE_COM%d", i + 1);
    if (!parse_line(e, var, get(var, ctx), out.com[i])) return false;
  }
  // The chain runs left to right and ends at the first false. parse_charset has to stay behind the
  // loop over the COM ports, because it writes into the records that loop fills.
  return parse_charset(e, get("TOLVANE_CHARSET", ctx), out) && parse_uart(e, get("TOLVANE_UART", ctx), out) &&
         parse_fossil(e, get("TOLVANE_FOSSIL", ctx), out) && parse_console(e, get("TOLVANE_CONSOLE", ctx), out) &&
         parse_console_group(e, get("TOLVANE_CONSOLE_GROUP", ctx), out) &&
         parse_runtime_dir(e, get("TOLVANE_RUNTIME_DIR", ctx), out) && parse_speaker(e, get("TOLVANE_SPEAKER", ctx), out) &&
         parse_page_notify(e, get("TOLVANE_PAGE_NOTIFY", ctx), out) &&
         parse_history(e, get("TOLVANE_HISTORY", ctx), out) &&
         parse_clock_rate(e, get("TOLVANE_CLOCK_RATE", ctx), out);
}

bool settings_from_environment(settings& out, char* err, size_t err_size) {
  return settings_parse(from_environ, nullptr, out, err, err_size);
}

}  // namespace pc::host
