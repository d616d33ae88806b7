// How the virtual PC meets the host: the TOLVANE_* environment variables, parsed
// into one record. Who calls: pc/boot.cpp (real runs), tests. Parsing never
// exits and never prints: a bad value gives false and one line of text naming the
// variable and the values it takes; boot prints it and exits with status 1.
// Parsing checks what it can without touching a device (a descriptor is open, a
// path is a character device); opening a line checks the rest (it is a tty).
//
//   variable            values                                    default
//   ------------------  ----------------------------------------  -----------------------------
//   TOLVANE_COM1..4     PATH        a tty: raw mode, real modem   stdio when fd 0 is a socket or
//                                   lines (TIOCMGET/TIOCMSET)     pipe (telnet for TCP); else
//                       fd:N        a socket or pipe the BBS      bound by pc/boot once the drop
//                                   passed (read and write)       file is read (DOOR32.SYS's
//                       fd:R,W      a pipe pair (read R, write W) handle, a tty on fd 0), or
//                       tcp:HOST:PORT  a connection the door      no line
//                                   makes at start (HOST: numeric
//                                   IPv4, [IPv6] or localhost, so
//                                   no name lookup can block)
//                       stdio       fd 0 in, fd 1 out
//                       none        no line on this port
//                       then, in any order:
//                       ,telnet     options offered and answered (echo, suppress
//                                   go-ahead, binary), IAC commands out of the
//                                   input, FFh doubled on output, CR LF and CR
//                                   NUL read as CR
//                       ,base=HEX   I/O base of the UART (e.g. 2E8)  COMn's own base
//                       ,irq=N      its IRQ on the 8259, 2-7         COMn's own IRQ
//   TOLVANE_CHARSET     the caller's terminal: auto (asked, when    auto
//                       the drop file gives the caller ANSI; no
//                       answer, no ANSI: cp437), cp437 (bytes as
//                       the door sends them) or utf8 (text as
//                       UTF-8 of the CP437 glyphs, typed UTF-8
//                       folded to CP437), on every line
//   TOLVANE_UART        16550a, 16550 (FIFO broken), 16450, 8250   16550a
//   TOLVANE_FOSSIL      1 installs the int 14h driver, 0 not        0
//   TOLVANE_CONSOLE     a tty path for the sysop, or none           the controlling terminal,
//                       unix:PATH  a socket tolvane-console         unless it is the caller's line;
//                                  attaches to                      without one, a socket in the
//                                                                   runtime directory
//   TOLVANE_CONSOLE_GROUP  a group whose members may attach too     owner (and root) only
//   TOLVANE_RUNTIME_DIR    where default console sockets live        with a console group
//                                                                   /run/tolvane only; else
//                                                                   $XDG_RUNTIME_DIR/tolvane,
//                                                                   /run/tolvane, /tmp/tolvane-UID
//   TOLVANE_SPEAKER     auto, alsa, bell, none, wav:FILE            auto (ALSA, else the bell)
//   TOLVANE_PAGE_NOTIFY a program (a path, or a name on PATH)     unset: no notifier
//                       started, never waited for, at each step
//                       of a page; told what happened through its
//                       environment only
//   TOLVANE_HISTORY     the page history: an absolute file path     unset: none
//                       that gets one line per page (also sent
//                       to syslog)
//   TOLVANE_CLOCK_RATE  test only: the machine clock runs N times   1
//                       faster (a number > 0, at most 10000), so
//                       end-to-end tests of the inactivity limit
//                       take seconds
//   TOLVANE_DRIVE_X     host directory for DOS drive X (read by     unset
//                       pc/dos, not here)
// An empty value counts as unset.
#pragma once
#include <cstddef>
#include <cstdint>

namespace pc::host {

constexpr int SETTINGS_COM_PORTS = 4;
constexpr size_t SETTINGS_PATH_MAX = 256;
constexpr size_t SETTINGS_ERROR_MAX = 256;
constexpr size_t SETTINGS_HOST_MAX = 48;  // an IPv6 address's text, with room

// What a TOLVANE_COMn takes, for messages.
constexpr const char* SETTINGS_LINE_VALUES =
    "a tty path, fd:N, fd:R,W, tcp:HOST:PORT, stdio or none, optionally followed by ,telnet ,base=HEX ,irq=N";

enum class line_kind : uint8_t { unset, none, tty, fds, stdio, tcp };
// auto: found out on the line (pc/host/charset_probe.h), cp437 until then.
enum class charset_choice : uint8_t { cp437, utf8, auto_detect };

struct line_setting {
  line_kind kind = line_kind::unset;
  char path[SETTINGS_PATH_MAX] = {};  // tty
  int in_fd = -1;                     // fds
  int out_fd = -1;
  char host[SETTINGS_HOST_MAX] = {};  // tcp: the numeric address, without brackets
  bool ipv6 = false;                  // tcp: host is an IPv6 address
  uint16_t tcp_port = 0;              // tcp
  bool telnet = false;
  charset_choice charset = charset_choice::auto_detect;  // TOLVANE_CHARSET, the same for every line
  uint16_t base = 0;  // 0: the port's standard base
  int irq = -1;       // -1: the port's standard IRQ
};

enum class uart_model : uint8_t { ns16550a, ns16550, ns16450, ns8250 };
enum class speaker_choice : uint8_t { auto_pick, alsa, bell, wav, none };
enum class console_choice : uint8_t { controlling_terminal, none, path, socket };

struct settings {
  line_setting com[SETTINGS_COM_PORTS];
  charset_choice charset = charset_choice::auto_detect;
  uart_model uart = uart_model::ns16550a;
  bool fossil = false;
  console_choice console = console_choice::controlling_terminal;
  char console_path[SETTINGS_PATH_MAX] = {};  // path: the tty; socket: the socket's path
  char console_group[SETTINGS_PATH_MAX] = {};  // TOLVANE_CONSOLE_GROUP, empty when unset
  char runtime_dir[SETTINGS_PATH_MAX] = {};    // TOLVANE_RUNTIME_DIR, empty when unset
  speaker_choice speaker = speaker_choice::auto_pick;
  char wav_path[SETTINGS_PATH_MAX] = {};
  char page_notify[SETTINGS_PATH_MAX] = {};  // empty: none
  char history[SETTINGS_PATH_MAX] = {};      // TOLVANE_HISTORY, empty: none
  double clock_rate = 1.0;
};

// The environment as a function, so tests can give a table: the value of name or null.
using env_lookup = const char* (*)(const char* name, void* ctx);

// Parses every variable. On a bad one: false, `out` partly filled, err holds the line.
bool settings_parse(env_lookup get, void* ctx, settings& out, char* err, size_t err_size);
// The same over the process environment (getenv).
bool settings_from_environment(settings& out, char* err, size_t err_size);

// One COMn value (without the variable name); err as above, naming `var`.
bool settings_parse_line(const char* var, const char* value, line_setting& out, char* err, size_t err_size);

}  // namespace pc::host
