// The sysop console served on a Unix socket, for tolvane-console to attach from
// any terminal. Owns the listening socket (bound under PATH.lock, removed at the
// end), at most one connection still saying what it wants, the attached client,
// and the pty of a program the door runs while someone is attached. Who calls:
// boot (serve, stop), the console binding (suspend, resume, bell), exec (the
// child's terminal), the page (status), and the idle wait through this module's
// source. What it must never do: block on a client or the pty (every descriptor
// is non-blocking, and a client that does not read misses frames), let a client
// that is not the owner, root or the console group in, or run machine code from
// its hooks (they read bytes, push key words and queue frames only).
#include "pc/console_socket.h"

#include <errno.h>
#include <fcntl.h>
#include <grp.h>
#include <pty.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "pc/clock.h"
#include "pc/console.h"
#include "pc/host/attach.h"
#include "pc/host/diagnostics.h"
#include "pc/host/keys.h"
#include "pc/host/socket_trust.h"
#include "pc/idle.h"
#include "pc/keyboard.h"
#include "pc/machine.h"
#include "pc/video.h"

namespace pc {
namespace {

// Frames queued for a client beyond this wait until it reads: a screen is sent
// only when nothing is queued, a program's output only while there is room.
constexpr size_t OUT_ROOM = 16384;
constexpr size_t PTY_INPUT_MAX = 4096;
// A connection must say ATTACH or QUERY within this time, or it is dropped.
constexpr uint64_t HELLO_NS = 2'000'000'000;
constexpr int GROUPS_MAX = 64;
// Connections that have not said what they want yet; beyond these, new ones wait
// in the listen queue.
constexpr int PENDING_MAX = 4;
// A lock held by someone else is tried this often, this far apart, before the
// run goes on without a socket: the lock is held only for a check and a bind.
constexpr int LOCK_TRIES = 5;
constexpr unsigned LOCK_RETRY_MS = 100;

struct connection {
  int fd = -1;
  host::attach_parser parser{};
  int version = 0;  // of its ATTACH
  std::string out;
  size_t out_at = 0;
  uint64_t deadline = NO_DEADLINE;
};

struct serve_state {
  bool serving = false;
  char path[sizeof(sockaddr_un::sun_path)] = {};
  int listen_fd = -1;
  dev_t dev = 0;
  ino_t ino = 0;
  bool group_set = false;
  gid_t group = 0;
  int idle_id = -1;
  bool hooks_set = false;

  connection pending[PENDING_MAX];  // accepted, not yet attached or answered
  int pending_idle_id = -1;
  connection client;   // the attached sysop
  bool attached = false;
  host::key_decoder keys{};
  // The sysop's typed bytes the keyboard queue has no room for yet: a paste
  // longer than the queue waits here whole, and the client is not read while
  // this holds a frame's worth.
  std::string key_in;
  uint32_t sent_generation = 0;
  bool redraw = false;
  int rows = 25, cols = 80;  // the client's terminal

  bool suspended = false;  // a program runs
  int pty_master = -1, pty_slave = -1;
  char pty_name[64] = {};
  std::string pty_in;

  struct status_text {
    char name[STATUS_NAME_ROOM];
    char value[STATUS_VALUE_ROOM];
  };
  status_text status[STATUS_TEXTS] = {};
  int status_count = 0;
  bool ringing = false;  // "ringing" is "1"
  bool rang = false;  // a page has rung in this run: ring_start (and ring_end once it stopped) hold
  uint64_t ring_start = 0, ring_end = 0;
};
serve_state sv;

void close_conn(connection& c) {
  if (c.fd >= 0) close(c.fd);
  c.fd = -1;
  c.out.clear();
  c.out_at = 0;
  c.deadline = NO_DEADLINE;
}

// Sends what is queued, as far as the socket takes it now; false when the
// connection is gone.
bool flush_conn(connection& c) {
  while (c.out_at < c.out.size()) {
    const ssize_t n = send(c.fd, c.out.data() + c.out_at, c.out.size() - c.out_at, MSG_NOSIGNAL | MSG_DONTWAIT);
    if (n > 0) {
      c.out_at += static_cast<size_t>(n);
      machine_work();
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) break;
    return false;
  }
  if (c.out_at == c.out.size()) {
    c.out.clear();
    c.out_at = 0;
  }
  return true;
}

size_t queued(const connection& c) { return c.out.size() - c.out_at; }

void detach() {
  close_conn(sv.client);
  sv.attached = false;
  host::keys_reset(sv.keys);
  sv.key_in.clear();
}

void send_frame(host::attach_type t, const void* payload, size_t n) {
  if (!sv.attached) return;
  host::attach_put(sv.client.out, t, payload, n);
  if (!flush_conn(sv.client)) detach();
}

void send_screen() {
  const video_state& v = video();
  uint8_t frame[host::ATTACH_SCREEN_BYTES];
  frame[0] = static_cast<uint8_t>(v.cursor_row);
  frame[1] = static_cast<uint8_t>(v.cursor_col);
  const uint16_t* cells = &v.cells[0][0];
  static_assert(VIDEO_ROWS == host::RENDER_ROWS && VIDEO_COLS == host::RENDER_COLS);
  for (int i = 0; i < VIDEO_ROWS * VIDEO_COLS; ++i) {
    frame[2 + 2 * i] = static_cast<uint8_t>(cells[i] & 0xFF);
    frame[3 + 2 * i] = static_cast<uint8_t>(cells[i] >> 8);
  }
  sv.sent_generation = v.generation;
  sv.redraw = false;
  send_frame(host::attach_type::screen, frame, sizeof frame);
}

// The screen goes out only when the client has taken everything before it, so
// a client that reads slowly sees fewer frames, each of them whole.
void draw() {
  if (!sv.attached || sv.suspended || queued(sv.client) > 0) return;
  if (!sv.redraw && video().generation == sv.sent_generation) return;
  send_screen();
}

void set_pty_size() {
  if (sv.pty_master < 0) return;
  winsize ws{};
  ws.ws_row = static_cast<unsigned short>(sv.rows);
  ws.ws_col = static_cast<unsigned short>(sv.cols);
  ioctl(sv.pty_master, TIOCSWINSZ, &ws);
}

void push_key(void*, uint16_t k) { kbd_push(k); }

// As the terminal console reads: a typed byte gives at most two key words, an
// expiring prefix two, so bytes go in only while the queue has room for that.
constexpr int KEYS_PER_BYTE = 2;
constexpr int EXPIRE_ROOM = 2;
constexpr int FEED_ROOM = EXPIRE_ROOM + KEYS_PER_BYTE;

void feed_keys() {
  while (!sv.suspended && !sv.key_in.empty()) {
    const int room = kbd_room();
    if (room < FEED_ROOM) return;
    const size_t n = std::min(static_cast<size_t>((room - EXPIRE_ROOM) / KEYS_PER_BYTE), sv.key_in.size());
    host::keys_feed(sv.keys, reinterpret_cast<const uint8_t*>(sv.key_in.data()), n, clock_now_ns(), push_key, nullptr);
    sv.key_in.erase(0, n);
  }
}

void pty_write_pending() {
  while (sv.pty_master >= 0 && !sv.pty_in.empty()) {
    const ssize_t n = write(sv.pty_master, sv.pty_in.data(), sv.pty_in.size());
    if (n > 0) {
      sv.pty_in.erase(0, static_cast<size_t>(n));
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && errno != EAGAIN) sv.pty_in.clear();
    return;
  }
}

void send_status(connection& c, int version);

void on_client_frame(void*, host::attach_type t, const uint8_t* p, size_t n) {
  switch (t) {
    case host::attach_type::query:
      send_status(sv.client, n ? p[0] : sv.client.version);
      if (!flush_conn(sv.client)) detach();
      break;
    case host::attach_type::input:
      if (sv.suspended && sv.pty_master >= 0) {
        if (sv.pty_in.size() + n <= PTY_INPUT_MAX) sv.pty_in.append(reinterpret_cast<const char*>(p), n);
        pty_write_pending();
      } else if (!sv.suspended) {
        sv.key_in.append(reinterpret_cast<const char*>(p), n);
        feed_keys();
      }
      machine_work();
      break;
    case host::attach_type::size:
      sv.rows = p[0] << 8 | p[1];
      sv.cols = p[2] << 8 | p[3];
      set_pty_size();
      break;
    default: break;  // a second ATTACH changes nothing
  }
}

// In the layout the client asked for: an empty QUERY (or 1) gets version 1.
void send_status(connection& c, int version) {
  host::attach_status st;
  st.node = console_status_text("node");
  st.caller = console_status_text("caller");
  st.ringing = sv.ringing;
  st.reason = console_status_text("reason");
  st.summary = console_status_text("summary");
  const uint64_t until = sv.ringing ? machine_ns() : sv.ring_end;
  st.seconds = sv.rang && until > sv.ring_start ? static_cast<long>((until - sv.ring_start) / 1'000'000'000) : 0;
  host::attach_put_status(c.out, version, st);
}

void begin_program_mode() {
  const uint8_t mode = 1;
  send_frame(host::attach_type::mode, &mode, 1);
}

enum class hello { none, attach, answered, refused, bad };

// The first frame of a new connection: ATTACH takes over from whoever is
// attached (frames behind it in the same read are the new client's), QUERY is
// answered and closed, anything else drops the connection.
struct hello_ctx {
  hello h;
  connection* c;
};

void on_pending_frame(void* ctx, host::attach_type t, const uint8_t* p, size_t n) {
  hello_ctx& hc = *static_cast<hello_ctx*>(ctx);
  hello& h = hc.h;
  switch (h) {
    case hello::attach: on_client_frame(nullptr, t, p, n); return;
    case hello::answered:
    case hello::refused:
    case hello::bad: return;
    case hello::none: break;
  }
  if (t == host::attach_type::query) {
    send_status(*hc.c, n ? p[0] : 1);
    h = hello::answered;
  } else if (t == host::attach_type::attach && (p[0] < 1 || p[0] > host::ATTACH_VERSION)) {
    // A client this door cannot serve is told which version it would need.
    char why[64];
    const int len = std::snprintf(why, sizeof why, "this door speaks attach version %d", host::ATTACH_VERSION);
    host::attach_put(hc.c->out, host::attach_type::bye, why, static_cast<size_t>(len));
    h = hello::refused;
  } else if (t == host::attach_type::attach) {
    hc.c->version = p[0];
    h = hello::attach;
  } else {
    h = hello::bad;
  }
}

void take_over(connection& pending) {
  if (sv.attached) {
    static constexpr char why[] = "another tolvane-console attached";
    host::attach_put(sv.client.out, host::attach_type::bye, why, sizeof why - 1);
    flush_conn(sv.client);
    detach();
  }
  sv.client.fd = pending.fd;
  sv.client.parser = pending.parser;
  sv.client.version = pending.version;
  sv.client.out.clear();
  sv.client.out_at = 0;
  sv.client.deadline = NO_DEADLINE;
  pending.fd = -1;
  close_conn(pending);
  sv.attached = true;
  sv.redraw = true;
  if (sv.suspended) begin_program_mode();
}

bool peer_allowed(int fd) {
  ucred cred{};
  socklen_t len = sizeof cred;
  if (getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &len) != 0) return false;
  if (cred.uid == 0 || cred.uid == geteuid()) return true;
  if (!sv.group_set) return false;
  if (cred.gid == sv.group) return true;
  gid_t groups[GROUPS_MAX];
  socklen_t glen = sizeof groups;
  if (getsockopt(fd, SOL_SOCKET, SO_PEERGROUPS, groups, &glen) != 0) return false;
  for (size_t i = 0; i < glen / sizeof(gid_t); ++i) {
    if (groups[i] == sv.group) return true;
  }
  return false;
}

void accept_one() {
  const int fd = accept4(sv.listen_fd, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
  if (fd < 0) return;
  if (!peer_allowed(fd)) {
    ucred cred{};
    socklen_t len = sizeof cred;
    getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &len);
    host::diag_printf("console socket %s: attach by uid %u refused (not the owner, root or the console group)",
                      sv.path, static_cast<unsigned>(cred.uid));
    static constexpr char why[] = "not allowed to attach to this console";
    std::string bye;
    host::attach_put(bye, host::attach_type::bye, why, sizeof why - 1);
    (void)!send(fd, bye.data(), bye.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
    close(fd);
    return;
  }
  for (connection& c : sv.pending) {
    if (c.fd >= 0) continue;
    c.fd = fd;
    host::attach_reset(c.parser, host::attach_side::door);
    c.deadline = clock_now_ns() + HELLO_NS;
    return;
  }
  close(fd);  // not reached: the listener is not polled while every slot is taken
}

void read_client() {
  uint8_t buf[2048];
  for (int rounds = 0; rounds < 8 && sv.attached; ++rounds) {
    const ssize_t n = recv(sv.client.fd, buf, sizeof buf, MSG_DONTWAIT);
    if (n > 0) {
      if (!host::attach_feed(sv.client.parser, buf, static_cast<size_t>(n), on_client_frame, nullptr)) detach();
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return;
    detach();  // end of file or an error: the client has gone
    return;
  }
}

void read_pending(connection& c) {
  uint8_t buf[2048];
  for (;;) {
    const ssize_t n = recv(c.fd, buf, sizeof buf, MSG_DONTWAIT);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return;
    if (n <= 0) break;
    hello_ctx hc{hello::none, &c};
    const bool ok = host::attach_feed(c.parser, buf, static_cast<size_t>(n), on_pending_frame, &hc);
    if (ok && hc.h == hello::attach) {
      take_over(c);
      return;
    }
    if (hc.h == hello::answered || hc.h == hello::refused) flush_conn(c);  // it fits in the socket's buffer
    if (!ok || hc.h != hello::none) break;
  }
  close_conn(c);
}

void read_pty() {
  uint8_t buf[host::ATTACH_PAYLOAD_MAX];
  for (int rounds = 0; rounds < 4; ++rounds) {
    if (sv.attached && queued(sv.client) + sizeof buf > OUT_ROOM) return;  // it waits for the client
    const ssize_t n = read(sv.pty_master, buf, sizeof buf);
    if (n > 0) {
      machine_work();
      send_frame(host::attach_type::program, buf, static_cast<size_t>(n));  // dropped with nobody attached
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    return;  // EAGAIN, or EIO once nothing holds the slave open
  }
}

enum slot : int { SLOT_LISTEN, SLOT_CLIENT, SLOT_PTY };

bool pending_room() {
  for (const connection& c : sv.pending) {
    if (c.fd < 0) return true;
  }
  return false;
}

struct poll_map {
  int slot[4];
  int n;
};
poll_map pm;

int src_fds(void*, pollfd* out, int max) {
  pm.n = 0;
  auto add = [&](int fd, short events, int slot) {
    if (fd < 0 || pm.n >= max || pm.n >= 4) return;
    out[pm.n] = pollfd{fd, events, 0};
    pm.slot[pm.n++] = slot;
  };
  if (pending_room()) add(sv.listen_fd, POLLIN, SLOT_LISTEN);
  if (sv.attached) {
    const short in = sv.key_in.size() < host::ATTACH_PAYLOAD_MAX ? POLLIN : 0;
    add(sv.client.fd, static_cast<short>(in | (queued(sv.client) ? POLLOUT : 0)), SLOT_CLIENT);
  }
  if (sv.pty_master >= 0) {
    short ev = 0;
    if (!sv.attached || queued(sv.client) + host::ATTACH_PAYLOAD_MAX <= OUT_ROOM) ev |= POLLIN;
    if (!sv.pty_in.empty()) ev |= POLLOUT;
    if (ev) add(sv.pty_master, ev, SLOT_PTY);
  }
  return pm.n;
}

uint64_t src_deadline(void*) {
  uint64_t d = NO_DEADLINE;
  if (sv.attached && !sv.suspended) {
    if (!sv.key_in.empty() && kbd_room() >= FEED_ROOM) return clock_now_ns();  // the queue has room again
    const uint64_t k = host::keys_deadline(sv.keys);
    if (k != host::KEYS_NO_DEADLINE && k < d) d = k;
  }
  return d;
}

void src_ready(void*, const pollfd* fds, int n) {
  for (int i = 0; i < n && i < pm.n; ++i) {
    const short re = fds[i].revents;
    if (!re) continue;
    switch (pm.slot[i]) {
      case SLOT_LISTEN: accept_one(); break;
      case SLOT_CLIENT:
        if (!sv.attached) break;
        if (re & POLLOUT) {
          if (!flush_conn(sv.client)) {
            detach();
            break;
          }
        }
        if (re & (POLLIN | POLLHUP | POLLERR)) read_client();
        break;
      case SLOT_PTY:
        if (sv.pty_master < 0) break;
        if (re & POLLOUT) pty_write_pending();
        if (re & (POLLIN | POLLHUP)) read_pty();
        break;
    }
  }
  feed_keys();
  // A prefix still waiting for its bytes is not a lone key yet.
  if (sv.attached && !sv.suspended && sv.key_in.empty() && kbd_room() >= EXPIRE_ROOM)
    host::keys_expire(sv.keys, clock_now_ns(), push_key, nullptr);
  draw();
}

void src_flush(void*) { draw(); }

// The undecided connections: a source of their own, one descriptor each.
int pending_fds(void*, pollfd* out, int max) {
  int n = 0;
  for (const connection& c : sv.pending) {
    if (n < max) out[n++] = pollfd{c.fd, POLLIN, 0};  // -1 is ignored by poll
  }
  return n;
}

uint64_t pending_deadline(void*) {
  uint64_t d = NO_DEADLINE;
  for (const connection& c : sv.pending) {
    if (c.fd >= 0 && c.deadline < d) d = c.deadline;
  }
  return d;
}

void pending_ready(void*, const pollfd* fds, int n) {
  for (int i = 0; i < n && i < PENDING_MAX; ++i) {
    if (fds[i].revents && sv.pending[i].fd >= 0) read_pending(sv.pending[i]);
  }
  const uint64_t now = clock_now_ns();
  for (connection& c : sv.pending) {
    if (c.fd >= 0 && now >= c.deadline) close_conn(c);  // it never said what it wants
  }
}

void remove_socket() {
  struct stat st;
  // Only our own socket: another door may have bound the path since.
  if (lstat(sv.path, &st) == 0 && st.st_dev == sv.dev && st.st_ino == sv.ino) unlink(sv.path);
}

void on_shutdown() {
  sv.hooks_set = false;
  console_serve_stop();
}

void at_exit() { console_serve_stop(); }

bool same_file(const struct stat& a, const struct stat& b) { return a.st_dev == b.st_dev && a.st_ino == b.st_ino; }

// Holds PATH.lock for the check, unlink and bind, and removes it after. Never
// waits for long: whoever holds it (another door binding, or anyone who could
// open it) gets a few short tries, and a lock file that is not our own is not
// used at all.
struct path_lock {
  enum class state { held, cannot_open, not_ours, busy };
  state st = state::cannot_open;
  int fd = -1;
  int open_errno = 0;
  char name[sizeof(sockaddr_un::sun_path) + sizeof ".lock"] = {};

  explicit path_lock(const char* path) {
    if (std::snprintf(name, sizeof name, "%s.lock", path) >= static_cast<int>(sizeof name)) {
      open_errno = ENAMETOOLONG;
      return;
    }
    // The holder we waited for may have removed the file: then lock the new one.
    for (int round = 0; round < LOCK_TRIES; ++round) {
      fd = open(name, O_RDWR | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0600);
      if (fd < 0) {
        open_errno = errno;
        st = state::cannot_open;
        return;
      }
      struct stat held;
      if (fstat(fd, &held) != 0 || !S_ISREG(held.st_mode) || held.st_uid != geteuid()) {
        drop();
        st = state::not_ours;
        return;
      }
      if (!take()) {
        drop();
        st = state::busy;
        return;
      }
      struct stat now;
      if (lstat(name, &now) == 0 && same_file(now, held)) {
        st = state::held;
        return;
      }
      drop();
    }
    st = state::busy;
  }
  ~path_lock() {
    if (st != state::held) return;
    // Only the file we hold: another door may have made a new one since.
    struct stat held, now;
    if (fstat(fd, &held) == 0 && lstat(name, &now) == 0 && same_file(held, now)) unlink(name);
    drop();
  }
  path_lock(const path_lock&) = delete;
  path_lock& operator=(const path_lock&) = delete;

 private:
  bool take() {
    for (int i = 0; i < LOCK_TRIES; ++i) {
      if (i > 0) delay(LOCK_RETRY_MS);
      int r;
      while ((r = flock(fd, LOCK_EX | LOCK_NB)) != 0 && errno == EINTR) {
      }
      if (r == 0) return true;
      if (errno != EWOULDBLOCK) return false;
    }
    return false;
  }
  void drop() {
    if (fd >= 0) close(fd);
    fd = -1;
  }
};

serve_result fail(serve_result r, char* err, size_t size, const char* fmt, const char* path, const char* why) {
  if (err && size) std::snprintf(err, size, fmt, path, why);
  return r;
}

}  // namespace

serve_result console_serve(const char* path, const char* group, char* err, size_t err_size) {
  console_serve_stop();
  if (!path || !*path || std::strlen(path) >= sizeof sv.path)
    return fail(serve_result::refused, err, err_size, "%s: %s", path ? path : "", "path too long");
  gid_t gid = 0;
  const bool group_set = group && *group;
  if (group_set) {
    const struct group* g = getgrnam(group);
    if (!g) return fail(serve_result::refused, err, err_size, "%s: no group %s", path, group);
    gid = g->gr_gid;
  }
  // Only where nobody else can put a socket of their own, or swap ours.
  char dir[sizeof sv.path];
  host::trust_dir_of(path, dir, sizeof dir);
  struct stat dst;
  char why[sizeof sv.path + 160];
  const host::trust_result t = host::trust_dir(dir, true, dst, why, sizeof why);
  if (t == host::trust_result::missing)
    return fail(serve_result::refused, err, err_size, "%s: %s", path, "its directory does not exist");
  if (t != host::trust_result::trusted || !host::trust_dir_holds(dir, dst, geteuid(), why, sizeof why))
    return fail(serve_result::refused, err, err_size, "%s: %s", path, why);
  path_lock lock(path);
  switch (lock.st) {
    case path_lock::state::held: break;
    case path_lock::state::cannot_open:
      std::snprintf(why, sizeof why, "its lock file %s cannot be opened (%s)", lock.name, std::strerror(lock.open_errno));
      return fail(serve_result::refused, err, err_size, "%s: %s", path, why);
    case path_lock::state::not_ours:
      std::snprintf(why, sizeof why, "its lock file %s is not a file of this user's; it is not used", lock.name);
      return fail(serve_result::unavailable, err, err_size, "%s: %s", path, why);
    case path_lock::state::busy:
      std::snprintf(why, sizeof why, "its lock file %s is held by another program", lock.name);
      return fail(serve_result::unavailable, err, err_size, "%s: %s", path, why);
  }
  struct stat st;
  if (lstat(path, &st) == 0) {
    if (!S_ISSOCK(st.st_mode))
      return fail(serve_result::refused, err, err_size, "%s: %s", path,
                  S_ISLNK(st.st_mode) ? "is a symbolic link, not a socket" : "exists and is not a socket");
    if (st.st_uid != geteuid())
      return fail(serve_result::refused, err, err_size, "%s: %s", path, "belongs to another user");
    // Ours: live when someone still listens on it.
    // Non-blocking, so a door whose queue is full answers EAGAIN at once: live too.
    const int probe = socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    sockaddr_un a{};
    a.sun_family = AF_UNIX;
    std::memcpy(a.sun_path, path, std::strlen(path));
    const bool live =
        probe >= 0 && (connect(probe, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 || errno == EAGAIN);
    if (probe >= 0) close(probe);
    if (live) return fail(serve_result::busy, err, err_size, "%s: %s", path, "another door is serving it");
    unlink(path);  // stale: nobody listens
  } else if (errno != ENOENT) {
    return fail(serve_result::refused, err, err_size, "%s: %s", path, std::strerror(errno));
  }
  const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  if (fd < 0) return fail(serve_result::refused, err, err_size, "%s: %s", path, std::strerror(errno));
  sockaddr_un a{};
  a.sun_family = AF_UNIX;
  std::memcpy(a.sun_path, path, std::strlen(path));
  // The mode comes from the umask at bind: owner only, or owner and group.
  const mode_t old = umask(group_set ? 0117 : 0177);
  const int b = bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
  const int bind_errno = errno;
  umask(old);
  if (b != 0 || listen(fd, 4) != 0) {
    close(fd);
    return fail(serve_result::refused, err, err_size, "%s: %s", path, std::strerror(bind_errno));
  }
  if (lstat(path, &st) != 0 || (group_set && lchown(path, static_cast<uid_t>(-1), gid) != 0)) {
    const int e = errno;
    unlink(path);
    close(fd);
    return fail(serve_result::refused, err, err_size, "%s: %s", path, std::strerror(e));
  }
  std::snprintf(sv.path, sizeof sv.path, "%s", path);
  sv.listen_fd = fd;
  sv.dev = st.st_dev;
  sv.ino = st.st_ino;
  sv.group_set = group_set;
  sv.group = gid;
  sv.serving = true;
  sv.redraw = true;
  host::keys_reset(sv.keys);
  if (!sv.hooks_set) {
    sv.hooks_set = true;
    machine_on_shutdown(on_shutdown);
  }
  static bool atexit_set = false;
  if (!atexit_set) {
    atexit_set = true;
    std::atexit(at_exit);
  }
  sv.idle_id = idle_add(idle_source{src_fds, src_deadline, src_ready, src_flush, src_flush, nullptr, nullptr});
  sv.pending_idle_id = idle_add(idle_source{pending_fds, pending_deadline, pending_ready, nullptr, nullptr, nullptr, nullptr});
  return serve_result::served;
}

void console_serve_stop() {
  if (!sv.serving) return;
  if (sv.attached) {
    static constexpr char why[] = "the door has ended";
    host::attach_put(sv.client.out, host::attach_type::bye, why, sizeof why - 1);
    flush_conn(sv.client);
  }
  detach();
  for (connection& c : sv.pending) close_conn(c);
  if (sv.idle_id >= 0) idle_remove(sv.idle_id);
  if (sv.pending_idle_id >= 0) idle_remove(sv.pending_idle_id);
  sv.idle_id = sv.pending_idle_id = -1;
  remove_socket();
  close(sv.listen_fd);
  sv.listen_fd = -1;
  if (sv.pty_master >= 0) close(sv.pty_master);
  if (sv.pty_slave >= 0) close(sv.pty_slave);
  sv.pty_master = sv.pty_slave = -1;
  sv.suspended = false;
  sv.serving = false;
  sv.path[0] = '\0';
}

const char* console_program_tty() { return sv.pty_master >= 0 ? sv.pty_name : nullptr; }

const char* console_socket_path() { return sv.serving ? sv.path : nullptr; }

bool console_attached() { return sv.serving && sv.attached; }

bool console_set_status(const char* name, const char* value) {
  if (!name || !name[0] || std::strlen(name) >= STATUS_NAME_ROOM) return false;
  int i = 0;
  while (i < sv.status_count && std::strcmp(sv.status[i].name, name) != 0) ++i;
  if (i == sv.status_count) {
    if (i == STATUS_TEXTS) return false;
    std::snprintf(sv.status[i].name, STATUS_NAME_ROOM, "%s", name);
    ++sv.status_count;
  }
  std::snprintf(sv.status[i].value, STATUS_VALUE_ROOM, "%s", value ? value : "");
  if (std::strcmp(name, "ringing") != 0) return true;
  // The seconds rung: from the call that started the ringing to now, or to the
  // call that stopped it.
  const bool ringing = std::strcmp(sv.status[i].value, "1") == 0;
  if (ringing && !sv.ringing) {
    sv.rang = true;
    sv.ring_start = machine_ns();
  } else if (!ringing && sv.ringing) {
    sv.ring_end = machine_ns();
  }
  sv.ringing = ringing;
  return true;
}

const char* console_status_text(const char* name) {
  for (int i = 0; name && i < sv.status_count; ++i)
    if (std::strcmp(sv.status[i].name, name) == 0) return sv.status[i].value;
  return "";
}

namespace console_socket {

void suspend() {
  if (!sv.serving || sv.suspended) return;
  draw();
  sv.suspended = true;
  // A program gets a terminal only while a sysop is attached to work in it.
  if (!sv.attached) return;
  int master = -1, slave = -1;
  winsize ws{};
  ws.ws_row = static_cast<unsigned short>(sv.rows);
  ws.ws_col = static_cast<unsigned short>(sv.cols);
  if (openpty(&master, &slave, sv.pty_name, nullptr, &ws) != 0) return;
  fcntl(master, F_SETFL, fcntl(master, F_GETFL) | O_NONBLOCK);
  fcntl(master, F_SETFD, FD_CLOEXEC);
  fcntl(slave, F_SETFD, FD_CLOEXEC);
  sv.pty_master = master;
  sv.pty_slave = slave;
  sv.pty_in.clear();
  begin_program_mode();
}

void resume() {
  if (!sv.serving || !sv.suspended) return;
  if (sv.pty_master >= 0) {
    read_pty();  // the program's last words
    close(sv.pty_master);
  }
  if (sv.pty_slave >= 0) close(sv.pty_slave);
  sv.pty_master = sv.pty_slave = -1;
  sv.pty_in.clear();
  sv.suspended = false;
  host::keys_reset(sv.keys);
  const uint8_t mode = 0;
  send_frame(host::attach_type::mode, &mode, 1);
  sv.redraw = true;
  draw();
}

void bell() {
  if (sv.attached && queued(sv.client) < OUT_ROOM) send_frame(host::attach_type::bell, nullptr, 0);
}

}  // namespace console_socket

}  // namespace pc
