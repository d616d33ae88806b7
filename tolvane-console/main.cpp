// tolvane-console: attaches the sysop's terminal to a door's console socket, or
// lists the doors serving one. The door sends its 80x25 screen as cells and this
// program draws them with the local console's renderer; the terminal's bytes go
// to the door, which decodes them as keys exactly as its local console does. A
// program the door runs shows here through its pty. Ctrl-] then q detaches;
// closing the terminal detaches too. Links pc_host only (nothing of the machine).
#include <errno.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <span>
#include <string>
#include <vector>

#include "pc/host/attach.h"
#include "pc/host/nodes.h"
#include "pc/host/render.h"
#include "pc/host/signals.h"
#include "pc/host/terminal.h"

namespace {

using namespace pc::host;

// As the local console: alternate screen, autowrap off.
constexpr const char* ENTER_FULL = "\x1b[?1049h\x1b[?7l";
// Undoes ENTER_FULL, and before that resets the colours and shows the cursor, which drawing may
// have left changed.
constexpr const char* LEAVE_FULL = "\x1b[0m\x1b[?25h\x1b[?7h\x1b[?1049l";
constexpr uint8_t DETACH_KEY = 0x1D;  // Ctrl-]

void usage(FILE* f) {
  std::fputs(
      "usage: tolvane-console [SOCKET|NODE] attach to a door's console (none: the ringing node)\n"
      "       tolvane-console --list [DIR]  list the nodes serving a console\n"
      "       tolvane-console --help | --version\n"
      "Detach with Ctrl-] then q.\n",
      f);
}

// The state of one attachment, shared by the loop in attach and by on_frame, which gets it as ctx.
// Setting done ends the loop; bye is kept until the terminal is restored and printed then.
struct client {
  int tty = -1;
  int sock = -1;
  termios saved{};
  bool full = false;  // the door's screen is drawn (not a program's output)
  render_state render{};
  // The last screen the door sent, kept so that a resize or a change of mode can be drawn again
  // without asking the door.
  uint16_t cells[RENDER_CELLS] = {};
  int cursor_row = 0, cursor_col = 0;
  bool have_screen = false;
  int rows = 0, cols = 0;
  // Kept here and not in on_keys, because Ctrl-] and the key after it may arrive in separate
  // reads.
  bool escape = false;  // Ctrl-] seen
  bool done = false;
  bool send_failed = false;  // the door closed its end: what it said last may still be there
  std::string bye;
  std::string out;  // to the terminal
};

void term_put(client& c, const char* s) { terminal_write_all(c.tty, s, std::strlen(s)); }

// Draws the stored screen. It does nothing while a program's output is showing or before the first
// screen has come, so callers need not check either.
void redraw(client& c) {
  if (!c.full || !c.have_screen) return;
  c.out.clear();
  render_frame(c.render, std::span<const uint16_t, RENDER_CELLS>(c.cells, RENDER_CELLS), c.cursor_row, c.cursor_col,
               c.rows, c.cols, c.out);
  if (!c.out.empty()) terminal_write_all(c.tty, c.out.data(), c.out.size());
}

// The order matters: the alternate screen no longer shows what was drawn before, so the renderer's
// memory is reset ahead of the redraw, and full must be set first or redraw returns at once.
void enter_full(client& c) {
  term_put(c, ENTER_FULL);
  render_reset(c.render);
  c.full = true;
  redraw(c);
}

// A second call writes nothing, so attach can call it at the end whatever mode the door left.
void leave_full(client& c) {
  if (c.full) term_put(c, LEAVE_FULL);
  c.full = false;
}

// Sends the whole string, going on after short sends and interrupts; false means the connection
// failed. MSG_NOSIGNAL makes a closed socket an error return, where SIGPIPE would end the program
// with the terminal still raw.
bool send_all(int fd, const std::string& s) {
  size_t at = 0;
  while (at < s.size()) {
    const ssize_t n = send(fd, s.data() + at, s.size() - at, MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    at += static_cast<size_t>(n);
  }
  return true;
}

// Reads the terminal's size and tells the door, rows then columns, high byte first: 300 columns go
// as 0x01 0x2C. An unknown size is sent as the renderer's own, while c.rows and c.cols keep what
// terminal_size reported, for redraw.
void send_size(client& c) {
  terminal_size(c.tty, c.rows, c.cols);
  const int r = c.rows > 0 ? c.rows : pc::host::RENDER_ROWS, k = c.cols > 0 ? c.cols : pc::host::RENDER_COLS;
  const uint8_t p[4] = {static_cast<uint8_t>(r >> 8), static_cast<uint8_t>(r), static_cast<uint8_t>(k >> 8),
                        static_cast<uint8_t>(k)};
  std::string f;
  attach_put(f, attach_type::size, p, sizeof p);
  if (!send_all(c.sock, f)) c.send_failed = c.done = true;
}

// Handles one frame from attach_feed. The screen and mode cases read p at fixed offsets without
// looking at n, so frames must arrive at full length: a screen is 2 + 2 * RENDER_CELLS bytes.
void on_frame(void* ctx, attach_type t, const uint8_t* p, size_t n) {
  client& c = *static_cast<client*>(ctx);
  switch (t) {
    case attach_type::screen:
      c.cursor_row = p[0];
      c.cursor_col = p[1];
      // Cells come low byte first, unlike the size frame: 0x41 0x07 becomes 0x0741. Cell 5 sits at
      // p[12] and p[13], after the two cursor bytes.
      for (int i = 0; i < RENDER_CELLS; ++i) c.cells[i] = static_cast<uint16_t>(p[2 + 2 * i] | p[3 + 2 * i] << 8);
      c.have_screen = true;
      redraw(c);
      break;
    case attach_type::bell: term_put(c, "\a"); break;
    case attach_type::program:
      // Raw output is dropped while the door's screen is drawn, since it would overwrite cells the
      // renderer believes are intact.
      if (!c.full) terminal_write_all(c.tty, reinterpret_cast<const char*>(p), n);
      break;
    case attach_type::mode:
      // 1 means a program is running; other values mean the door's screen. As attach has already
      // entered full mode, a first mode frame saying so changes nothing.
      if (p[0] == 1) {
        leave_full(c);
      } else if (!c.full) {
        enter_full(c);
      }
      break;
    case attach_type::bye:
      c.bye.assign(reinterpret_cast<const char*>(p), n);
      c.done = true;
      break;
    default: break;
  }
}

// The sysop's bytes: Ctrl-] q detaches, Ctrl-] Ctrl-] sends one Ctrl-].
void on_keys(client& c, const uint8_t* b, size_t n) {
  std::string keys;
  for (size_t i = 0; i < n; ++i) {
    // The key after Ctrl-] decides: q leaves, a second Ctrl-] sends one, and another key sends
    // both, so Ctrl-] x reaches the door as 0x1D 'x'.
    if (c.escape) {
      c.escape = false;
      if (b[i] == 'q' || b[i] == 'Q') {
        c.done = true;
        c.bye = "detached";
        // Keys typed before Ctrl-] q in the same read are still sent below; those after it are
        // dropped.
        break;
      }
      if (b[i] != DETACH_KEY) keys += static_cast<char>(DETACH_KEY);
      keys += static_cast<char>(b[i]);
      continue;
    }
    if (b[i] == DETACH_KEY) {
      c.escape = true;
      continue;
    }
    keys += static_cast<char>(b[i]);
  }
  std::string frames;
  // Splits the keys into frames of at most ATTACH_INPUT_MAX bytes, gathered in one string for a
  // single send. A lone Ctrl-] leaves keys empty, so nothing is sent.
  for (size_t at = 0; at < keys.size(); at += ATTACH_INPUT_MAX) {
    const size_t len = keys.size() - at < ATTACH_INPUT_MAX ? keys.size() - at : ATTACH_INPUT_MAX;
    attach_put(frames, attach_type::input, keys.data() + at, len);
  }
  if (!frames.empty() && !send_all(c.sock, frames)) c.send_failed = c.done = true;
}

// Runs one attachment and returns the exit status: 1 when it could not start, 0 however it ended
// after that. The door is connected first, so a wrong path is reported before the terminal is
// touched.
int attach(const char* path) {
  char err[256];
  const int sock = nodes_connect(path, err, sizeof err);
  if (sock < 0) {
    std::fprintf(stderr, "tolvane-console: %s\n", err);
    return 1;
  }
  client c;
  c.sock = sock;
  // Opened by name, so it works even when standard input or output is redirected.
  c.tty = terminal_open("/dev/tty");
  if (c.tty < 0) {
    std::fprintf(stderr, "tolvane-console: no terminal to attach (run it in a terminal)\n");
    return 1;
  }
  signals_install();
  if (!terminal_raw(c.tty, c.saved, false)) {
    std::fprintf(stderr, "tolvane-console: the terminal cannot be put in raw mode\n");
    return 1;
  }
  // The guard gets the saved settings and the leave sequence, so it can be armed only after
  // terminal_raw has filled c.saved.
  terminal_guard_arm(c.tty, c.saved, LEAVE_FULL);
  std::string hello;
  const uint8_t version = ATTACH_VERSION;
  attach_put(hello, attach_type::attach, &version, 1);
  attach_parser parser;
  attach_reset(parser, attach_side::client);
  // The attach frame with the version goes first, then the size. If either send fails, the later
  // steps and the loop are skipped, and the door's answer is read out below.
  if (!send_all(sock, hello)) c.send_failed = c.done = true;
  if (!c.done) send_size(c);
  if (!c.done) enter_full(c);

  bool door_gone = false;
  while (!c.done) {
    // No timeout: everything here is driven by the terminal, the door or a signal.
    pollfd fds[3] = {{c.tty, POLLIN, 0}, {sock, POLLIN, 0}, {signals_fd(), POLLIN, 0}};
    if (poll(fds, 3, -1) < 0) {
      if (errno == EINTR) continue;
      break;
    }
    if (fds[2].revents) {
      const unsigned bits = signals_take();
      // Leaves without setting bye, so nothing is printed after the terminal is restored.
      if (bits & (SIG_BIT_HUP | SIG_BIT_TERM | SIG_BIT_INT)) break;
      if (bits & SIG_BIT_WINCH) {
        // send_size must come first, as it refreshes the rows and columns redraw uses. The
        // renderer is reset because a terminal may move or cut its contents when resized.
        send_size(c);
        render_reset(c.render);
        redraw(c);
      }
    }
    if (fds[1].revents) {
      uint8_t buf[8192];
      const ssize_t n = recv(sock, buf, sizeof buf, 0);
      if (n < 0 && errno == EINTR) continue;
      // 0 is an orderly close by the door and a negative value an error; both count as the door
      // having gone.
      if (n <= 0) {
        door_gone = true;
        break;
      }
      if (!attach_feed(parser, buf, static_cast<size_t>(n), on_frame, &c)) {
        c.bye = "the door sent something this program does not understand";
        break;
      }
    }
    // Input is tested before hangup, so bytes that arrived just before the terminal closed are
    // still read.
    if (fds[0].revents & POLLIN) {
      uint8_t buf[1024];
      const ssize_t n = read(c.tty, buf, sizeof buf);
      if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
      if (n <= 0) break;  // the terminal has gone: detach
      on_keys(c, buf, static_cast<size_t>(n));
    } else if (fds[0].revents & (POLLHUP | POLLERR | POLLNVAL)) {
      break;
    }
  }
  if (c.send_failed && c.bye.empty()) {
    // A door that refuses says why before it closes; read it out.
    for (;;) {
      pollfd pf{sock, POLLIN, 0};
      // Waits at most a second for each piece; the loop also ends when the door closes or sends
      // something unreadable. A bye frame read here fills c.bye through on_frame.
      if (poll(&pf, 1, 1000) <= 0) break;
      uint8_t buf[4096];
      const ssize_t n = recv(sock, buf, sizeof buf, 0);
      if (n <= 0 || !attach_feed(parser, buf, static_cast<size_t>(n), on_frame, &c)) break;
    }
    door_gone = c.bye.empty();
  }
  // Leaves the alternate screen first and restores the settings before printing, so the message
  // lands on the normal screen with ordinary line ends. The guard is disarmed once its work is
  // being done here.
  leave_full(c);
  terminal_guard_disarm();
  terminal_restore(c.tty, c.saved);
  close(sock);
  if (!c.bye.empty()) {
    std::fprintf(stderr, "tolvane-console: %s\n", c.bye.c_str());
  } else if (door_gone) {
    std::fprintf(stderr, "tolvane-console: the door has ended\n");
  }
  return 0;
}

// Characters a UTF-8 text takes on the terminal (every glyph here is one cell).
size_t cells(const std::string& s) {
  size_t n = 0;
  // Counts the bytes that are not UTF-8 continuation bytes (10xxxxxx), so the two bytes C3 A9
  // count once.
  for (const char c : s) n += (static_cast<uint8_t>(c) & 0xC0) != 0x80;
  return n;
}

// How long the page has been ringing or rang, "-" when there was none: a negative time, or zero
// with no ringing and no reason. 45 gives "45s", 125 gives "2m05s", and an hour stays in minutes
// as "60m00s".
std::string rang_text(const node_status& n) {
  if (n.seconds < 0 || (!n.ringing && n.reason.empty() && n.seconds == 0)) return "-";
  char t[32];
  if (n.seconds < 60) std::snprintf(t, sizeof t, "%lds", n.seconds);
  else std::snprintf(t, sizeof t, "%ldm%02lds", n.seconds / 60, n.seconds % 60);
  return t;
}

// One row a node, the columns as wide as their longest entry. The door's texts
// (the drop file's caller name, the caller's summary) are shown as glyphs.
void print_list(const std::vector<node_status>& nodes) {
  // Must equal the number of entries in the heading and in each row below, as the loops index r[c]
  // up to it.
  constexpr int COLUMNS = 7;
  std::vector<std::vector<std::string>> rows = {{"NODE", "CALLER", "PAGE", "RANG", "REASON", "SUMMARY", "SOCKET"}};
  for (const node_status& n : nodes) {
    rows.push_back({n.node.empty() ? "-" : nodes_text(n.node), nodes_text(n.caller), n.ringing ? "ringing" : "-",
                    rang_text(n), n.reason.empty() ? "-" : nodes_text(n.reason),
                    n.summary.empty() ? "-" : nodes_text(n.summary), n.path});
  }
  size_t width[COLUMNS] = {};
  for (const auto& r : rows) {
    for (int c = 0; c < COLUMNS; ++c) width[c] = std::max(width[c], cells(r[c]));
  }
  for (const auto& r : rows) {
    std::string line;
    for (int c = 0; c < COLUMNS; ++c) {
      line += r[c];
      // Pads by cells, not bytes, so accented names keep the columns straight: one cell in a
      // column 7 wide gets 7 - 1 + 2 = 8 spaces. The last column gets none.
      if (c + 1 < COLUMNS) line.append(width[c] - cells(r[c]) + 2, ' ');
    }
    std::printf("%s\n", line.c_str());
  }
}

// Goes to standard error, so a list on standard output can be piped without these lines.
void print_skipped(const std::vector<std::string>& skipped) {
  for (const std::string& s : skipped) std::fprintf(stderr, "tolvane-console: %s\n", s.c_str());
}

// False for an empty string, which main therefore treats as a path.
bool all_digits(const char* s) { return *s && std::strspn(s, "0123456789") == std::strlen(s); }

// Node n of every directory searched: attached when there is one, else listed.
int attach_node(const char* number) {
  std::vector<std::string> skipped;
  const std::vector<node_status> nodes = nodes_list(&skipped);
  print_skipped(skipped);
  std::vector<node_status> found;
  for (const node_status& n : nodes) {
    std::string digits;
    // Only the digits of a node's text count, and they are compared as numbers, so "02" matches 2.
    // A node without digits never matches.
    for (const char c : n.node) {
      if (c >= '0' && c <= '9') digits += c;
    }
    if (!digits.empty() && std::strtoul(digits.c_str(), nullptr, 10) == std::strtoul(number, nullptr, 10))
      found.push_back(n);
  }
  if (found.size() == 1) return attach(found[0].path.c_str());
  if (found.empty()) {
    std::printf("No door is serving node %s.\n", number);
    return 1;
  }
  std::printf("Node %s is served in more than one directory; name its socket:\n", number);
  print_list(found);
  return 1;
}

}  // namespace

// Exit status 0 means done, 1 that nothing was attached or listed, 2 wrong usage. --help and
// --version ignore further arguments.
int main(int argc, char** argv) {
  if (argc > 1 && (!std::strcmp(argv[1], "--help") || !std::strcmp(argv[1], "-h"))) {
    usage(stdout);
    return 0;
  }
  if (argc > 1 && !std::strcmp(argv[1], "--version")) {
    std::puts("tolvane-console (tolvane) " TOLVANE_VERSION);
    return 0;
  }
  if (argc > 1 && !std::strcmp(argv[1], "--list")) {
    if (argc > 3) {
      usage(stderr);
      return 2;
    }
    std::vector<std::string> skipped;
    const std::vector<node_status> nodes = argc == 3 ? nodes_list_dir(argv[2], &skipped) : nodes_list(&skipped);
    print_skipped(skipped);
    if (nodes.empty()) {
      std::printf("No door is serving a console%s%s.\n", argc == 3 ? " in " : "", argc == 3 ? argv[2] : "");
      return 1;
    }
    print_list(nodes);
    return 0;
  }
  // Anything else starting with '-' is refused, so a socket path that does must be given as
  // ./-name.
  if (argc > 2 || (argc == 2 && argv[1][0] == '-')) {
    usage(stderr);
    return 2;
  }
  // All digits mean a node number, anything else a socket path; a socket file named 5 has to be
  // given as ./5.
  if (argc == 2) return all_digits(argv[1]) ? attach_node(argv[1]) : attach(argv[1]);
  std::vector<std::string> skipped;
  const std::vector<node_status> nodes = nodes_list(&skipped);
  print_skipped(skipped);
  // Points into nodes, which is const and lives until main returns, so the pointer stays valid for
  // attach.
  const node_status* ringing = nullptr;
  int count = 0;
  for (const node_status& n : nodes) {
    if (n.ringing) {
      ringing = &n;
      ++count;
    }
  }
  // Attaches only when the choice is clear. With none or several ringing, the nodes are listed and
  // the status is 1, so that the sysop can name one.
  if (count == 1) return attach(ringing->path.c_str());
  if (nodes.empty()) {
    std::printf("No door is serving a console.\n");
    return 1;
  }
  std::printf(count ? "More than one node is ringing; name one:\n" : "No page is ringing; name a node:\n");
  print_list(nodes);
  return 1;
}
