// The console binding on a pty standing for the sysop's terminal: keys typed reach
// the BIOS queue (the lone ESC by its deadline in the idle wait), cells are drawn
// only when the program idles or a tick passes, and every way out puts the modes back.
#include "pc/console.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "pc/clock.h"
#include "pc/cpu.h"
#include "pc/keyboard.h"
#include "pc/video.h"
#include "support/machine_fixture.h"

using namespace pc;

namespace {

// Test-only path into the screen: the renderer only reads video(), so the test
// writes cells the way the BIOS would, bumping the generation.
void put_cell(int row, int col, uint8_t ch, uint8_t attr) {
  auto& v = const_cast<video_state&>(video());
  v.cells[row][col] = static_cast<uint16_t>(attr << 8 | ch);
  ++v.generation;
}

class Console : public testing_pc::MachineTest {
 protected:
  void SetUp() override {
    MachineTest::SetUp();
    char name[128];
    ASSERT_EQ(openpty(&master, &slave, name, nullptr, nullptr), 0);
    path = name;
    set_size(25, 80);
    ASSERT_EQ(tcgetattr(slave, &before), 0);
  }
  void TearDown() override {
    console_close();
    close(master);
    close(slave);
    MachineTest::TearDown();
  }
  void set_size(int rows, int cols) {
    winsize ws{};
    ws.ws_row = static_cast<unsigned short>(rows);
    ws.ws_col = static_cast<unsigned short>(cols);
    ioctl(master, TIOCSWINSZ, &ws);
  }
  // Types bytes and waits until the pty has passed them to the console's side.
  void type(const std::string& s) {
    ASSERT_EQ(write(master, s.data(), s.size()), static_cast<ssize_t>(s.size()));
    pollfd p{slave, POLLIN, 0};
    ASSERT_EQ(poll(&p, 1, 1000), 1);
  }
  // What the console sent until `until` shows up (or a second passes).
  std::string screen_bytes(const std::string& until) {
    std::string s;
    pollfd p{master, POLLIN, 0};
    while (s.find(until) == std::string::npos && poll(&p, 1, 1000) > 0) {
      char b[4096];
      const ssize_t n = read(master, b, sizeof b);
      if (n <= 0) break;
      s.append(b, static_cast<size_t>(n));
    }
    return s;
  }
  bool modes_as_before() {
    termios t{};
    tcgetattr(slave, &t);
    return t.c_iflag == before.c_iflag && t.c_oflag == before.c_oflag && t.c_lflag == before.c_lflag &&
           t.c_cc[VMIN] == before.c_cc[VMIN];
  }
  uint16_t poll_key() {  // int 16h, 01h: 0 when none
    regs r{};
    r.ah = 0x01;
    int86(0x16, r);
    return zero(r) ? 0 : r.ax;
  }
  int master = -1, slave = -1;
  std::string path;
  termios before{};
};

TEST_F(Console, NotATerminalStaysInModeNone) {
  EXPECT_FALSE(console_open(console_mode::full_screen, "/dev/null"));
  EXPECT_EQ(console_current(), console_mode::none);
  EXPECT_EQ(console_fd(), -1);
}

TEST_F(Console, TypedKeysReachTheBiosQueue) {
  ASSERT_TRUE(console_open(console_mode::full_screen, path.c_str()));
  type("a\x03\x1b[A\x1bh");
  std::vector<uint16_t> got;
  for (int i = 0; i < 8 && got.size() < 4; ++i) {
    if (poll_key()) got.push_back(kbd_take());
  }
  EXPECT_EQ(got, (std::vector<uint16_t>{0x1E61, 0x2E03, KEY_UP, KEY_ALT_H}));
}

// The idle wait wakes at the decoder's deadline: ESC arrives 50 ms of machine
// time later, before the next tick would have brought it.
TEST_F(Console, LoneEscArrivesAtItsDeadline) {
  ASSERT_TRUE(console_open(console_mode::full_screen, path.c_str()));
  const uint64_t start = machine_ms();
  type("\x1b");
  uint16_t k = 0;
  for (int i = 0; i < 10 && !k; ++i) k = poll_key();
  EXPECT_EQ(k, KEY_ESC);
  EXPECT_EQ(machine_ms() - start, 50u);
}

// A paste longer than the BIOS queue waits in the kernel while the queue is full;
// a pause meanwhile sleeps its whole length instead of waking for the typed bytes.
TEST_F(Console, PasteLongerThanTheQueueArrivesWholeAndPausesStillSleep) {
  ASSERT_TRUE(console_open(console_mode::full_screen, path.c_str()));
  std::string paste;
  for (int i = 0; i < 150; ++i) paste += static_cast<char>('a' + i % 26);
  type(paste);
  ASSERT_NE(poll_key(), 0);
  const uint64_t start = machine_ms();
  delay(3000);
  EXPECT_EQ(machine_ms() - start, 3000u);
  std::string got;
  for (int i = 0; i < 1000 && got.size() < paste.size(); ++i) {
    if (poll_key()) got += static_cast<char>(kbd_take() & 0xFF);
  }
  EXPECT_EQ(got, paste);
}

// The sysop's window closes: the console lets the terminal go and draws no more.
TEST_F(Console, TerminalHangupLetsTheConsoleGo) {
  ASSERT_TRUE(console_open(console_mode::full_screen, path.c_str()));
  close(master);
  master = -1;
  EXPECT_EQ(poll_key(), 0);
  EXPECT_TRUE(console_lost());
  EXPECT_EQ(console_current(), console_mode::none);
  EXPECT_EQ(console_fd(), -1);
  put_cell(0, 0, 'X', 0x07);
  console_flush();
  console_close();
}

TEST_F(Console, CellsAreDrawnWhenTheProgramIdles) {
  ASSERT_TRUE(console_open(console_mode::full_screen, path.c_str()));
  EXPECT_NE(screen_bytes("\x1b[?25h").find("\x1b[?1049h"), std::string::npos);
  put_cell(2, 3, 0xDA, 0x1F);
  console_bell();  // a marker: the cell must not have been drawn before it
  poll_key();      // finds nothing: the program goes idle and the screen is drawn
  const std::string s = screen_bytes("\x1b[?25h");
  const size_t bell = s.find('\a');
  const size_t glyph = s.find("\x1b[3;4H\x1b[0;97;44m\xe2\x94\x8c");
  ASSERT_NE(bell, std::string::npos);
  ASSERT_NE(glyph, std::string::npos);
  EXPECT_LT(bell, glyph);
}

TEST_F(Console, BusyProgramIsDrawnAtTheTick) {
  ASSERT_TRUE(console_open(console_mode::full_screen, path.c_str()));
  screen_bytes("\x1b[?25h");
  put_cell(0, 0, 'T', 0x07);
  clock_advance_ticks(1);
  EXPECT_NE(screen_bytes("T").find('T'), std::string::npos);
}

TEST_F(Console, SmallWindowShowsTheNoticeAndResizeRedraws) {
  set_size(24, 80);
  ASSERT_TRUE(console_open(console_mode::full_screen, path.c_str()));
  EXPECT_NE(screen_bytes("enlarge").find("Tolvane needs an 80x25 window; please enlarge this one."), std::string::npos);
  put_cell(0, 0, 'W', 0x07);
  set_size(25, 80);
  raise(SIGWINCH);
  console_flush();
  EXPECT_NE(screen_bytes("W").find("\x1b[2J"), std::string::npos);
}

TEST_F(Console, CloseRestoresTheModesAndIsIdempotent) {
  ASSERT_TRUE(console_open(console_mode::full_screen, path.c_str()));
  EXPECT_FALSE(modes_as_before());
  console_close();
  EXPECT_TRUE(modes_as_before());
  EXPECT_NE(screen_bytes("\x1b[?1049l").find("\x1b[?1049l"), std::string::npos);
  console_close();
  EXPECT_EQ(console_current(), console_mode::none);
}

TEST_F(Console, SuspendGivesNormalModesAndResumeRedrawsAll) {
  ASSERT_TRUE(console_open(console_mode::full_screen, path.c_str()));
  put_cell(10, 10, 'S', 0x07);
  console_flush();
  screen_bytes("S");
  console_suspend();
  EXPECT_TRUE(modes_as_before());
  EXPECT_NE(screen_bytes("\x1b[?1049l").find("\x1b[?1049l"), std::string::npos);
  console_resume();
  EXPECT_FALSE(modes_as_before());
  const std::string s = screen_bytes("\x1b[?25h");
  EXPECT_NE(s.find("\x1b[?1049h"), std::string::npos);
  EXPECT_NE(s.find("\x1b[2J"), std::string::npos);
  EXPECT_NE(s.find('S'), std::string::npos);
}

TEST_F(Console, KeyboardOnlyDrawsNothingAndWritesPlain) {
  ASSERT_TRUE(console_open(console_mode::keyboard_only, path.c_str()));
  put_cell(0, 0, 'K', 0x07);
  console_flush();
  console_write_plain("ready\n", 6);
  const std::string s = screen_bytes("ready");
  EXPECT_EQ(s, "ready\r\n");
  type("1");
  EXPECT_EQ(poll_key(), 0x0231);
}

TEST_F(Console, MachineShutdownClosesTheConsole) {
  ASSERT_TRUE(console_open(console_mode::full_screen, path.c_str()));
  machine_shutdown();
  EXPECT_EQ(console_current(), console_mode::none);
  EXPECT_TRUE(modes_as_before());
  machine_boot(testing_pc::test_machine());
}

// The other ways out: a normal exit (atexit) and a fatal signal put the modes
// back and leave the alternate screen, in a child that owns the console.
TEST_F(Console, ExitAndFatalSignalRestoreTheTerminal) {
  enum how { by_exit, by_abort, by_segv };
  for (how h : {by_exit, by_abort, by_segv}) {
    SCOPED_TRACE(h);
    const pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      const rlimit no_core{0, 0};
      setrlimit(RLIMIT_CORE, &no_core);
      if (!console_open(console_mode::full_screen, path.c_str())) _exit(3);
      if (h == by_exit) std::exit(0);
      raise(h == by_abort ? SIGABRT : SIGSEGV);
      _exit(4);
    }
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    if (h == by_exit) {
      EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    } else {
      EXPECT_TRUE(WIFSIGNALED(status)) << status;
    }
    EXPECT_NE(screen_bytes("\x1b[?1049l").find("\x1b[?1049l"), std::string::npos);
    EXPECT_TRUE(modes_as_before());
  }
}

// The status texts are kept as handed over, by name; names pc/ cannot keep
// are refused without touching the list.
TEST(ConsoleStatus, TextsAreKeptByNameAndReplaced) {
  const std::string long_value(STATUS_VALUE_ROOM + 20, 'x');
  struct step {
    const char* name;
    const char* value;
    bool kept;
    const char* then_name;
    std::string then_value;
  } steps[] = {
      {"test-a", "first", true, "test-a", "first"},
      {"test-b", "other", true, "test-a", "first"},
      {"test-a", "second", true, "test-a", "second"},
      {"test-b", nullptr, true, "test-b", ""},
      {"test-b", long_value.c_str(), true, "test-b", long_value.substr(0, STATUS_VALUE_ROOM - 1)},
      {"", "x", false, "", ""},
      {nullptr, "x", false, "test-a", "second"},
      {"a-name-of-16-chr", "x", false, "a-name-of-16-chr", ""},
      {"never-set", "", true, "not-there", ""},
  };
  for (const step& s : steps) {
    SCOPED_TRACE(s.name ? s.name : "(null)");
    EXPECT_EQ(console_set_status(s.name, s.value), s.kept);
    EXPECT_EQ(console_status_text(s.then_name), s.then_value);
  }
  for (const char* n : {"test-a", "test-b", "never-set"}) console_set_status(n, "");
}

}  // namespace
