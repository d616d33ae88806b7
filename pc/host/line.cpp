// Host lines behind the serial devices. Reads and writes never block (and never
// through a flag of a file the BBS shares: see take_io); output
// gathers in a batch that flush hands to the host with non-blocking writes, so a
// burst of transmitter bytes costs one system call and a lone echo leaves at the
// next idle or tick. A hang-up (EOF, POLLHUP/POLLRDHUP, an error, SIGHUP, or DTR
// falling) is final for the run: DCD, DSR and CTS drop and the output goes nowhere.
// Input passes the telnet layer (its answers go into the batch), then the
// caller's character set, then DEL becomes Backspace; output passes the character
// set, then the telnet escaping, whole bytes at a time.
#include "pc/host/line.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <limits.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <initializer_list>

#include "pc/host/diagnostics.h"

namespace pc::host {
namespace {

bool (*hangup_probe)() = nullptr;

uint64_t mono_ms() {
  timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<uint64_t>(ts.tv_sec) * 1000u + static_cast<uint64_t>(ts.tv_nsec) / 1000000u;
}


line_state& of(void* ctx) { return *static_cast<line_state*>(ctx); }

bool same_end(const line_state& l) { return l.out.fd == l.in.fd; }

line_end_type classify(int fd) {
  struct stat st;
  if (fstat(fd, &st) == 0 && S_ISSOCK(st.st_mode)) return line_end_type::socket;
  if (isatty(fd)) return line_end_type::tty;
  return line_end_type::pipe;
}

// Raw input and output at the speed and character format the BBS set: only the
// input, output and local processing flags change; c_cflag is left as it is.
void make_raw(termios& t) {
  t.c_iflag &= ~static_cast<tcflag_t>(IGNBRK | BRKINT | PARMRK | ISTRIP | INLCR | IGNCR | ICRNL | IXON | IXOFF |
                                       IXANY | IUCLC | IMAXBEL);
  t.c_oflag &= ~static_cast<tcflag_t>(OPOST);
  t.c_lflag &= ~static_cast<tcflag_t>(ECHO | ECHOE | ECHOK | ECHONL | ICANON | ISIG | IEXTEN);
  t.c_cc[VMIN] = 1;
  t.c_cc[VTIME] = 0;
}

// The descriptor the line does its I/O on. O_NONBLOCK belongs to the open file
// description, which a passed descriptor shares with the BBS, so it is never set
// there: a socket needs none (MSG_DONTWAIT), one we opened ourselves has it, and
// a passed tty or pipe is opened again through /proc/self/fd, which makes a new
// description of the same tty or pipe that is ours alone. Where that cannot be
// had, the shared one is used as it is, only when poll says it is ready.
void take_io(line_end& e, bool owned) {
  e.io = e.fd;
  e.guarded = false;
  if (owned || e.type == line_end_type::socket) return;
  const int mode = fcntl(e.fd, F_GETFL) & O_ACCMODE;
  char proc[32];
  std::snprintf(proc, sizeof proc, "/proc/self/fd/%d", e.fd);
  const int own = open(proc, mode | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (own >= 0 && diag_same_file(own, e.fd)) {
    e.io = own;
    return;
  }
  if (own >= 0) close(own);
  e.guarded = true;
}

void take_end(line_end& e, bool owned) {
  take_io(e, owned);
  if (e.type == line_end_type::tty) e.tio_saved = tcgetattr(e.fd, &e.saved_tio) == 0;
  if (e.tio_saved) {
    termios t = e.saved_tio;
    make_raw(t);
    tcsetattr(e.fd, TCSANOW, &t);
  }
}

void drop_io(line_end& e) {
  if (e.io >= 0 && e.io != e.fd) close(e.io);
  e.io = e.fd;
}

void restore_end(line_end& e) {
  if (e.tio_saved) tcsetattr(e.fd, TCSANOW, &e.saved_tio);
  e.tio_saved = false;
}

// The peer is gone, or we let it go: nothing more is read, and what is batched
// or written from now on has nowhere to go.
void note_hangup(line_state& l) {
  l.hung_up = true;
  l.head = l.tail = 0;
}

// On a shared blocking descriptor: only what poll says can go without a wait.
// A pipe that polls writable takes PIPE_BUF bytes at once; a tty takes
// GUARDED_WRITE_MAX, below the room its poll promises.
constexpr size_t GUARDED_WRITE_MAX = 256;

bool ready_now(int fd, short ev) {
  pollfd p{fd, ev, 0};
  return poll(&p, 1, 0) > 0 && (p.revents & (ev | POLLHUP | POLLERR | POLLNVAL));
}

ssize_t would_block() {
  errno = EAGAIN;
  return -1;
}

ssize_t send_some(const line_state& l, const uint8_t* p, size_t n) {
  if (l.out.type == line_end_type::socket) return send(l.out.io, p, n, MSG_NOSIGNAL | MSG_DONTWAIT);
  if (l.out.guarded) {
    if (!ready_now(l.out.io, POLLOUT)) return would_block();
    const size_t most = l.out.type == line_end_type::tty ? GUARDED_WRITE_MAX : PIPE_BUF;
    if (n > most) n = most;
  }
  return write(l.out.io, p, n);
}

ssize_t recv_some(const line_state& l, uint8_t* p, size_t n) {
  if (l.in.type == line_end_type::socket) return recv(l.in.io, p, n, MSG_DONTWAIT);
  if (l.in.guarded && !ready_now(l.in.io, POLLIN)) return would_block();
  return read(l.in.io, p, n);
}

// The batch's bytes moved to its start, so all its room is at the end.
void compact(line_state& l) {
  if (l.head == 0) return;
  std::memmove(l.batch, l.batch + l.head, static_cast<size_t>(l.tail - l.head));
  l.tail -= l.head;
  l.head = 0;
}

void flush_batch(line_state& l) {
  while (l.engaged && !l.hung_up && l.head < l.tail) {
    const ssize_t k = send_some(l, l.batch + l.head, static_cast<size_t>(l.tail - l.head));
    if (k > 0) {
      l.head += static_cast<int>(k);
    } else if (k < 0 && errno == EINTR) {
      continue;
    } else if (k < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      break;
    } else {
      note_hangup(l);  // EPIPE, ECONNRESET, EIO: the reader is gone
    }
  }
  if (l.head == l.tail) l.head = l.tail = 0;
}

// ---- the charset probe (TOLVANE_CHARSET=auto) ----

bool probing(const line_state& l) { return l.probe == line_probe::negotiating || l.probe == line_probe::asked; }

charset_out out_form(const line_state& l) {
  if (l.charset == charset_choice::utf8) return charset_out::utf8;  // UTF-8 has no FFh: nothing to escape
  return l.telnet ? charset_out::cp437_telnet : charset_out::cp437;
}

// What burst_ok says, from the state it sums up. Every operation but the burst
// itself (which changes none of it) ends by working it out again.
class burst_refresh {
 public:
  explicit burst_refresh(line_state& l) : l_(l) {}
  ~burst_refresh() {
    l_.burst_ok = l_.engaged && !l_.hung_up && !l_.connecting && l_.held == 0 && !probing(l_) &&
                  out_form(l_) == charset_out::cp437 && l_.tx_chars.esc == CHARSET_TX_TEXT;
  }
  burst_refresh(const burst_refresh&) = delete;
  burst_refresh& operator=(const burst_refresh&) = delete;

 private:
  line_state& l_;
};

// The door's bytes held during the probe go into the batch, as far as they fit.
void release_hold(line_state& l) {
  if (l.held == 0 || probing(l)) return;
  compact(l);
  int taken = 0;
  l.tail += charset_encode(l.tx_chars, l.hold, l.held, l.batch + l.tail, LINE_BATCH_SIZE - l.tail, taken, out_form(l));
  std::memmove(l.hold, l.hold + taken, static_cast<size_t>(l.held - taken));
  l.held -= taken;
}

void queue_for_device(line_state& l, const uint8_t* p, int n) {
  for (int i = 0; i < n && l.rx_queued < LINE_RX_QUEUE; ++i) l.rx_queue[l.rx_queued++] = p[i] == 0x7F ? 0x08 : p[i];
}

void settle_charset(line_state& l, charset_choice c, line_probe next, const char* why) {
  l.charset = c;
  l.probe = next;
  diag_printf("TOLVANE_CHARSET=auto: %s; using %s", why, c == charset_choice::utf8 ? "utf8" : "cp437");
  if (next == line_probe::late) {
    // A report's beginning held back is the caller's, after all.
    uint8_t back[CPR_SCAN_EXTRA];
    int column = 0;
    queue_for_device(l, back, cpr_take(l.report, nullptr, 0, back, false, column));
  }
  release_hold(l);
  flush_batch(l);
}

void send_probe(line_state& l) {
  compact(l);
  if (LINE_BATCH_SIZE - l.tail >= static_cast<int>(sizeof CHARSET_PROBE)) {
    std::memcpy(l.batch + l.tail, CHARSET_PROBE, sizeof CHARSET_PROBE);
    l.tail += static_cast<int>(sizeof CHARSET_PROBE);
  }
  l.probe = line_probe::asked;
  flush_batch(l);
}

void start_probe(line_state& l) {
  l.probe_start_ms = mono_ms();
  if (!l.probe_allowed) {
    settle_charset(l, charset_choice::cp437, line_probe::none, "the drop file gives the caller no ANSI");
  } else if (l.telnet) {
    l.probe = line_probe::negotiating;  // a client still in line mode would hold the report back
  } else {
    send_probe(l);
  }
}

// The probe's time, looked at by every wire operation (the idle wait calls some
// of them at every tick at least).
void probe_step(line_state& l) {
  if (!probing(l) || l.hung_up) return;
  const uint64_t waited = mono_ms() - l.probe_start_ms;
  if (l.probe == line_probe::negotiating && (telnet_settled(l.tn) || waited >= LINE_PROBE_NEGOTIATION_MS))
    send_probe(l);
  if (l.probe == line_probe::asked && waited >= LINE_PROBE_WAIT_MS)
    settle_charset(l, charset_choice::cp437, line_probe::late, "the caller's terminal did not answer within 1.5 s");
}

// Revents of the input end. POLLIN with a hang-up means bytes are still there:
// read takes them and meets the EOF. A hang-up without POLLIN (none asked for,
// the device is holding the peer back, or none left) is the end now.
void note_in_revents(line_state& l, short ev) {
  if (ev & (POLLERR | POLLNVAL)) note_hangup(l);
  else if ((ev & (POLLHUP | POLLRDHUP)) && !(ev & POLLIN)) note_hangup(l);
}

void note_out_revents(line_state& l, short ev) {
  if (ev & (POLLERR | POLLHUP | POLLNVAL)) note_hangup(l);
}

// First use by a device: non-blocking descriptors, raw tty, and a look whether
// the peer left before the door came.
void engage(line_state& l) {
  if (l.engaged || !l.open) return;
  l.engaged = true;
  take_end(l.in, l.owned);
  if (same_end(l)) {
    l.out.io = l.in.io;
    l.out.guarded = l.in.guarded;
  } else {
    take_end(l.out, l.owned);
  }
  if (l.in.tio_saved) l.hw_flow = (l.in.saved_tio.c_cflag & CRTSCTS) != 0;
  // The offer goes first, ahead of anything the door writes.
  if (l.telnet) l.tail += telnet_start(l.tn, l.batch + l.tail, LINE_BATCH_SIZE - l.tail);
  if (l.charset == charset_choice::auto_detect) start_probe(l);
  // POLLIN too: bytes still there before an EOF are the caller's, not a hang-up.
  pollfd p[2] = {{l.in.io, static_cast<short>(POLLIN | (l.in.type == line_end_type::socket ? POLLRDHUP : 0)), 0},
                 {l.out.io, 0, 0}};
  const nfds_t n = same_end(l) ? 1 : 2;
  if (poll(p, n, 0) > 0) {
    note_in_revents(l, p[0].revents);
    if (n == 2) note_out_revents(l, p[1].revents);
  }
}

bool probe_says_hangup(line_state& l) {
  if (l.connecting) return true;  // no peer until the connection is made
  if (!l.hung_up && hangup_probe && hangup_probe()) note_hangup(l);
  return l.hung_up;
}

// Lets a pipe end go without freeing its number: /dev/null takes its place, so
// the peer sees EOF and no later open() can land on a descriptor the BBS knows.
// Our private open of it goes too, or the peer would never see the EOF.
void release_end(line_end& e) {
  drop_io(e);
  const int fd = e.fd;
  const int null_fd = open("/dev/null", O_RDWR | O_CLOEXEC);
  if (null_fd < 0) return;
  if (null_fd != fd) {
    dup3(null_fd, fd, fd > 2 ? O_CLOEXEC : 0);
    close(null_fd);
  }
}

// DTR fell: hang up as the line can. A tty with modem lines is handled by the
// caller (TIOCMBIC); here a socket is shut down, a pipe pair let go, and a pty
// (which has no modem lines) just stops.
void hang_up(line_state& l) {
  flush_batch(l);  // bytes the UART sent were on the wire before DTR fell
  if (l.in.type == line_end_type::socket) shutdown(l.in.fd, SHUT_RDWR);
  if (!same_end(l) && l.out.type == line_end_type::socket) shutdown(l.out.fd, SHUT_RDWR);
  if (!l.owned && l.in.type == line_end_type::pipe) {
    release_end(l.in);
    if (same_end(l)) l.out.io = l.in.io;
    l.released = true;
  }
  if (!l.owned && !same_end(l) && l.out.type == line_end_type::pipe) {
    release_end(l.out);
    l.released = true;
  }
  note_hangup(l);
}

bool modem_bits(int fd, int op, int bits) { return ioctl(fd, op, &bits) == 0; }

// Room in the batch for the answers to a read: a telnet line reads no more than
// it can answer, so an answer is never lost and a peer that floods us with
// requests while it reads nothing is held back, as TCP would hold us.
bool can_answer(const line_state& l) { return !l.telnet || LINE_BATCH_SIZE - (l.tail - l.head) > TELNET_REPLY_CARRY; }

int read_limit(line_state& l, int max) {
  if (!l.telnet) return max;
  if (!can_answer(l)) flush_batch(l);
  compact(l);
  const int room = LINE_BATCH_SIZE - l.tail - TELNET_REPLY_CARRY;
  return room < max ? room : max;
}

void del_to_backspace(uint8_t* p, int n) {
  for (int i = 0; i < n; ++i) {
    if (p[i] == 0x7F) p[i] = 0x08;
  }
}

// Received bytes in buf (k of them, buf holds max) through the telnet layer, the
// charset probe's report filter, the character set and the DEL rule; returns the
// data bytes for the device. What does not fit in max (a "?" of a sequence the
// last read left open, a report's beginning given back) waits in the queue.
int cook(line_state& l, uint8_t* buf, int k, int max) {
  if (l.telnet) {
    telnet_reply r{l.batch + l.tail, LINE_BATCH_SIZE - l.tail};
    k = telnet_decode(l.tn, buf, k, r);
    l.tail += r.len;
    if (r.len > 0) flush_batch(l);  // answers leave at once: the peer waits for them
    probe_step(l);                  // the answers may have settled the negotiation
  }
  if (k <= 0) return 0;
  uint8_t* data = buf;
  int m = k;
  uint8_t scanned[LINE_READ_MAX + CPR_SCAN_EXTRA];
  if (l.probe != line_probe::none) {
    int column = 0;
    m = cpr_take(l.report, buf, k, scanned, probing(l), column);
    data = scanned;
    if (column > 0 && l.probe == line_probe::asked) {
      const charset_choice c = charset_from_column(column);
      settle_charset(l, c, line_probe::none,
                     c == charset_choice::utf8 ? "the caller's terminal answered as UTF-8"
                                               : "the caller's terminal answered as CP437");
    } else if (column > 0) {
      l.probe = line_probe::none;  // the late report, taken out: nothing more to look for
    }
  }
  uint8_t decoded[LINE_READ_MAX + CPR_SCAN_EXTRA + CHARSET_DECODE_EXTRA];
  if (l.charset == charset_choice::utf8 && m > 0) {
    m = charset_decode(l.rx_chars, data, m, decoded);
    data = decoded;
  }
  del_to_backspace(data, m);
  const int given = m < max ? m : max;
  if (data != buf) std::memmove(buf, data, static_cast<size_t>(given));
  queue_for_device(l, data + given, m - given);
  return given;
}

// ---- wire operations ----

int op_read(void* ctx, uint8_t* buf, int max) {
  line_state& l = of(ctx);
  const burst_refresh after(l);
  engage(l);
  if (!l.engaged || max <= 0 || probe_says_hangup(l)) return 0;
  if (l.rx_queued > 0) {
    const int n = l.rx_queued < max ? l.rx_queued : max;
    std::memcpy(buf, l.rx_queue, static_cast<size_t>(n));
    std::memmove(l.rx_queue, l.rx_queue + n, static_cast<size_t>(l.rx_queued - n));
    l.rx_queued -= n;
    return n;
  }
  probe_step(l);
  for (;;) {
    int want = read_limit(l, max);
    if (want > LINE_READ_MAX) want = LINE_READ_MAX;
    if (want <= 0 || l.hung_up) return 0;
    const ssize_t k = recv_some(l, buf, static_cast<size_t>(want));
    if (k > 0) {
      const int data = cook(l, buf, static_cast<int>(k), max);
      if (data > 0) return data;
      continue;  // only commands, or a sequence still open: there may be more behind
    }
    if (k < 0 && errno == EINTR) continue;
    if (k < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return 0;
    note_hangup(l);  // EOF, or an error such as EIO from a pty whose master closed
    return 0;
  }
}

// The writes that are not the common case: the first one (which takes the line
// over), the probe's hold, a full batch, the held bytes' release, and a batch
// whose room at its end may be short (its bytes move to the start first).
[[gnu::noinline]] int write_slow(line_state& l, const uint8_t* buf, int n) {
  const burst_refresh after(l);
  if (!l.engaged) engage(l);
  if (n <= 0) return 0;
  if (!l.engaged || probe_says_hangup(l)) return n;  // no peer: the bits go nowhere
  if (probing(l)) probe_step(l);
  if (probing(l)) {
    // Held as they are: which form they take is not known before the answer.
    const int take = n < LINE_PROBE_HOLD - l.held ? n : LINE_PROBE_HOLD - l.held;
    std::memcpy(l.hold + l.held, buf, static_cast<size_t>(take));
    l.held += take;
    return take;
  }
  if (l.tail == LINE_BATCH_SIZE || l.held > 0) flush_batch(l);
  if (l.hung_up) return n;
  if (l.held > 0) release_hold(l);
  if (l.held > 0) return 0;  // what was held goes first
  compact(l);
  const int room = LINE_BATCH_SIZE - l.tail;
  int taken = 0;
  l.tail += charset_encode(l.tx_chars, buf, n, l.batch + l.tail, room, taken, out_form(l));
  return taken;
}

// The transmitter writes a few bytes at every step. While nothing is held and
// their forms fit well inside the room at the batch's end, they go there as they
// are: the batch is compacted only when that room may be short, so its end is
// reached (and the full batch flushed) exactly as if it were compacted at every
// write.
bool batch_has_room_at_end(const line_state& l, int n) {
  return n > 0 && n < (LINE_BATCH_SIZE - l.tail) / CHARSET_FORM_MAX;
}

[[gnu::noinline]] int write_at_end(line_state& l, const uint8_t* buf, int n) {
  const burst_refresh after(l);
  if (probe_says_hangup(l)) return n;  // no peer: the bits go nowhere
  int taken = 0;
  l.tail += charset_encode(l.tx_chars, buf, n, l.batch + l.tail, LINE_BATCH_SIZE - l.tail, taken, out_form(l));
  return taken;
}

int op_write(void* ctx, const uint8_t* buf, int n) {
  line_state& l = of(ctx);
  // The transmitter's burst (at most a FIFO's 16 bytes) into a batch with room
  // for it many times over at its end.
  if (l.burst_ok && n > 0 && n <= 16 && l.tail < LINE_BATCH_SIZE - 16 * CHARSET_FORM_MAX) [[likely]] {
    // It lands past the batch's end and counts only once the peer is known to
    // be there: a hang-up leaves it uncounted.
    if (n >= 8 ? charset_copy_plain(buf, n, l.batch + l.tail) : charset_copy_short(buf, n, l.batch + l.tail))
        [[likely]] {
      if (hangup_probe && hangup_probe()) {
        note_hangup(l);
        l.burst_ok = false;
        return n;  // no peer: the bits go nowhere
      }
      l.tail += n;
      return n;
    }
  }
  if (!l.engaged || l.held != 0 || probing(l) || !batch_has_room_at_end(l, n)) [[unlikely]]
    return write_slow(l, buf, n);
  return write_at_end(l, buf, n);
}

void op_flush(void* ctx) {
  line_state& l = of(ctx);
  const burst_refresh after(l);
  probe_step(l);
  flush_batch(l);
  if (l.held > 0 && !probing(l) && !l.hung_up) {
    release_hold(l);
    flush_batch(l);
  }
}

int op_pending(void* ctx) {
  const line_state& l = of(ctx);
  return l.hung_up ? 0 : l.tail - l.head + l.held;
}

uint8_t op_modem(void* ctx) {
  line_state& l = of(ctx);
  const burst_refresh after(l);
  if (!l.open || probe_says_hangup(l)) return 0;
  if (l.modem_ioctl) {
    int m = 0;
    if (ioctl(l.in.fd, TIOCMGET, &m) == 0) {
      uint8_t v = 0;
      if (m & TIOCM_CTS) v |= WIRE_CTS;
      if (m & TIOCM_DSR) v |= WIRE_DSR;
      if (m & TIOCM_RNG) v |= WIRE_RI;
      if (m & TIOCM_CAR) v |= WIRE_DCD;
      return v;
    }
    if (errno == EIO) {  // the tty was hung up under us
      note_hangup(l);
      return 0;
    }
    if (errno != EINTR && errno != EAGAIN) l.modem_ioctl = false;  // no modem lines after all
  }
  return WIRE_DCD | WIRE_DSR | WIRE_CTS;
}

void op_control(void* ctx, bool dtr, bool rts) {
  line_state& l = of(ctx);
  const burst_refresh after(l);
  if (!l.open) return;
  if (dtr || rts) engage(l);
  const bool dtr_fell = l.dtr && !dtr;
  const bool dtr_changed = l.dtr != dtr;
  const bool rts_changed = l.rts != rts;
  l.dtr = dtr;
  l.rts = rts;
  if (l.hung_up) return;
  if (l.modem_ioctl) {
    bool ok = true;
    if (dtr_changed) ok = modem_bits(l.in.fd, dtr ? TIOCMBIS : TIOCMBIC, TIOCM_DTR);
    // With CRTSCTS the kernel raises and lowers RTS by its own buffer; since we
    // stop reading when the device lowers RTS, that buffer fills and RTS drops.
    if (ok && rts_changed && !l.hw_flow) ok = modem_bits(l.in.fd, rts ? TIOCMBIS : TIOCMBIC, TIOCM_RTS);
    if (ok) return;
    l.modem_ioctl = false;
  }
  if (dtr_fell) hang_up(l);
}

int op_fds(void* ctx, pollfd* out, int max, bool want_read) {
  line_state& l = of(ctx);
  const burst_refresh after(l);
  if (!l.engaged || l.hung_up || max < 1) return 0;
  probe_step(l);
  const bool pending = l.tail > l.head || (l.held > 0 && !probing(l));
  // Hang-up events come whatever is asked; a socket's half-close needs POLLRDHUP.
  if (!can_answer(l)) want_read = false;  // the batch must leave first (POLLOUT)
  short ev = static_cast<short>((want_read ? POLLIN : 0) | (l.in.type == line_end_type::socket ? POLLRDHUP : 0));
  if (same_end(l) && pending) ev = static_cast<short>(ev | POLLOUT);
  out[0] = pollfd{l.in.io, ev, 0};
  if (same_end(l) || max < 2) return 1;
  short oev = static_cast<short>(pending ? POLLOUT : 0);
  if (l.out.type == line_end_type::socket) oev = static_cast<short>(oev | POLLRDHUP);
  out[1] = pollfd{l.out.io, oev, 0};
  return 2;
}

void op_ready(void* ctx, const pollfd* fds, int n) {
  line_state& l = of(ctx);
  const burst_refresh after(l);
  if (!l.engaged || l.hung_up) return;
  bool writable = false;
  for (int i = 0; i < n; ++i) {
    const pollfd& p = fds[i];
    if (p.revents == 0) continue;
    if (i == 0 && p.fd == l.in.io) {
      // What poll says about POLLIN is only meaningful when it was asked for.
      short ev = p.revents;
      if (!(p.events & POLLIN)) ev = static_cast<short>(ev & ~POLLIN);
      note_in_revents(l, ev);
    } else if (p.fd == l.out.io) {
      note_out_revents(l, p.revents);
    }
    if (p.revents & POLLOUT) writable = true;
  }
  if (writable) flush_batch(l);
}

void op_close(void* ctx) { line_close(of(ctx)); }

constexpr wire_ops LINE_OPS = {op_read, op_write, op_flush, op_pending, op_modem,
                               op_control, op_fds, op_ready, op_close};

// The batch at close: a short bounded wait for the host to take it.
void drain_at_close(line_state& l) {
  const uint64_t end = mono_ms() + LINE_CLOSE_WAIT_MS;
  if (probing(l)) {
    l.probe = line_probe::none;  // the run ends before any answer: the bytes as they are
    l.charset = charset_choice::cp437;
  }
  for (;;) {
    release_hold(l);
    flush_batch(l);
    if (l.hung_up || (l.head == l.tail && l.held == 0)) return;
    const uint64_t now = mono_ms();
    if (now >= end) return;
    pollfd p{l.out.io, POLLOUT, 0};
    const int rc = poll(&p, 1, static_cast<int>(end - now));
    if (rc == 0) return;
    if (rc > 0 && (p.revents & (POLLERR | POLLHUP | POLLNVAL))) return;
  }
}

bool fail(char* err, size_t size, const char* var, const char* value, const char* problem) {
  if (err && size) std::snprintf(err, size, "%s=%s: %s (%s takes %s)", var, value, problem, var, SETTINGS_LINE_VALUES);
  return false;
}

// Starts the connection of a tcp: line; false with errno when it failed at once.
bool start_connect(line_state& l, const line_setting& s) {
  sockaddr_storage a{};
  socklen_t al = 0;
  if (s.ipv6) {
    auto* a6 = reinterpret_cast<sockaddr_in6*>(&a);
    a6->sin6_family = AF_INET6;
    a6->sin6_port = htons(s.tcp_port);
    if (inet_pton(AF_INET6, s.host, &a6->sin6_addr) != 1) return errno = EINVAL, false;
    al = sizeof *a6;
  } else {
    auto* a4 = reinterpret_cast<sockaddr_in*>(&a);
    a4->sin_family = AF_INET;
    a4->sin_port = htons(s.tcp_port);
    if (inet_pton(AF_INET, s.host, &a4->sin_addr) != 1) return errno = EINVAL, false;
    al = sizeof *a4;
  }
  const int fd = socket(a.ss_family, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  if (fd < 0) return false;
  l.in.fd = l.out.fd = fd;
  l.owned = true;
  int rc;
  do rc = connect(fd, reinterpret_cast<sockaddr*>(&a), al);
  while (rc < 0 && errno == EINTR);
  if (rc == 0) return true;
  if (errno == EINPROGRESS) {
    l.connecting = true;
    return true;
  }
  return false;
}

void mark_cloexec(int fd) {
  if (fd > 2) fcntl(fd, F_SETFD, fcntl(fd, F_GETFD) | FD_CLOEXEC);
}

}  // namespace

bool line_open(line_state& l, const char* var, const line_setting& s, char* err, size_t err_size) {
  l = line_state{};
  const burst_refresh after(l);
  signal(SIGPIPE, SIG_IGN);  // a peer that leaves must not end the door through a write
  switch (s.kind) {
    case line_kind::tty: {
      const int fd = open(s.path, O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
      if (fd < 0) {
        char problem[96];
        std::snprintf(problem, sizeof problem, "cannot be opened (%s)", std::strerror(errno));
        return fail(err, err_size, var, s.path, problem);
      }
      if (!isatty(fd)) {
        close(fd);
        return fail(err, err_size, var, s.path, "not a terminal");
      }
      l.in.fd = l.out.fd = fd;
      l.owned = true;
      break;
    }
    case line_kind::tcp:
      // A connection that cannot be had is no carrier, as a modem that does not
      // answer would be, not a bad setting.
      if (!start_connect(l, s)) {
        l.connect_error = errno;
        note_hangup(l);
      }
      if (l.in.fd < 0) {  // not even a socket: nothing to close later
        l.telnet = s.telnet;
        l.open = true;
        return true;
      }
      break;
    case line_kind::fds:
    case line_kind::stdio:
      for (const int fd : {s.in_fd, s.out_fd}) {
        if (fd < 0 || fcntl(fd, F_GETFD) < 0) {
          char problem[64], value[32];
          std::snprintf(problem, sizeof problem, "descriptor %d is not open", fd);
          if (s.kind == line_kind::stdio) std::snprintf(value, sizeof value, "stdio");
          else std::snprintf(value, sizeof value, "fd:%d,%d", s.in_fd, s.out_fd);
          return fail(err, err_size, var, value, problem);
        }
      }
      l.in.fd = s.in_fd;
      l.out.fd = s.out_fd;
      mark_cloexec(l.in.fd);
      mark_cloexec(l.out.fd);
      break;
    default:
      return fail(err, err_size, var, "", "no line to open");
  }
  l.in.type = classify(l.in.fd);
  l.out.type = same_end(l) ? l.in.type : classify(l.out.fd);
  int m = 0;
  l.modem_ioctl = l.in.type == line_end_type::tty && ioctl(l.in.fd, TIOCMGET, &m) == 0;
  l.telnet = s.telnet;
  l.charset = s.charset;
  l.open = true;
  return true;
}

int line_connect_fd(const line_state& l) { return l.open && l.connecting ? l.in.fd : -1; }

void line_connect_settle(line_state& l, bool answered) {
  const burst_refresh after(l);
  if (!l.connecting) return;
  l.connecting = false;
  int err = ETIMEDOUT;
  socklen_t el = sizeof err;
  if (answered && getsockopt(l.in.fd, SOL_SOCKET, SO_ERROR, &err, &el) != 0) err = errno;
  if (err == 0) return;
  l.connect_error = err;
  note_hangup(l);
}

pc::wire line_wire(line_state& l) { return pc::wire{&LINE_OPS, &l, l.in.type != line_end_type::tty}; }

void line_close(line_state& l) {
  const burst_refresh after(l);
  if (!l.open) return;
  if (l.engaged) {
    drain_at_close(l);
    if (!same_end(l)) {
      restore_end(l.out);
      drop_io(l.out);
    }
    restore_end(l.in);
    drop_io(l.in);
    l.out.io = l.out.fd;
  }
  if (l.owned) close(l.in.fd);
  l.open = false;
  l.engaged = false;
  l.head = l.tail = 0;
}

void line_restore_modes(line_state& l) {
  if (!l.open || !l.engaged) return;
  for (line_end* e : {&l.out, &l.in}) {
    if (e->tio_saved) tcsetattr(e->fd, TCSANOW, &e->saved_tio);
  }
}

bool line_uses(const line_state& l, int fd) {
  if (!l.open) return false;
  // The same file, or the same terminal however it was opened (/dev/tty included).
  for (const int e : {l.in.fd, l.out.fd})
    if (diag_same_file(e, fd)) return true;
  return false;
}

const char* handle_fault_text(handle_fault f) {
  switch (f) {
    case handle_fault::none: return "can be the caller's line";
    case handle_fault::not_open: return "is not open";
    case handle_fault::standard_error: return "is the door's standard error";
    case handle_fault::not_inherited: return "is not one the BBS passed (close-on-exec)";
    case handle_fault::not_read_write: return "is not open for reading and writing";
    case handle_fault::not_socket: return "is not a socket";
    case handle_fault::not_stream: return "is not a stream socket";
    case handle_fault::not_connected: return "is not a connected socket";
    case handle_fault::not_tty: return "is not a terminal";
  }
  return "is not usable";
}

handle_fault line_check_handle(int fd, line_end_type want) {
  const int fd_flags = fd < 0 ? -1 : fcntl(fd, F_GETFD);
  if (fd_flags < 0) return handle_fault::not_open;
  if (fd == STDERR_FILENO) return handle_fault::standard_error;
  if (fd_flags & FD_CLOEXEC) return handle_fault::not_inherited;
  const line_end_type type = classify(fd);
  if (want == line_end_type::socket && type != line_end_type::socket) return handle_fault::not_socket;
  if (want == line_end_type::tty && type != line_end_type::tty) return handle_fault::not_tty;
  if ((fcntl(fd, F_GETFL) & O_ACCMODE) != O_RDWR) return handle_fault::not_read_write;
  if (want == line_end_type::socket) {
    int sock_type = 0;
    socklen_t len = sizeof sock_type;
    if (getsockopt(fd, SOL_SOCKET, SO_TYPE, &sock_type, &len) != 0 || sock_type != SOCK_STREAM)
      return handle_fault::not_stream;
    sockaddr_storage peer{};
    socklen_t peer_len = sizeof peer;
    if (getpeername(fd, reinterpret_cast<sockaddr*>(&peer), &peer_len) != 0) return handle_fault::not_connected;
  }
  return handle_fault::none;
}

void line_set_hangup_probe(bool (*probe)()) { hangup_probe = probe; }

void line_allow_probe(line_state& l, bool allowed) {
  const burst_refresh after(l);
  l.probe_allowed = allowed;
}

}  // namespace pc::host
