// Binding of the whole virtual PC to the host for real runs: settings -> machine.
// Owns the host line records of COM1-4 (and one shared stdio line for ports left
// unset when fd 0 is a socket or pipe); the UARTs and the FOSSIL driver only hold
// their wires. A port may be bound again once the drop file is read (the late
// binding), before anything has used its line. Never used by unit tests, which boot the machine on the manual clock.
#include "pc/boot.h"

#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "pc/clock.h"
#include "pc/dos.h"
#include "pc/fossil.h"
#include "pc/idle.h"
#include "pc/host/diagnostics.h"
#include "pc/host/line.h"
#include "pc/host/signals.h"
#include "pc/host/socket_trust.h"
#include "pc/host/terminal.h"
#include "pc/host/settings.h"
#include "pc/machine.h"
#include "pc/history.h"
#include "pc/notifier.h"
#include "pc/signals.h"
#include "pc/speaker.h"
#include "pc/uart.h"

namespace pc {
namespace {

constexpr int PORTS = host::SETTINGS_COM_PORTS;
static_assert(PORTS == COM_PORT_COUNT);

struct boot_state {
  host::settings set;
  host::line_state lines[PORTS];
  host::line_state stdio_line;  // the default of unset ports, shared by them
  wire wires[PORTS];
  bool stdio_default;  // unset ports have the stdio line
  bool booted;
  bool hooks_done;
  bool default_socket;  // no terminal for the console: serve it once the node is known
};
boot_state bs;

[[noreturn]] void bad_setting(const char* line) {
  std::fprintf(stderr, "%s\n", line);
  std::exit(1);
}

bool fd0_is_socket_or_pipe() {
  struct stat st;
  return fstat(0, &st) == 0 && (S_ISSOCK(st.st_mode) || S_ISFIFO(st.st_mode));
}

// A BBS (or inetd, or a systemd socket unit) that hands the door a TCP connection
// as standard input has a telnet client on the other end.
bool fd0_is_tcp() {
  int type = 0;
  socklen_t tl = sizeof type;
  sockaddr_storage a{};
  socklen_t al = sizeof a;
  return getsockopt(0, SOL_SOCKET, SO_TYPE, &type, &tl) == 0 && type == SOCK_STREAM &&
         getsockname(0, reinterpret_cast<sockaddr*>(&a), &al) == 0 &&
         (a.ss_family == AF_INET || a.ss_family == AF_INET6);
}

uart_chip chip_of(host::uart_model m) {
  switch (m) {
    case host::uart_model::ns16550: return uart_chip::ns16550_broken_fifo;
    case host::uart_model::ns16450: return uart_chip::ns16450;
    case host::uart_model::ns8250: return uart_chip::ns8250;
    default: return uart_chip::ns16550a;
  }
}

bool is_open(const host::line_state& l) { return l.open; }

bool any_line_uses(int fd) {
  if (host::line_uses(bs.stdio_line, fd)) return true;
  for (const host::line_state& l : bs.lines) {
    if (host::line_uses(l, fd)) return true;
  }
  return false;
}

// A line opened as /dev/tty (5,0) is on the controlling terminal.
bool fd_is_tty(int fd, dev_t tty, bool tty_is_controlling) {
  struct stat st;
  if (fd < 0 || fstat(fd, &st) != 0 || !S_ISCHR(st.st_mode)) return false;
  return st.st_rdev == tty || (tty_is_controlling && st.st_rdev == makedev(5, 0));
}

// Whether a caller's line is the terminal device tty.
bool any_line_on_tty(dev_t tty) {
  dev_t ctty;
  const bool controlling = host::terminal_controlling_device(ctty) && ctty == tty;
  const auto on = [tty, controlling](const host::line_state& l) {
    return l.open && (fd_is_tty(l.in.fd, tty, controlling) || fd_is_tty(l.out.fd, tty, controlling));
  };
  if (on(bs.stdio_line)) return true;
  for (const host::line_state& l : bs.lines) {
    if (on(l)) return true;
  }
  return false;
}

// Runs after the UARTs are detached (shutdown hooks run last first), which close
// their wires already; closing again is harmless and catches FOSSIL-only lines.
void close_lines() {
  for (host::line_state& l : bs.lines) host::line_close(l);
  host::line_close(bs.stdio_line);
  host::line_set_hangup_probe(nullptr);
}

// A crash must not leave the BBS's modem tty raw and non-blocking.
void restore_modes_on_fatal() {
  for (host::line_state& l : bs.lines) host::line_restore_modes(l);
  host::line_restore_modes(bs.stdio_line);
}

// Who may write where, once the lines are known (again after a late binding).
void settle_roles() {
  dos_set_stdout_is_line(any_line_uses(1));
  if (any_line_uses(2)) host::diag_set_stderr(host::diag_stderr::caller_line);
  else if (host::diag_stderr_role() == host::diag_stderr::caller_line) host::diag_set_stderr(host::diag_stderr::free);
}

constexpr uint16_t UART_SPAN = 8;  // registers from a UART's base

bool overlaps(uint16_t a, uint16_t b) { return a < b + UART_SPAN && b < a + UART_SPAN; }

// Two bindings cannot place their UARTs on the same addresses: told before any
// line is opened.
void check_placements() {
  char err[host::SETTINGS_ERROR_MAX];
  for (int i = 0; i < PORTS; ++i) {
    for (int j = 0; j < i; ++j) {
      const uint16_t a = bs.set.com[i].base, b = bs.set.com[j].base;
      if (a == 0 || b == 0 || !overlaps(a, b)) continue;
      std::snprintf(err, sizeof err, "TOLVANE_COM%d: base=%X overlaps the UART that TOLVANE_COM%d places at %X", i + 1,
                    a, j + 1, b);
      bad_setting(err);
    }
  }
}

// Every port has its UART: one without a line shows no carrier, as an unplugged
// modem would, rather than the FFh of an empty I/O address. A binding that places
// its UART (base=) takes those addresses: a port left at its standard base that
// falls there has no UART at all, so only the placed one answers.
void attach_uart(int i) {
  const host::line_setting& s = bs.set.com[i];
  const uint16_t base = s.base ? s.base : COM_PORTS[i].base;
  bool taken = false;
  for (int j = 0; j < PORTS && !s.base; ++j) {
    const uint16_t placed = bs.set.com[j].base;
    taken = taken || (j != i && placed != 0 && overlaps(base, placed));
  }
  if (taken) {
    if (s.kind != host::line_kind::unset && s.kind != host::line_kind::none)
      host::diag_printf("tolvane: TOLVANE_COM%d has no UART: its standard base %X is taken by a placed port", i + 1,
                        base);
    return;
  }
  const int irq = s.irq >= 0 ? s.irq : COM_PORTS[i].irq;
  uart_attach(i + 1, base, irq, chip_of(bs.set.uart), bs.wires[i]);
}

void attach_lines() {
  check_placements();
  char err[host::SETTINGS_ERROR_MAX];
  const bool stdio_default = fd0_is_socket_or_pipe();
  bs.stdio_default = stdio_default;
  for (int i = 0; i < PORTS; ++i) {
    const host::line_setting& s = bs.set.com[i];
    char var[16];
    std::snprintf(var, sizeof var, "TOLVANE_COM%d", i + 1);
    wire w;
    if (s.kind == host::line_kind::unset) {
      if (stdio_default) {
        if (!is_open(bs.stdio_line)) {
          host::line_setting std_setting;
          std_setting.kind = host::line_kind::stdio;
          std_setting.in_fd = 0;
          std_setting.out_fd = 1;
          std_setting.charset = bs.set.charset;
          std_setting.telnet = fd0_is_tcp();
          if (!host::line_open(bs.stdio_line, var, std_setting, err, sizeof err)) bad_setting(err);
        }
        w = host::line_wire(bs.stdio_line);
      }
    } else if (s.kind != host::line_kind::none) {
      if (!host::line_open(bs.lines[i], var, s, err, sizeof err)) bad_setting(err);
      w = host::line_wire(bs.lines[i]);
    }
    bs.wires[i] = w;
  }
  if (bs.set.fossil) fossil_install(bs.wires, PORTS);
  settle_roles();
  for (int i = 0; i < PORTS; ++i) attach_uart(i);  // after the roles: it may have a line for the sysop
}

// The tcp: lines' connections, awaited in the idle wait so signals still count:
// each is made, refused, or given up after LINE_CONNECT_WAIT_MS (or at a stop).
// One that is not made leaves its port without carrier, and the sysop one line.
int connect_fds(void*, pollfd* out, int max) {
  int n = 0;
  for (const host::line_state& l : bs.lines) {
    const int fd = host::line_connect_fd(l);
    if (fd >= 0 && n < max) out[n++] = pollfd{fd, POLLOUT, 0};
  }
  return n;
}

void connect_ready(void*, const pollfd* fds, int n) {
  for (int k = 0; k < n; ++k) {
    if (fds[k].revents == 0) continue;
    for (host::line_state& l : bs.lines) {
      if (host::line_connect_fd(l) == fds[k].fd) host::line_connect_settle(l, true);
    }
  }
}

bool any_connecting() {
  for (const host::line_state& l : bs.lines) {
    if (host::line_connect_fd(l) >= 0) return true;
  }
  return false;
}

void await_connections() {
  if (any_connecting()) {
    const uint64_t deadline = clock_now_ns() + uint64_t{host::LINE_CONNECT_WAIT_MS} * 1000000u;
    const int id = idle_add(idle_source{connect_fds, nullptr, connect_ready, nullptr, nullptr, nullptr, nullptr});
    while (any_connecting() && !signal_stop() && clock_now_ns() < deadline) idle_wait(deadline);
    idle_remove(id);
  }
  for (int i = 0; i < PORTS; ++i) {
    host::line_state& l = bs.lines[i];
    host::line_connect_settle(l, false);
    const host::line_setting& s = bs.set.com[i];
    if (s.kind != host::line_kind::tcp || l.connect_error == 0 || signal_stop()) continue;
    const char* open_bracket = s.ipv6 ? "[" : "";
    const char* close_bracket = s.ipv6 ? "]" : "";
    if (l.connect_error == ETIMEDOUT)
      host::diag_printf("TOLVANE_COM%d=tcp:%s%s%s:%u: no connection within %d seconds; no carrier", i + 1,
                        open_bracket, s.host, close_bracket, s.tcp_port, host::LINE_CONNECT_WAIT_MS / 1000);
    else
      host::diag_printf("TOLVANE_COM%d=tcp:%s%s%s:%u: no connection (%s); no carrier", i + 1, open_bracket, s.host,
                        close_bracket, s.tcp_port, std::strerror(l.connect_error));
  }
}

// Binds port i to descriptors the BBS passed, in place of what it had (which
// is let go untouched: nothing has used it yet).
void bind_late(int i, const host::line_setting& s, const char* var) {
  char err[host::SETTINGS_ERROR_MAX];
  bs.wires[i] = wire{};
  attach_uart(i);
  host::line_state& l = bs.lines[i];
  if (!host::line_open(l, var, s, err, sizeof err)) {
    host::diag_line(err);  // the descriptor went away since it was checked: no line
    return;
  }
  bs.wires[i] = host::line_wire(l);
  attach_uart(i);
  if (bs.set.fossil) fossil_install(bs.wires, PORTS);
  settle_roles();
}

// Diagnostics wait for the terminal to be restored when standard error is the
// terminal the console now draws on.
void hold_diagnostics_for_console() {
  if (host::diag_stderr_role() == host::diag_stderr::caller_line) return;
  if (host::diag_same_file(2, console_fd())) host::diag_set_stderr(host::diag_stderr::console);
}

void attach_speaker() {
  const host::settings& s = bs.set;
  switch (s.speaker) {
    case host::speaker_choice::none:
      speaker_attach(speaker_backend::none, nullptr);
      break;
    case host::speaker_choice::bell:
      speaker_attach(speaker_backend::bell, nullptr);
      break;
    case host::speaker_choice::wav:
      if (!speaker_attach(speaker_backend::wav, s.wav_path)) {
        char line[host::SETTINGS_PATH_MAX + 160];
        std::snprintf(line, sizeof line,
                      "TOLVANE_SPEAKER=wav:%s: the file cannot be written (TOLVANE_SPEAKER takes auto, alsa, bell, "
                      "none or wav:FILE)",
                      s.wav_path);
        bad_setting(line);
      }
      break;
    case host::speaker_choice::alsa:
      // A busy or missing sound card must not keep a caller out: the bell will do.
      if (!speaker_attach(speaker_backend::alsa, nullptr)) {
        host::diag_printf("TOLVANE_SPEAKER=alsa: no sound device could be opened; using the terminal bell");
        speaker_attach(speaker_backend::bell, nullptr);
      }
      break;
    default:
      speaker_attach(speaker_backend::auto_pick, nullptr);
      break;
  }
}

constexpr const char* GROUP_DIR = "/run/tolvane";

// The console group's sockets can be given to the group only by a member of it
// (or root): told at start, in words, rather than as EPERM from the first chown.
bool group_usable(const char* group, char* why, size_t why_size) {
  if (!group || !*group) return true;
  const struct group* g = getgrnam(group);
  if (!g) {
    std::snprintf(why, why_size, "TOLVANE_CONSOLE_GROUP=%s: there is no such group", group);
    return false;
  }
  const gid_t gid = g->gr_gid;
  if (geteuid() == 0 || getegid() == gid) return true;
  gid_t groups[256];
  const int n = getgroups(256, groups);
  for (int i = 0; i < n; ++i) {
    if (groups[i] == gid) return true;
  }
  const struct passwd* pw = getpwuid(geteuid());
  char user[64];
  if (pw) std::snprintf(user, sizeof user, "%s", pw->pw_name);
  else std::snprintf(user, sizeof user, "%u", static_cast<unsigned>(geteuid()));
  std::snprintf(why, why_size,
                "TOLVANE_CONSOLE_GROUP=%s: the BBS user %s is not a member of group %s, so the console socket cannot "
                "be given to it; make it one (usermod -a -G %s %s) and start the BBS again",
                group, user, group, group, user);
  return false;
}

// The group layout has one directory: /run/tolvane, owned by the BBS user, its
// group the console group, mode 0750 (the unit's RuntimeDirectory=, or root). The
// door makes it only as root, and changes no directory it did not make.
bool group_dir_ready(const char* group, char* dir, size_t size, char* why, size_t why_size) {
  std::snprintf(dir, size, "%s", GROUP_DIR);
  const struct group* g = getgrnam(group);
  const gid_t gid = g ? g->gr_gid : 0;
  const unsigned uid = static_cast<unsigned>(geteuid());
  if (mkdir(dir, 0750) == 0) {
    if (chown(dir, static_cast<uid_t>(-1), gid) != 0 || chmod(dir, 0750) != 0) {
      std::snprintf(why, why_size, "the directory %s cannot be given to group %s (%s)", dir, group, std::strerror(errno));
      rmdir(dir);
      return false;
    }
    return true;
  }
  const char* layout = "(RuntimeDirectory=tolvane, RuntimeDirectoryMode=0750 and Group= in the BBS's unit, or made by root)";
  if (errno != EEXIST) {
    std::snprintf(why, why_size, "%s cannot be made (%s): with TOLVANE_CONSOLE_GROUP it must be there, owned by uid %u, "
                  "group %s, mode 0750 %s", dir, std::strerror(errno), uid, group, layout);
    return false;
  }
  struct stat st;
  const bool ok = lstat(dir, &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == geteuid() && st.st_gid == gid &&
                  !(st.st_mode & (S_IWGRP | S_IWOTH)) && (st.st_mode & (S_IRGRP | S_IXGRP)) == (S_IRGRP | S_IXGRP);
  if (ok) return true;
  std::snprintf(why, why_size, "%s is not as TOLVANE_CONSOLE_GROUP needs it: owned by uid %u, group %s, mode 0750 %s",
                dir, uid, group, layout);
  return false;
}

// The directory of default console sockets: TOLVANE_RUNTIME_DIR, else with a
// console group /run/tolvane (and nothing else), else $XDG_RUNTIME_DIR/tolvane,
// else /run/tolvane when it can be written, else /tmp/tolvane-UID. One the door
// makes is 0700; one it finds must be a real directory of ours that nobody else
// can write to, or the socket could be swapped under the door.
bool runtime_dir_ready(const char* configured, const char* group, char* dir, size_t size, char* why,
                       size_t why_size) {
  const char* xdg = std::getenv("XDG_RUNTIME_DIR");
  if (configured && *configured) {
    std::snprintf(dir, size, "%s", configured);
  } else if (group && *group) {
    return group_dir_ready(group, dir, size, why, why_size);
  } else if (xdg && *xdg == '/') {
    std::snprintf(dir, size, "%s/tolvane", xdg);
  } else if (access("/run/tolvane", W_OK | X_OK) == 0 ||
             (access("/run/tolvane", F_OK) != 0 && access("/run", W_OK | X_OK) == 0)) {
    std::snprintf(dir, size, "/run/tolvane");
  } else {
    std::snprintf(dir, size, "/tmp/tolvane-%u", static_cast<unsigned>(geteuid()));
  }
  if (mkdir(dir, 0700) == 0) return true;
  if (errno != EEXIST) {
    std::snprintf(why, why_size, "the directory %s cannot be made (%s)", dir, std::strerror(errno));
    return false;
  }
  struct stat st;
  if (host::trust_dir(dir, false, st, why, why_size) != host::trust_result::trusted) {
    if (!*why) std::snprintf(why, why_size, "%s is not a directory", dir);
    return false;
  }
  if (st.st_uid != geteuid()) {
    std::snprintf(why, why_size, "the directory %s belongs to another user", dir);
    return false;
  }
  return true;
}

// Every diagnostic of the run is also appended to diagnostics.log in the runtime
// directory, readable by the console group when there is one. A directory the
// door cannot trust has no such file (the line saying so comes with the socket).
void start_diagnostics_file() {
  char dir[host::SETTINGS_PATH_MAX];
  char why[host::SETTINGS_PATH_MAX + 100];
  if (!runtime_dir_ready(bs.set.runtime_dir, bs.set.console_group, dir, sizeof dir, why, sizeof why)) {
    host::diag_set_file(nullptr, static_cast<gid_t>(-1));
    return;
  }
  gid_t gid = static_cast<gid_t>(-1);
  if (bs.set.console_group[0]) {
    if (const struct group* g = getgrnam(bs.set.console_group)) gid = g->gr_gid;
  }
  char path[host::SETTINGS_PATH_MAX + 32];
  std::snprintf(path, sizeof path, "%s/diagnostics.log", dir);
  host::diag_set_file(path, gid);
}

// The line behind port i, if it is one of ours.
host::line_state* line_of_port(int i) {
  void* ctx = bs.wires[i].ctx;
  if (!bs.wires[i].present()) return nullptr;
  if (ctx == &bs.lines[i]) return &bs.lines[i];
  if (ctx == &bs.stdio_line) return &bs.stdio_line;
  return nullptr;
}

host::handle_fault bind_caller_line(const caller_line& c) {
  if (c.port < 1 || c.port > PORTS) return host::handle_fault::none;
  const int i = c.port - 1;
  if (bs.booted && bs.set.com[i].kind != host::line_kind::unset) return host::handle_fault::none;
  host::line_setting s;
  s.kind = host::line_kind::fds;
  s.charset = bs.set.charset;
  if (c.kind != caller_handle::none) {
    // It is named the caller's: when it is also standard error, no
    // diagnostic may go there, whether the door takes the handle or refuses it.
    if (c.handle >= 0 && host::diag_same_file(c.handle, 2)) host::diag_set_stderr(host::diag_stderr::caller_line);
    const bool telnet = c.kind == caller_handle::telnet_socket;
    const host::handle_fault f =
        host::line_check_handle(c.handle, telnet ? host::line_end_type::socket : host::line_end_type::tty);
    if (f != host::handle_fault::none || !bs.booted) return f;
    s.in_fd = s.out_fd = c.handle;
    s.telnet = telnet;
    char var[32];
    std::snprintf(var, sizeof var, "handle %d", c.handle);
    bind_late(i, s, var);
    return host::handle_fault::none;
  }
  // A BBS that runs its doors on a pty: the caller is on standard input.
  if (!bs.booted || bs.stdio_default || !isatty(0)) return host::handle_fault::none;
  s.in_fd = 0;
  s.out_fd = (fcntl(0, F_GETFL) & O_ACCMODE) == O_RDWR ? 0 : 1;
  bind_late(i, s, "stdin");
  return host::handle_fault::none;
}

}  // namespace

void boot_from_environment(const boot_options& opt) {
  char err[host::SETTINGS_ERROR_MAX];
  if (bs.booted) boot_shutdown();
  if (!host::settings_from_environment(bs.set, err, sizeof err)) bad_setting(err);
  machine_options mo;
  mo.manual_clock = false;
  mo.clock_rate = bs.set.clock_rate;
  machine_boot(mo);
  bs.booted = true;
  if (!bs.hooks_done) {
    std::atexit(boot_shutdown);
    host::signals_on_fatal(restore_modes_on_fatal);
    bs.hooks_done = true;
  }
  host::line_set_hangup_probe(signal_hangup);
  machine_on_shutdown(close_lines);  // before the UARTs: runs after their detach
  if (opt.lines) {
    start_diagnostics_file();
    // Until the drop file has said which line is the caller's, a terminal on
    // standard error may be it (a BBS running its doors on a pty).
    host::diag_hold_until_line_bound(isatty(2));
    attach_lines();
    await_connections();
  }
  attach_speaker();
  notifier_set_program("TOLVANE_PAGE_NOTIFY", bs.set.page_notify);
  history_set_path(bs.set.history);
}

host::handle_fault boot_bind_caller_line(const caller_line& c) {
  const host::handle_fault f = bind_caller_line(c);
  // The caller's line is known: lines held for a terminal on standard error go
  // there now, unless it is the caller's.
  if (f == host::handle_fault::none) host::diag_line_bound();
  if (f == host::handle_fault::none && bs.booted && c.port >= 1 && c.port <= PORTS) {
    if (host::line_state* l = line_of_port(c.port - 1)) host::line_allow_probe(*l, c.may_probe);
  }
  return f;
}

bool boot_open_console(console_mode mode) {
  const host::settings& s = bs.set;
  bs.default_socket = false;
  if (s.console == host::console_choice::none) return true;
  char why[host::SETTINGS_PATH_MAX * 8];
  if (s.console == host::console_choice::socket) {
    if (!group_usable(s.console_group, why, sizeof why)) {
      host::diag_printf("%s", why);
      return false;
    }
    char err[host::SETTINGS_PATH_MAX * 3 + 400];
    const serve_result r = console_serve(s.console_path, s.console_group, err, sizeof err);
    if (r == serve_result::served) return true;
    // Someone else in the way of the lock never keeps the caller out.
    if (r == serve_result::unavailable) {
      host::diag_printf("TOLVANE_CONSOLE=unix:%s; no console socket this run", err);
      return true;
    }
    host::diag_printf("TOLVANE_CONSOLE=unix:%s", err);
    return false;
  }
  if (s.console == host::console_choice::path) {
    struct stat st;
    if (stat(s.console_path, &st) == 0 && S_ISCHR(st.st_mode) && any_line_on_tty(st.st_rdev)) {
      host::diag_printf("TOLVANE_CONSOLE=%s: that terminal is the caller's line; the sysop has no screen in this run",
                        s.console_path);
      return true;
    }
    if (console_open(mode, s.console_path)) {
      hold_diagnostics_for_console();
      return true;
    }
    host::diag_printf("TOLVANE_CONSOLE=%s: not a terminal (TOLVANE_CONSOLE takes a tty path, unix:PATH or none)",
                      s.console_path);
    return false;
  }
  // The controlling terminal, unless the caller sits on it (a BBS running the
  // door on the caller's pty): then the sysop has no screen of this run. /dev/tty
  // is a device of its own (5,0): the terminal behind it is the kernel's record.
  dev_t tty;
  if (!host::terminal_controlling_device(tty) || any_line_on_tty(tty)) {
    // Served once the node is known; a group it cannot use is told now.
    bs.default_socket = group_usable(s.console_group, why, sizeof why);
    if (!bs.default_socket) host::diag_printf("console socket: %s; no console socket this run", why);
    return true;
  }
  if (console_open(mode, nullptr)) hold_diagnostics_for_console();  // else the screen lives in memory
  return true;
}

void boot_serve_default_console(const char* node) {
  if (!bs.default_socket) return;
  bs.default_socket = false;
  char dir[host::SETTINGS_PATH_MAX];
  char why[host::SETTINGS_PATH_MAX * 8];
  why[0] = '\0';
  if (!runtime_dir_ready(bs.set.runtime_dir, bs.set.console_group, dir, sizeof dir, why, sizeof why)) {
    host::diag_printf("console socket: %s; no console socket this run", why);
    return;
  }
  char digits[8];
  int n = 0;
  for (const char* p = node ? node : ""; *p && n < 7; ++p) {
    if (*p >= '0' && *p <= '9') digits[n++] = *p;
  }
  digits[n] = '\0';
  char path[host::SETTINGS_PATH_MAX + 32];
  if (n > 0) {
    std::snprintf(path, sizeof path, "%s/node-%s.sock", dir, digits);
  } else {
    std::snprintf(path, sizeof path, "%s/node-%ld.sock", dir, static_cast<long>(getpid()));
  }
  char err[host::SETTINGS_PATH_MAX * 3 + 400];
  // A socket in the way never keeps a caller out: this run goes without one.
  if (console_serve(path, bs.set.console_group, err, sizeof err) != serve_result::served)
    host::diag_printf("console socket %s; no console socket this run", err);
}

void boot_shutdown() {
  if (!bs.booted) return;
  bs.booted = false;
  machine_shutdown();
  close_lines();
}

}  // namespace pc
