// Terminal modes on a pty: raw mode as the console needs it, and the modes put
// back by a restore and by the fatal-signal guard.
#include "pc/host/terminal.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <pty.h>
#include <unistd.h>

#include <string>

namespace {

// Every test gets its own pty pair. The fixture keeps the slave end open for the whole test, so
// the modes can still be read after the test has closed the descriptor under test.
class Pty : public ::testing::Test {
 protected:
  void SetUp() override {
    char name[128];
    ASSERT_EQ(openpty(&master, &slave, name, nullptr, nullptr), 0);
    path = name;
    ASSERT_EQ(tcgetattr(slave, &before), 0);
  }
  void TearDown() override {
    close(master);
    close(slave);
  }
  termios now() {
    termios t{};
    tcgetattr(slave, &t);
    return t;
  }
  // Compares the four flag words and the two read-control characters; line speeds and the other
  // control characters are not looked at.
  bool same_as_before() {
    const termios t = now();
    return t.c_iflag == before.c_iflag && t.c_oflag == before.c_oflag && t.c_lflag == before.c_lflag &&
           t.c_cflag == before.c_cflag && t.c_cc[VMIN] == before.c_cc[VMIN] && t.c_cc[VTIME] == before.c_cc[VTIME];
  }
  // What the terminal was sent, waiting at most a second for the pty to pass it.
  std::string drain() {
    std::string s;
    pollfd p{master, POLLIN, 0};
    // The first bytes get a full second to arrive. After that a gap of 50 ms ends the loop, so a
    // sequence passed in several pieces is still collected whole.
    while (poll(&p, 1, s.empty() ? 1000 : 50) > 0) {
      char b[512];
      const ssize_t n = read(master, b, sizeof b);
      if (n <= 0) break;
      s.append(b, static_cast<size_t>(n));
    }
    return s;
  }
  int master = -1, slave = -1;
  std::string path;
  termios before{};
};

TEST_F(Pty, RawModeAndBack) {
  const int fd = pc::host::terminal_open(path.c_str());
  ASSERT_GE(fd, 0);
  EXPECT_NE(fcntl(fd, F_GETFD) & FD_CLOEXEC, 0);
  termios saved;
  ASSERT_TRUE(pc::host::terminal_raw(fd, saved, false));
  const termios t = now();
  EXPECT_EQ(t.c_lflag & (ISIG | ICANON | ECHO | IEXTEN), 0u);
  EXPECT_EQ(t.c_iflag & (IXON | ICRNL), 0u);
  EXPECT_EQ(t.c_oflag & OPOST, 0u);
  // With VMIN and VTIME both 0 a read returns at once with whatever is there, even nothing, so
  // polling for keys cannot block.
  EXPECT_EQ(t.c_cc[VMIN], 0);
  EXPECT_EQ(t.c_cc[VTIME], 0);
  ASSERT_TRUE(pc::host::terminal_restore(fd, saved));
  EXPECT_TRUE(same_as_before());
  close(fd);
}

TEST_F(Pty, KeyboardOnlyKeepsOutputProcessing) {
  const int fd = pc::host::terminal_open(path.c_str());
  termios saved;
  ASSERT_TRUE(pc::host::terminal_raw(fd, saved, true));
  // Output processing stays on so that a plain newline written to the terminal still becomes CR
  // LF.
  EXPECT_NE(now().c_oflag & OPOST, 0u);
  EXPECT_EQ(now().c_lflag & (ISIG | ICANON | ECHO), 0u);
  pc::host::terminal_restore(fd, saved);
  close(fd);
}

TEST_F(Pty, FatalGuardPutsTheModesBackOnce) {
  const int fd = pc::host::terminal_open(path.c_str());
  termios saved;
  ASSERT_TRUE(pc::host::terminal_raw(fd, saved, false));
  // The guard takes the modes to put back and the bytes to send, here the sequence that leaves the
  // alternate screen.
  pc::host::terminal_guard_arm(fd, saved, "\x1b[?1049l");
  pc::host::terminal_guard_restore();
  EXPECT_TRUE(same_as_before());
  EXPECT_EQ(drain(), "\x1b[?1049l");
  pc::host::terminal_guard_restore();  // disarmed by the first run
  close(fd);
}

TEST_F(Pty, SizeFromTheWindow) {
  const int fd = pc::host::terminal_open(path.c_str());
  int rows, cols;
  // SetUp passes openpty() no window size, so both dimensions are 0 and the call has to report
  // failure.
  EXPECT_FALSE(pc::host::terminal_size(fd, rows, cols));  // a fresh pty knows none
  winsize ws{};
  ws.ws_row = 30;
  ws.ws_col = 100;
  // The two ends share one window size, so setting it on the master is what the slave side then
  // reads.
  ioctl(master, TIOCSWINSZ, &ws);
  ASSERT_TRUE(pc::host::terminal_size(fd, rows, cols));
  EXPECT_EQ(rows, 30);
  EXPECT_EQ(cols, 100);
  close(fd);
}

TEST(Terminal, NotATerminalIsRefused) {
  // The null device can be opened but is not a terminal, while the second path cannot be opened at
  // all. Both give -1.
  EXPECT_EQ(pc::host::terminal_open("/dev/null"), -1);
  EXPECT_EQ(pc::host::terminal_open("/nonexistent/tty"), -1);
}

}  // namespace
