// The host side of a caller's line: a tty (raw mode at the BBS's speed, real
// modem lines), a socket or pipe pair passed in by the BBS, a TCP connection the
// door makes to a port the BBS serves, or stdio, with an
// optional telnet layer and the caller's character set, offered to the UART and
// FOSSIL models as a pc::wire. Whatever the line, a DEL from the caller reaches
// the devices as Backspace (08h): today's terminals send DEL for that key.
// Who calls: pc/boot.cpp opens one per bound port; the devices then use only the
// wire. What it must never do: block (outside a bounded wait at close), drop a
// byte it took while the peer is there, change the line's speed or character
// format, or close a descriptor the BBS passed in (a pipe end is let go only to
// hang up), or change the flags of an open file it shares with the BBS (the
// BBS's own next read would then fail with EAGAIN, even after a kill -9 of the
// door): a socket is read and written with MSG_DONTWAIT, a tty or pipe through a
// private non-blocking open file description of its own (/proc/self/fd/N). A
// line is taken over lazily: tty modes change only when a device first uses it
// (raises DTR or RTS, reads or writes), so a door in local mode leaves the BBS's
// line alone.
#pragma once
#include <poll.h>
#include <termios.h>

#include <cstddef>
#include <cstdint>

#include "pc/host/charset.h"
#include "pc/host/charset_probe.h"
#include "pc/host/settings.h"
#include "pc/host/telnet.h"
#include "pc/wire.h"

namespace pc::host {

// Output batch: what write takes before the host must take some.
constexpr int LINE_BATCH_SIZE = 4096;
// Longest wait at close for the batch to leave.
constexpr int LINE_CLOSE_WAIT_MS = 2000;
// Most bytes one read of a UTF-8 line takes from the host.
constexpr int LINE_READ_MAX = 256;
// TOLVANE_CHARSET=auto: the door's output waits (held here) until the caller's
// terminal has answered the probe or LINE_PROBE_WAIT_MS have passed since the line
// was taken over; a telnet line is probed once its client has answered the offers,
// or LINE_PROBE_NEGOTIATION_MS after the offer at the latest.
constexpr int LINE_PROBE_WAIT_MS = 1500;
constexpr int LINE_PROBE_NEGOTIATION_MS = 500;
constexpr int LINE_PROBE_HOLD = 1024;
// Bytes read and cooked for the device but not yet given to it.
constexpr int LINE_RX_QUEUE = 32;

// Where the charset probe of a line stands.
enum class line_probe : uint8_t {
  none,         // the charset is set (or auto was settled without a probe)
  negotiating,  // telnet: waiting for the client's answers
  asked,        // the probe is out; the door's output is held
  late,         // no answer in time (cp437): a late report is still taken out
};// Longest wait for a tcp: line's connection (machine time).
constexpr int LINE_CONNECT_WAIT_MS = 10000;

enum class line_end_type : uint8_t { pipe, socket, tty };  // pipe: pipes, files, anything else

struct line_end {
  int fd = -1;  // as passed in (or opened from a path)
  line_end_type type = line_end_type::pipe;
  int io = -1;          // reads, writes and polls: fd, or a private open of it
  bool guarded = false;  // no private open could be had: fd is used only when poll says so
  bool tio_saved = false;  // termios saved at take-over
  termios saved_tio{};
};

// One line; a plain record, private to line.cpp (boot and tests hold them).
struct line_state {
  line_end in, out;        // out.fd == in.fd for a socket or tty
  bool owned = false;      // opened here from a path: closed at the end
  bool telnet = false;
  charset_choice charset = charset_choice::cp437;
  bool open = false;       // line_open succeeded and close has not run
  bool engaged = false;    // taken over: non-blocking, raw
  bool hung_up = false;    // the peer is gone, or DTR fell: no more bytes
  bool released = false;   // our pipe ends were let go on a hang-up
  bool connecting = false;  // a tcp: line whose connection is under way: no peer yet
  int connect_error = 0;    // why a tcp: line has no connection (an errno), 0 when it has one
  bool modem_ioctl = false;  // TIOCMGET works (a real serial tty)
  bool hw_flow = false;      // CRTSCTS: the kernel drives RTS itself
  bool dtr = false, rts = false;  // as last driven by the device
  telnet_state tn;
  charset_tx tx_chars;
  charset_rx rx_chars;
  uint8_t rx_queue[LINE_RX_QUEUE];  // cooked bytes the last read had no room for
  int rx_queued = 0;
  bool probe_allowed = false;  // auto may ask: the drop file gives the caller ANSI
  line_probe probe = line_probe::none;
  uint64_t probe_start_ms = 0;  // when the line was taken over
  cpr_scan report;
  uint8_t hold[LINE_PROBE_HOLD];  // the door's bytes while the probe waits
  int held = 0;
  // A transmitter's burst may go straight into the batch: the line is up,
  // nothing is held or probed, and the door's bytes pass as they are (CP437,
  // outside a sequence). Worked out again as every other operation ends.
  bool burst_ok = false;
  int head = 0, tail = 0;  // batch[head, tail) waits for the host
  uint8_t batch[LINE_BATCH_SIZE];
};

// Opens the line of a setting (tty, fds or stdio); `var` names the variable for
// the error line. False with the message in err when it cannot be had.
bool line_open(line_state& l, const char* var, const line_setting& s, char* err, size_t err_size);

// A tcp: line connects without blocking: line_open starts the connection (a
// refused one fails at once) and the line has no peer until it is made. Its
// socket, for a wait on POLLOUT, while the connection is under way; else -1.
int line_connect_fd(const line_state& l);
// After the wait: whether the connection was made (false: no answer in time).
// A line whose connection failed is hung up: no carrier, and connect_error says why.
void line_connect_settle(line_state& l, bool answered);

// The wire of an open line; valid for as long as the record lives.
pc::wire line_wire(line_state& l);

// TOLVANE_CHARSET=auto: whether the line may probe the caller's terminal (the
// drop file gives the caller ANSI). Told before the line is first used; a line
// never told is cp437.
void line_allow_probe(line_state& l, bool allowed);

// The same as the wire's close: flush (bounded wait), restore modes, let go.
void line_close(line_state& l);

// Puts the tty modes and descriptor flags back at once, nothing else: for a fatal
// signal (async-signal-safe: tcsetattr and fcntl only). The line stays open.
void line_restore_modes(line_state& l);

// True when fd is the same file, pipe, socket or terminal as one of the line's ends.
bool line_uses(const line_state& l, int fd);

// Why a descriptor the BBS names for the caller's line cannot be it.
enum class handle_fault : uint8_t {
  none,
  not_open,
  standard_error,  // the door's own diagnostics go there
  not_inherited,   // close-on-exec: one the door opened itself, not one the BBS passed
  not_read_write,
  not_socket,
  not_stream,     // a datagram socket: no caller's session on it
  not_connected,  // a listening socket, or one whose peer is not there
  not_tty,
};
// The fault's text, as in "handle 7 is not a socket".
const char* handle_fault_text(handle_fault f);
// Checks without reading, writing or changing it that fd can be the caller's line:
// open for reading and writing, passed in (not close-on-exec), not standard error,
// and a connected stream socket (want socket) or a terminal (want tty).
handle_fault line_check_handle(int fd, line_end_type want);

// A check that SIGHUP was seen (the machine's pc::signal_hangup): while it says
// so, every line reports its peer gone. Null for none.
void line_set_hangup_probe(bool (*probe)());

}  // namespace pc::host
