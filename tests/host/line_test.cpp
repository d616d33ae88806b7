// Host lines as the devices see them through pc::wire: a passed socket, a pipe
// pair and a pseudo-terminal as a tty line. The peer is the other end, driven
// here with plain system calls; poll(2) only ever with a zero timeout.
#include "pc/host/line.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>

using namespace pc::host;
using namespace std::string_literals;

namespace {

constexpr uint8_t CONNECTED = pc::WIRE_DCD | pc::WIRE_DSR | pc::WIRE_CTS;

// One round of the idle wait without waiting: what the line asks for, polled now.
void settle(const pc::wire& w, bool want_read) {
  pollfd p[4];
  const int n = w.ops->fds(w.ctx, p, 4, want_read);
  if (n > 0 && poll(p, static_cast<nfds_t>(n), 0) <= 0) {
    for (int i = 0; i < n; ++i) p[i].revents = 0;
  }
  w.ops->ready(w.ctx, p, n);
}

int put(const pc::wire& w, const std::string& s) {
  return w.ops->write(w.ctx, reinterpret_cast<const uint8_t*>(s.data()), static_cast<int>(s.size()));
}

std::string get(const pc::wire& w) {
  uint8_t buf[256];
  const int n = w.ops->read(w.ctx, buf, sizeof buf);
  return std::string(reinterpret_cast<char*>(buf), static_cast<size_t>(n > 0 ? n : 0));
}

std::string drain(int fd) {
  std::string all;
  char buf[65536];
  for (;;) {
    const ssize_t n = recv(fd, buf, sizeof buf, MSG_DONTWAIT);
    if (n <= 0) return all;
    all.append(buf, static_cast<size_t>(n));
  }
}

class SocketLine : public testing::Test {
 protected:
  void SetUp() override {
    int sv[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, sv), 0);
    mine_ = sv[0];
    peer_ = sv[1];
    open_line(false);
  }
  void TearDown() override {
    line_close(line_);
    line_set_hangup_probe(nullptr);
    close(mine_);
    if (peer_ >= 0) close(peer_);
  }
  void open_line(bool telnet, charset_choice charset = charset_choice::cp437) {
    line_setting s;
    s.kind = line_kind::fds;
    s.in_fd = s.out_fd = mine_;
    s.telnet = telnet;
    s.charset = charset;
    char err[SETTINGS_ERROR_MAX];
    ASSERT_TRUE(line_open(line_, "TOLVANE_COM1", s, err, sizeof err)) << err;
    w_ = line_wire(line_);
  }
  void peer_says(const std::string& s) { ASSERT_EQ(send(peer_, s.data(), s.size(), 0), ssize_t(s.size())); }

  int mine_ = -1, peer_ = -1;
  line_state line_;
  pc::wire w_;
};

TEST_F(SocketLine, BytesBothWaysWithOutputBatched) {
  EXPECT_EQ(get(w_), "");  // nothing yet: no wait, no hang-up
  EXPECT_EQ(put(w_, "hello"), 5);
  EXPECT_EQ(w_.ops->pending(w_.ctx), 5);
  EXPECT_EQ(drain(peer_), "");  // batched, not yet handed over
  w_.ops->flush(w_.ctx);
  EXPECT_EQ(w_.ops->pending(w_.ctx), 0);
  EXPECT_EQ(drain(peer_), "hello");
  peer_says("abc");
  EXPECT_EQ(get(w_), "abc");
  EXPECT_EQ(w_.ops->modem(w_.ctx), CONNECTED);
}

TEST_F(SocketLine, BatchIsBoundedAndAWaitForRoomIsAsked) {
  const std::string big(LINE_BATCH_SIZE + 1000, 'x');
  EXPECT_EQ(put(w_, big), LINE_BATCH_SIZE);
  pollfd p[2];
  ASSERT_EQ(w_.ops->fds(w_.ctx, p, 2, false), 1);
  EXPECT_TRUE(p[0].events & POLLOUT);    // output pending: wake when it can leave
  EXPECT_FALSE(p[0].events & POLLIN);    // the device does not want input
  EXPECT_TRUE(p[0].events & POLLRDHUP);  // but a hang-up must still be seen
  EXPECT_EQ(put(w_, big.substr(LINE_BATCH_SIZE)), 1000);  // a full batch is handed over first
}

TEST_F(SocketLine, SlowPeerMakesWriteTakeFewerAndNothingIsLost) {
  std::string offered, received;
  int chunk = 0;
  // Fill until the host takes no more: the kernel's socket buffer is finite.
  for (;;) {
    std::string s(1000, static_cast<char>('a' + chunk++ % 26));
    const int took = put(w_, s);
    offered += s.substr(0, static_cast<size_t>(took));
    w_.ops->flush(w_.ctx);
    if (took < static_cast<int>(s.size())) break;
  }
  EXPECT_GT(w_.ops->pending(w_.ctx), 0);
  EXPECT_EQ(w_.ops->modem(w_.ctx), CONNECTED);  // slowness is not a hang-up, CTS stays on
  for (int round = 0; round < 1000 && received.size() < offered.size(); ++round) {
    received += drain(peer_);
    settle(w_, false);
    w_.ops->flush(w_.ctx);
  }
  EXPECT_EQ(received, offered);
  EXPECT_EQ(w_.ops->pending(w_.ctx), 0);
}

// A transmitter's bursts into a batch the host took only a part of: each write
// takes every byte there is room for (all that is not pending), a full batch is
// offered to the host before the next write, and nothing is lost or reordered.
TEST_F(SocketLine, BurstsAfterAPartlyTakenBatchUseAllItsRoom) {
  const int small = 4096;  // the host takes the batch a piece at a time
  ASSERT_EQ(setsockopt(mine_, SOL_SOCKET, SO_SNDBUF, &small, sizeof small), 0);
  std::string offered, received;
  int rounds = 0;
  for (int attempt = 0; attempt < 50 && rounds < 3; ++attempt) {
    for (int chunk = 0;; ++chunk) {  // the socket's buffer full, then the batch
      std::string s(1000, static_cast<char>('a' + chunk % 26));
      const int took = put(w_, s);
      offered += s.substr(0, static_cast<size_t>(took));
      w_.ops->flush(w_.ctx);
      if (took < static_cast<int>(s.size())) break;
    }
    ASSERT_EQ(w_.ops->pending(w_.ctx), LINE_BATCH_SIZE);
    // The peer reads a little at a time until the host takes some of the batch,
    // twice: the second time the batch was not full, so its room is at both ends.
    bool parts = true;
    for (int time = 0; time < 2 && parts; ++time) {
      const int before = w_.ops->pending(w_.ctx);
      for (int i = 0; i < 100 && w_.ops->pending(w_.ctx) == before; ++i) {
        char buf[512];
        const ssize_t r = recv(peer_, buf, sizeof buf, MSG_DONTWAIT);
        ASSERT_GT(r, 0);
        received.append(buf, static_cast<size_t>(r));
        w_.ops->flush(w_.ctx);
      }
      parts = w_.ops->pending(w_.ctx) > 0;  // else it took all: no part left behind
      if (parts && time == 0) {  // nearly full again
        const std::string more(static_cast<size_t>(LINE_BATCH_SIZE - 6 - w_.ops->pending(w_.ctx)), 'f');
        ASSERT_EQ(put(w_, more), static_cast<int>(more.size()));
        offered += more;
      }
    }
    if (!parts) continue;
    ++rounds;
    for (int piece = 0; piece < LINE_BATCH_SIZE / 15 + 2; ++piece) {
      const int before = w_.ops->pending(w_.ctx);
      std::string s(15, static_cast<char>('A' + piece % 26));
      const int took = put(w_, s);
      EXPECT_EQ(took, std::min(15, LINE_BATCH_SIZE - before)) << "round " << rounds << " piece " << piece;
      EXPECT_EQ(w_.ops->pending(w_.ctx), before + took);
      offered += s.substr(0, static_cast<size_t>(took));
    }
  }
  EXPECT_GE(rounds, 1);  // how the host takes a part is the kernel's: one such round is the test
  for (int round = 0; round < 10000 && received.size() < offered.size(); ++round) {
    received += drain(peer_);
    w_.ops->flush(w_.ctx);
  }
  EXPECT_EQ(received, offered);
}

TEST_F(SocketLine, PeerHangUpDropsTheModemLines) {
  struct way {
    const char* name;
    bool half_close;
    bool reading;
  };
  const way ways[] = {
      {"close, seen by read", false, true},
      {"close, seen while not reading", false, false},
      {"half-close, seen while not reading", true, false},
  };
  for (const way& wy : ways) {
    TearDown();
    SetUp();
    put(w_, "x");  // take the line over
    settle(w_, wy.reading);
    ASSERT_EQ(w_.ops->modem(w_.ctx), CONNECTED) << wy.name;
    if (wy.half_close) {
      shutdown(peer_, SHUT_WR);
    } else {
      close(peer_);
      peer_ = -1;
    }
    settle(w_, wy.reading);
    if (wy.reading) get(w_);
    EXPECT_EQ(w_.ops->modem(w_.ctx), 0) << wy.name;
    pollfd p[2];
    EXPECT_EQ(w_.ops->fds(w_.ctx, p, 2, true), 0) << wy.name;  // gone: never wakes the idle wait again
    EXPECT_EQ(put(w_, "after"), 5) << wy.name;                  // output goes nowhere, the device never stalls
    EXPECT_EQ(w_.ops->pending(w_.ctx), 0) << wy.name;
  }
}

TEST_F(SocketLine, DtrDropShutsTheSocketDownAfterWhatWasSent) {
  w_.ops->control(w_.ctx, false, false);  // low to begin with: not a fall
  w_.ops->control(w_.ctx, true, true);
  put(w_, "bye");
  w_.ops->control(w_.ctx, true, false);   // RTS alone is flow control
  EXPECT_EQ(w_.ops->modem(w_.ctx), CONNECTED);
  w_.ops->control(w_.ctx, false, false);
  EXPECT_EQ(w_.ops->modem(w_.ctx), 0);
  char buf[16];
  EXPECT_EQ(recv(peer_, buf, sizeof buf, 0), 3);
  EXPECT_EQ(recv(peer_, buf, sizeof buf, 0), 0);  // EOF: the caller is dropped
  EXPECT_GE(fcntl(mine_, F_GETFD), 0);            // a passed descriptor stays open
}

TEST_F(SocketLine, SighupCountsAsHangUp) {
  static bool hup = false;
  line_set_hangup_probe([] { return hup; });
  EXPECT_EQ(w_.ops->modem(w_.ctx), CONNECTED);
  hup = true;
  EXPECT_EQ(w_.ops->modem(w_.ctx), 0);
  hup = false;
  EXPECT_EQ(w_.ops->modem(w_.ctx), 0);  // a hang-up is final
}

TEST_F(SocketLine, TakenOverOnFirstUseAndGivenBackAtClose) {
  const int before = fcntl(mine_, F_GETFL);
  ASSERT_FALSE(before & O_NONBLOCK);
  pollfd p[2];
  EXPECT_EQ(w_.ops->fds(w_.ctx, p, 2, true), 0);  // untouched until a device uses it
  EXPECT_EQ(fcntl(mine_, F_GETFL), before);
  w_.ops->control(w_.ctx, true, true);
  EXPECT_EQ(fcntl(mine_, F_GETFL), before);  // the BBS's file is never made non-blocking
  put(w_, "last words");
  w_.ops->close(w_.ctx);
  w_.ops->close(w_.ctx);  // the UART and the FOSSIL driver may both close it
  EXPECT_EQ(drain(peer_), "last words");
  EXPECT_EQ(fcntl(mine_, F_GETFL), before);
  EXPECT_GE(fcntl(mine_, F_GETFD), 0);
}

const std::string OFFER = "\xff\xfb\x01\xff\xfb\x03\xff\xfd\x03\xff\xfb\x00\xff\xfd\x00"s;

TEST_F(SocketLine, TelnetLayerOnTheLine) {
  line_close(line_);
  open_line(true);
  EXPECT_EQ(drain(peer_), "");  // nothing before the door uses the line
  peer_says("a\xff");  // IAC at the end of one read...
  EXPECT_EQ(get(w_), "a");
  EXPECT_EQ(w_.ops->pending(w_.ctx), static_cast<int>(OFFER.size()));  // offered at take-over
  peer_says("\xff" "b\r\n\xff\xfb\x01");  // ...and its second half in the next
  EXPECT_EQ(get(w_), "\xff" "b\r");
  EXPECT_EQ(drain(peer_), OFFER + "\xff\xfe\x01");  // the answer left at once: no echo from the client
  EXPECT_EQ(put(w_, "\xff" "c"), 2);
  EXPECT_EQ(w_.ops->pending(w_.ctx), 3);
  w_.ops->flush(w_.ctx);
  EXPECT_EQ(drain(peer_), "\xff\xff" "c");
}

// A peer that floods requests while reading nothing: the door stops reading once
// the batch has no room for the answers, and goes on once the peer reads.
TEST_F(SocketLine, TelnetAnswersAreNeverLostWhenTheBatchIsFull) {
  line_close(line_);
  open_line(true);
  std::string offered;
  for (int chunk = 0;; ++chunk) {  // fill the socket buffer, then the batch
    const std::string s(1000, static_cast<char>('a' + chunk % 26));
    const int took = put(w_, s);
    offered += s.substr(0, static_cast<size_t>(took));
    if (took < static_cast<int>(s.size())) break;
  }
  while (put(w_, "z") == 1) offered += "z";  // the very last byte of room
  std::string requests;
  for (int i = 0; i < 50; ++i) requests += "\xff\xfd\x18";  // DO TTYPE
  peer_says(requests + "k");
  pollfd p[2];
  ASSERT_EQ(w_.ops->fds(w_.ctx, p, 2, true), 1);
  EXPECT_FALSE(p[0].events & POLLIN);  // no read until the batch can leave
  EXPECT_TRUE(p[0].events & POLLOUT);
  EXPECT_EQ(get(w_), "");
  std::string received, data;
  for (int round = 0; round < 1000 && data != "k"; ++round) {
    received += drain(peer_);
    settle(w_, true);
    data += get(w_);
  }
  w_.ops->flush(w_.ctx);
  received += drain(peer_);
  EXPECT_EQ(data, "k");
  std::string refusals;
  for (int i = 0; i < 50; ++i) refusals += "\xff\xfc\x18";  // WONT TTYPE, every one
  EXPECT_EQ(received, OFFER + offered + refusals);
}

// TOLVANE_CHARSET=auto with a caller who has ANSI: the probe goes out first; the
// door's bytes wait until the cursor report says how to send them; the report
// never reaches the device, the caller's other bytes do, in order.
TEST_F(SocketLine, AutoCharsetAsksAndHoldsTheDoorsBytesUntilTheAnswer) {
  const std::string probe(reinterpret_cast<const char*>(CHARSET_PROBE), sizeof CHARSET_PROBE);
  const struct {
    const char* name;
    std::string report;
    std::string menu_as_sent;
  } answers[] = {
      {"UTF-8: é took one cell", "\x1b[3;2R", "╔═╗ ▲\x1b[2J\x1b[H"},
      {"CP437: é took two", "\x1b[3;3R", "\xc9\xcd\xbb \x1e\x1b[2J\x1b[H"},
  };
  for (const auto& a : answers) {
    SCOPED_TRACE(a.name);
    line_close(line_);
    open_line(false, charset_choice::auto_detect);
    line_allow_probe(line_, true);
    EXPECT_EQ(put(w_, "\xc9\xcd\xbb \x1e\x1b[2J"), 9);
    w_.ops->flush(w_.ctx);
    EXPECT_EQ(drain(peer_), probe);
    EXPECT_EQ(w_.ops->pending(w_.ctx), 9) << "held, not lost";
    peer_says("k\x1b[3");  // the caller typed ahead; the report comes in two reads
    EXPECT_EQ(get(w_), "k");
    peer_says(a.report.substr(3) + "z\x1b[3;2R");
    EXPECT_EQ(get(w_), "z\x1b[3;2R") << "only the first report is the answer";
    w_.ops->flush(w_.ctx);
    EXPECT_EQ(drain(peer_), a.menu_as_sent);
  }
}

TEST_F(SocketLine, AutoCharsetWithoutAnsiOrOnTelnet) {
  // No ANSI: nothing is asked, the bytes go as CP437.
  line_close(line_);
  open_line(false, charset_choice::auto_detect);
  line_allow_probe(line_, false);
  EXPECT_EQ(put(w_, "\xc9"), 1);
  w_.ops->flush(w_.ctx);
  EXPECT_EQ(drain(peer_), "\xc9");
  // Telnet: the probe waits for the client's answers to the offers, so a client
  // still in line mode does not sit on the report.
  line_close(line_);
  open_line(true, charset_choice::auto_detect);
  line_allow_probe(line_, true);
  EXPECT_EQ(put(w_, "\xc9"), 1);
  w_.ops->flush(w_.ctx);
  EXPECT_EQ(drain(peer_), OFFER);
  peer_says("\xff\xfd\x01\xff\xfd\x03\xff\xfb\x03");  // DO ECHO, DO SGA, WILL SGA
  EXPECT_EQ(get(w_), "");
  w_.ops->flush(w_.ctx);
  EXPECT_EQ(drain(peer_), "") << "binary is still being asked";
  peer_says("\xff\xfd\x00\xff\xfc\x00"s);  // DO BINARY, WONT BINARY
  EXPECT_EQ(get(w_), "");
  w_.ops->flush(w_.ctx);
  EXPECT_EQ(drain(peer_), std::string(reinterpret_cast<const char*>(CHARSET_PROBE), sizeof CHARSET_PROBE));
  peer_says("\x1b[1;2R");
  EXPECT_EQ(get(w_), "");
  w_.ops->flush(w_.ctx);
  EXPECT_EQ(drain(peer_), "╔");
}

// Today's terminals send DEL for Backspace; the door's editors know 08h.
TEST_F(SocketLine, DelArrivesAsBackspaceWhateverTheLayers) {
  const struct {
    const char* name;
    bool telnet;
    charset_choice charset;
  } layers[] = {
      {"raw", false, charset_choice::cp437},
      {"telnet", true, charset_choice::cp437},
      {"utf8", false, charset_choice::utf8},
      {"telnet utf8", true, charset_choice::utf8},
  };
  for (const auto& c : layers) {
    line_close(line_);
    open_line(c.telnet, c.charset);
    peer_says("ab\x7f\x7f" "c\x08");
    EXPECT_EQ(get(w_), "ab\b\bc\b") << c.name;
    drain(peer_);
  }
}

TEST_F(SocketLine, Utf8CallerBothWays) {
  line_close(line_);
  open_line(true, charset_choice::utf8);
  EXPECT_EQ(put(w_, "\xc9\xcd\xbb \x1e\x1b[2J\xff"), 10);
  w_.ops->flush(w_.ctx);
  EXPECT_EQ(drain(peer_), OFFER + "╔═╗ ▲\x1b[2J\x1b[H\u00a0");  // no FFh to double: UTF-8 has none
  peer_says("caf\xc3");  // é cut in two by the reads
  EXPECT_EQ(get(w_), "caf");
  peer_says("\xa9\xe2\x82\xac!");
  EXPECT_EQ(get(w_), "\x82?!");  // € has no CP437 form
}

// A device that takes one byte at a time (an 8250 has no FIFO) still gets every
// byte of a read that decodes to more than it read.
TEST_F(SocketLine, Utf8ReadIntoOneByteGetsEveryByte) {
  line_close(line_);
  open_line(false, charset_choice::utf8);
  uint8_t b = 0;
  peer_says("\xe2\x95");
  EXPECT_EQ(w_.ops->read(w_.ctx, &b, 1), 0);  // open: waits for its last byte
  peer_says("x");  // ill-formed: "?" then the x
  std::string got;
  while (w_.ops->read(w_.ctx, &b, 1) == 1) got.push_back(static_cast<char>(b));
  EXPECT_EQ(got, "?x");
}

TEST_F(SocketLine, Utf8OutputNeverSplitsAGlyphAtAFullBatch) {
  line_close(line_);
  open_line(false, charset_choice::utf8);
  const std::string first(LINE_BATCH_SIZE - 2, 'x');
  ASSERT_EQ(put(w_, first), LINE_BATCH_SIZE - 2);
  EXPECT_EQ(put(w_, "\xc9"), 0);  // ╔ is three bytes: two would split it
  w_.ops->flush(w_.ctx);
  EXPECT_EQ(put(w_, "\xc9"), 1);
  w_.ops->flush(w_.ctx);
  EXPECT_EQ(drain(peer_), first + "╔");
}

class PipeLine : public testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(pipe(to_me_), 0);
    ASSERT_EQ(pipe(from_me_), 0);
    line_setting s;
    s.kind = line_kind::fds;
    s.in_fd = to_me_[0];
    s.out_fd = from_me_[1];
    char err[SETTINGS_ERROR_MAX];
    ASSERT_TRUE(line_open(line_, "TOLVANE_COM1", s, err, sizeof err)) << err;
    w_ = line_wire(line_);
    w_.ops->control(w_.ctx, true, true);
  }
  void TearDown() override {
    line_close(line_);
    for (int fd : {to_me_[0], to_me_[1], from_me_[0], from_me_[1]}) close(fd);
  }
  int to_me_[2], from_me_[2];
  line_state line_;
  pc::wire w_;
};

TEST_F(PipeLine, BytesBothWays) {
  ASSERT_EQ(write(to_me_[1], "in", 2), 2);
  EXPECT_EQ(get(w_), "in");
  put(w_, "out");
  w_.ops->flush(w_.ctx);
  char buf[8];
  EXPECT_EQ(read(from_me_[0], buf, sizeof buf), 3);
  EXPECT_EQ(w_.ops->modem(w_.ctx), CONNECTED);
}

TEST_F(PipeLine, DelArrivesAsBackspace) {
  ASSERT_EQ(write(to_me_[1], "x\x7f", 2), 2);
  EXPECT_EQ(get(w_), "x\b");
}

TEST_F(PipeLine, ReaderOfTheOutputLeavingIsAHangUp) {
  close(from_me_[0]);
  from_me_[0] = -1;
  settle(w_, false);
  EXPECT_EQ(w_.ops->modem(w_.ctx), 0);
}

TEST_F(PipeLine, DataBeforeTheWritersEofIsStillRead) {
  ASSERT_EQ(write(to_me_[1], "last", 4), 4);
  close(to_me_[1]);
  to_me_[1] = -1;
  settle(w_, true);
  EXPECT_EQ(w_.ops->modem(w_.ctx), CONNECTED);
  EXPECT_EQ(get(w_), "last");
  EXPECT_EQ(get(w_), "");
  EXPECT_EQ(w_.ops->modem(w_.ctx), 0);
}

TEST_F(PipeLine, DtrDropLetsThePipesGoButKeepsTheirNumbers) {
  w_.ops->control(w_.ctx, false, false);
  EXPECT_EQ(w_.ops->modem(w_.ctx), 0);
  char buf[4];
  EXPECT_EQ(read(from_me_[0], buf, sizeof buf), 0);  // the peer sees EOF
  EXPECT_GE(fcntl(to_me_[0], F_GETFD), 0);          // the numbers stay taken
  EXPECT_GE(fcntl(from_me_[1], F_GETFD), 0);
}

TEST(LineOpen, RefusesWhatIsNotALine) {
  line_state l;
  char err[SETTINGS_ERROR_MAX];
  line_setting s;
  s.kind = line_kind::tty;
  std::snprintf(s.path, sizeof s.path, "/dev/null");
  EXPECT_FALSE(line_open(l, "TOLVANE_COM3", s, err, sizeof err));
  EXPECT_NE(std::string(err).find("TOLVANE_COM3=/dev/null: not a terminal"), std::string::npos) << err;
  s.kind = line_kind::fds;
  close(77);
  s.in_fd = s.out_fd = 77;
  EXPECT_FALSE(line_open(l, "TOLVANE_COM3", s, err, sizeof err));
  EXPECT_NE(std::string(err).find("descriptor 77 is not open"), std::string::npos) << err;
}

// The BBS's copy of the caller's line shares its open file with the door's: the
// door never changes that file's flags (the BBS's next blocking read would fail
// with EAGAIN, also after a kill -9 of the door), and still never blocks on a
// peer that reads nothing.
TEST(SharedLine, TheBbsFileFlagsNeverChangeAndWritesNeverBlock) {
  struct shared {
    const char* name;
    int in, out;            // what the BBS passes
    int peer_in, peer_out;  // the peer writes to peer_in, reads from peer_out
  };
  int sv[2], to_door[2], from_door[2];
  ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, sv), 0);
  ASSERT_EQ(pipe(to_door), 0);
  ASSERT_EQ(pipe(from_door), 0);
  const int master = posix_openpt(O_RDWR | O_NOCTTY);
  ASSERT_GE(master, 0);
  ASSERT_EQ(grantpt(master), 0);
  ASSERT_EQ(unlockpt(master), 0);
  const int slave = open(ptsname(master), O_RDWR | O_NOCTTY);
  ASSERT_GE(slave, 0);
  const shared lines[] = {
      {"socket", sv[0], sv[0], sv[1], sv[1]},
      {"pipe pair", to_door[0], from_door[1], to_door[1], from_door[0]},
      {"pty", slave, slave, master, master},
  };
  const std::string chunk(4096, 'x');
  for (const shared& c : lines) {
    SCOPED_TRACE(c.name);
    const int in_before = fcntl(c.in, F_GETFL), out_before = fcntl(c.out, F_GETFL);
    line_state l;
    line_setting s;
    s.kind = line_kind::fds;
    s.in_fd = c.in;
    s.out_fd = c.out;
    char err[SETTINGS_ERROR_MAX];
    ASSERT_TRUE(line_open(l, "TOLVANE_COM1", s, err, sizeof err)) << err;
    const pc::wire w = line_wire(l);
    w.ops->control(w.ctx, true, true);
    ASSERT_EQ(write(c.peer_in, "ping", 4), 4);
    EXPECT_EQ(get(w), "ping");
    EXPECT_EQ(get(w), "");  // nothing more: no wait
    for (int i = 0; i < 512; ++i) {  // 2 MB to a peer that reads nothing
      put(w, chunk);
      w.ops->flush(w.ctx);
    }
    EXPECT_GT(w.ops->pending(w.ctx), 0);
    EXPECT_EQ(fcntl(c.in, F_GETFL), in_before);
    EXPECT_EQ(fcntl(c.out, F_GETFL), out_before);
    EXPECT_EQ(w.ops->modem(w.ctx), CONNECTED);
    l.head = l.tail = 0;  // no wait at close for what the peer will never read
    line_close(l);
    EXPECT_EQ(fcntl(c.in, F_GETFL), in_before);
    EXPECT_EQ(fcntl(c.out, F_GETFL), out_before);
    const int peer_flags = fcntl(c.peer_out, F_GETFL);
    fcntl(c.peer_out, F_SETFL, peer_flags | O_NONBLOCK);
    char buf[65536];
    while (read(c.peer_out, buf, sizeof buf) > 0) {
    }
    fcntl(c.peer_out, F_SETFL, peer_flags);
  }
  for (int fd : {sv[0], sv[1], to_door[0], to_door[1], from_door[0], from_door[1], master, slave}) close(fd);
}

// A tcp: line to a listener on loopback. The listener's backlog is 0, so a
// second connection stays unanswered (the kernel drops its SYN): the fixture of
// a BBS that does not answer. Waits are polls for the connection's own event.
class TcpLine : public testing::Test {
 protected:
  void TearDown() override {
    line_close(line_);
    for (int fd : {listener_, accepted_, queued_})
      if (fd >= 0) close(fd);
  }
  // A listener on a free port of address (127.0.0.1 or ::1); false when the host has none.
  bool listen_on(const char* address) {
    sockaddr_storage a{};
    socklen_t al = 0;
    const bool v6 = std::strchr(address, ':') != nullptr;
    if (v6) {
      auto* a6 = reinterpret_cast<sockaddr_in6*>(&a);
      a6->sin6_family = AF_INET6;
      inet_pton(AF_INET6, address, &a6->sin6_addr);
      al = sizeof *a6;
    } else {
      auto* a4 = reinterpret_cast<sockaddr_in*>(&a);
      a4->sin_family = AF_INET;
      inet_pton(AF_INET, address, &a4->sin_addr);
      al = sizeof *a4;
    }
    listener_ = socket(a.ss_family, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (listener_ < 0 || bind(listener_, reinterpret_cast<sockaddr*>(&a), al) != 0 || listen(listener_, 0) != 0 ||
        getsockname(listener_, reinterpret_cast<sockaddr*>(&a), &al) != 0)
      return false;
    setting_.kind = line_kind::tcp;
    setting_.ipv6 = v6;
    std::snprintf(setting_.host, sizeof setting_.host, "%s", address);
    setting_.tcp_port = ntohs(v6 ? reinterpret_cast<sockaddr_in6*>(&a)->sin6_port
                                 : reinterpret_cast<sockaddr_in*>(&a)->sin_port);
    return true;
  }
  // Fills the backlog: the next connection is not answered.
  void fill_backlog() {
    queued_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(setting_.tcp_port);
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(connect(queued_, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
  }
  void open_line() {
    char err[SETTINGS_ERROR_MAX];
    ASSERT_TRUE(line_open(line_, "TOLVANE_COM1", setting_, err, sizeof err)) << err;
    w_ = line_wire(line_);
  }
  // The wait boot does in the idle wait, bounded here by a poll on the socket.
  void await_connection(int ms) {
    const int fd = line_connect_fd(line_);
    if (fd < 0) return;
    pollfd p{fd, POLLOUT, 0};
    line_connect_settle(line_, poll(&p, 1, ms) > 0);
  }

  int listener_ = -1, accepted_ = -1, queued_ = -1;
  line_setting setting_;
  line_state line_;
  pc::wire w_;
};

TEST_F(TcpLine, ConnectsAndCarriesBytesBothWays) {
  for (const char* address : {"127.0.0.1", "::1"}) {
    SCOPED_TRACE(address);
    if (!listen_on(address)) {
      EXPECT_STRNE(address, "127.0.0.1");  // only IPv6 may be missing on a host
      continue;
    }
    open_line();
    if (line_connect_fd(line_) >= 0) {
      EXPECT_EQ(w_.ops->modem(w_.ctx), 0);  // no peer until it is made
    }
    await_connection(5000);
    EXPECT_EQ(line_.connect_error, 0);
    EXPECT_EQ(w_.ops->modem(w_.ctx), CONNECTED);
    accepted_ = accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
    ASSERT_GE(accepted_, 0);
    EXPECT_EQ(put(w_, "to caller"), 9);
    w_.ops->flush(w_.ctx);
    char buf[32];
    ASSERT_EQ(recv(accepted_, buf, sizeof buf, 0), 9);
    EXPECT_EQ(std::string(buf, 9), "to caller");
    ASSERT_EQ(send(accepted_, "hi", 2, 0), 2);
    pollfd p{line_.in.fd, POLLIN, 0};
    ASSERT_EQ(poll(&p, 1, 5000), 1);
    EXPECT_EQ(get(w_), "hi");
    // Closed at the end: the door made the connection, so it is the door's.
    line_close(line_);
    EXPECT_EQ(recv(accepted_, buf, sizeof buf, 0), 0);
    for (int* fd : {&listener_, &accepted_}) close(*fd), *fd = -1;
  }
}

TEST_F(TcpLine, RefusedOrUnansweredIsNoCarrier) {
  struct row {
    const char* name;
    bool listening;  // false: the port is closed, the connection refused
    int error;
  };
  const row rows[] = {{"refused", false, ECONNREFUSED}, {"unanswered", true, ETIMEDOUT}};
  for (const row& r : rows) {
    SCOPED_TRACE(r.name);
    ASSERT_TRUE(listen_on("127.0.0.1"));
    if (r.listening) {
      fill_backlog();
    } else {
      close(listener_);
      listener_ = -1;
    }
    open_line();
    await_connection(r.listening ? 0 : 5000);
    EXPECT_EQ(line_.connect_error, r.error);
    EXPECT_EQ(w_.ops->modem(w_.ctx), 0);
    EXPECT_EQ(put(w_, "lost"), 4);  // nowhere to go, and no error either
    line_close(line_);
    for (int* fd : {&listener_, &queued_}) {
      if (*fd >= 0) close(*fd), *fd = -1;
    }
  }
}

// A pseudo-terminal as a tty line: raw mode without touching speed or
// character format, modes given back at close. A pty has no modem lines
// (TIOCMGET fails), so it reports the lines of a connected peer.
class PtyLine : public testing::Test {
 protected:
  void SetUp() override {
    master_ = posix_openpt(O_RDWR | O_NOCTTY);
    ASSERT_GE(master_, 0);
    ASSERT_EQ(grantpt(master_), 0);
    ASSERT_EQ(unlockpt(master_), 0);
    path_ = ptsname(master_);
    keep_ = open(path_.c_str(), O_RDWR | O_NOCTTY);  // the BBS's own descriptor
    ASSERT_GE(keep_, 0);
    termios t;
    ASSERT_EQ(tcgetattr(keep_, &t), 0);
    t.c_cflag = (t.c_cflag & ~static_cast<tcflag_t>(CSIZE)) | CS7 | PARENB;
    t.c_lflag |= ICANON | ECHO;
    t.c_oflag |= OPOST | ONLCR;
    cfsetispeed(&t, B2400);
    cfsetospeed(&t, B2400);
    ASSERT_EQ(tcsetattr(keep_, TCSANOW, &t), 0);
    ASSERT_EQ(tcgetattr(keep_, &bbs_), 0);
    line_setting s;
    s.kind = line_kind::tty;
    std::snprintf(s.path, sizeof s.path, "%s", path_.c_str());
    char err[SETTINGS_ERROR_MAX];
    ASSERT_TRUE(line_open(line_, "TOLVANE_COM2", s, err, sizeof err)) << err;
    w_ = line_wire(line_);
  }
  void TearDown() override {
    line_close(line_);
    close(keep_);
    if (master_ >= 0) close(master_);
  }
  std::string from_master() {
    char buf[64];
    const ssize_t n = read(master_, buf, sizeof buf);
    return n > 0 ? std::string(buf, static_cast<size_t>(n)) : "";
  }

  int master_ = -1, keep_ = -1;
  std::string path_;
  termios bbs_{};
  line_state line_;
  pc::wire w_;
};

TEST_F(PtyLine, RawAtTheBbsSpeedAndFormatThenRestored) {
  w_.ops->control(w_.ctx, true, true);
  termios t;
  ASSERT_EQ(tcgetattr(keep_, &t), 0);
  EXPECT_FALSE(t.c_lflag & (ICANON | ECHO | ISIG));
  EXPECT_FALSE(t.c_oflag & OPOST);
  EXPECT_FALSE(t.c_iflag & (ICRNL | IXON));
  EXPECT_EQ(t.c_cflag, bbs_.c_cflag);  // CS7, parity and speed as the BBS left them
  EXPECT_EQ(cfgetospeed(&t), B2400);
  ASSERT_EQ(write(master_, "k", 1), 1);  // no line discipline: one key is one byte
  EXPECT_EQ(get(w_), "k");
  ASSERT_EQ(write(master_, "\x7f", 1), 1);  // and the Backspace of a modern terminal is one too
  EXPECT_EQ(get(w_), "\b");
  put(w_, "a\n");
  w_.ops->flush(w_.ctx);
  EXPECT_EQ(from_master(), "a\n");  // no CR added
  EXPECT_EQ(w_.ops->modem(w_.ctx), CONNECTED);
  line_close(line_);
  ASSERT_EQ(tcgetattr(keep_, &t), 0);
  EXPECT_EQ(t.c_lflag, bbs_.c_lflag);
  EXPECT_EQ(t.c_oflag, bbs_.c_oflag);
  EXPECT_EQ(t.c_iflag, bbs_.c_iflag);
  EXPECT_EQ(t.c_cflag, bbs_.c_cflag);
}

TEST_F(PtyLine, MasterClosingIsAHangUp) {
  w_.ops->control(w_.ctx, true, true);
  close(master_);
  master_ = -1;
  settle(w_, false);
  get(w_);
  EXPECT_EQ(w_.ops->modem(w_.ctx), 0);
}

TEST_F(PtyLine, DtrDropWithoutModemLinesStopsTheLine) {
  w_.ops->control(w_.ctx, true, true);
  w_.ops->control(w_.ctx, false, true);
  EXPECT_EQ(w_.ops->modem(w_.ctx), 0);
  EXPECT_TRUE(line_uses(line_, keep_));  // still the BBS's terminal
}

// The console's check that the controlling terminal is not the caller's line
// opens it as /dev/tty, whose own device number is not the line's: the caller's
// terminal was taken for the sysop's, screen, hot keys and all.
TEST_F(PtyLine, ControllingTerminalOpenedAsDevTtyIsTheLine) {
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    if (setsid() < 0 || ioctl(keep_, TIOCSCTTY, 0) != 0) _exit(2);
    const int tty = open("/dev/tty", O_RDWR | O_NOCTTY);
    if (tty < 0) _exit(3);
    _exit(line_uses(line_, tty) ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
}

}  // namespace
