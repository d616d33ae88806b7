// Diagnostic lines: where standard error may take them in each role, held lines
// after the terminal is back, and the file identity used to pick the role.
#include "pc/host/diagnostics.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <pty.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <string>
#include <vector>

using namespace pc::host;

namespace {

std::vector<std::string> sunk;
void sink(const char* line) { sunk.emplace_back(line); }

// Standard error is a pipe for the test's length, read back without blocking.
class Diagnostics : public testing::Test {
 protected:
  int saved_stderr = -1;
  int pipe_rd = -1;
  void SetUp() override {
    sunk.clear();
    diag_reset_for_tests(sink);
    int p[2];
    ASSERT_EQ(pipe2(p, O_NONBLOCK | O_CLOEXEC), 0);
    saved_stderr = dup(2);
    dup2(p[1], 2);
    close(p[1]);
    pipe_rd = p[0];
  }
  void TearDown() override {
    dup2(saved_stderr, 2);
    close(saved_stderr);
    close(pipe_rd);
    diag_reset_for_tests(nullptr);
  }
  std::string written() {
    char buf[4096];
    const ssize_t n = read(pipe_rd, buf, sizeof buf);
    return n > 0 ? std::string(buf, static_cast<size_t>(n)) : std::string();
  }
};

TEST_F(Diagnostics, EachRoleSendsStandardErrorWhatItMay) {
  struct row {
    diag_stderr role;
    const char* at_once;
    const char* after_release;
  } rows[] = {
      {diag_stderr::free, "log: no room\n", ""},
      {diag_stderr::console, "", "log: no room\n"},
      {diag_stderr::caller_line, "", ""},
  };
  for (const row& r : rows) {
    diag_reset_for_tests(sink);
    sunk.clear();
    diag_set_stderr(r.role);
    diag_printf("log: %s", "no room");
    EXPECT_EQ(written(), r.at_once) << static_cast<int>(r.role);
    diag_release();
    EXPECT_EQ(written(), r.after_release) << static_cast<int>(r.role);
    EXPECT_EQ(sunk, std::vector<std::string>{"log: no room"});  // the system log has it in every role
  }
}

// Standard error may be the caller's terminal until the caller's line is bound:
// lines wait for that, then go where the role then says; a run that ends first
// never writes them there.
TEST_F(Diagnostics, HeldUntilTheCallersLineIsBound) {
  struct row {
    const char* name;
    bool bound;
    diag_stderr role;  // as the binding left it
    const char* at_bound;
    const char* after_release;
  } rows[] = {
      {"a terminal of its own", true, diag_stderr::free, "early\n", ""},
      {"the caller's terminal", true, diag_stderr::caller_line, "", ""},
      {"the console's terminal", true, diag_stderr::console, "", "early\n"},
      {"the run ends first", false, diag_stderr::free, "", ""},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.name);
    diag_reset_for_tests(sink);
    sunk.clear();
    diag_hold_until_line_bound(true);
    diag_line("early");
    EXPECT_EQ(written(), "");
    diag_set_stderr(r.role);
    if (r.bound) diag_line_bound();
    EXPECT_EQ(written(), r.at_bound);
    diag_release();
    EXPECT_EQ(written(), r.after_release);
    EXPECT_EQ(sunk, std::vector<std::string>{"early"});
  }
}

// Every line, whatever standard error may take, is appended to the diagnostics
// file: the door's own (0600), or the console group's to read (0640).
TEST_F(Diagnostics, EveryLineIsAppendedToTheFile) {
  char dir[] = "/tmp/tolvane-diag-XXXXXX";
  ASSERT_NE(mkdtemp(dir), nullptr);
  const std::string path = std::string(dir) + "/diagnostics.log";
  struct row {
    gid_t gid;
    mode_t mode;
  };
  std::vector<row> rows = {{static_cast<gid_t>(-1), 0600}, {getegid(), 0640}};
  if (geteuid() == 0) rows.push_back({getegid() + 1, 0640});  // a group other than the door's own
  const mode_t saved_umask = umask(077);  // the mode is the door's choice, not the umask's
  for (const row& r : rows) {
    SCOPED_TRACE(std::to_string(r.gid) + " " + std::to_string(r.mode));
    unlink(path.c_str());
    diag_reset_for_tests(sink);
    diag_set_file(path.c_str(), r.gid);
    diag_set_stderr(diag_stderr::caller_line);
    diag_line("first");
    diag_hold_until_line_bound(true);
    diag_line("second\x1b[2J");
    std::ifstream f(path);
    std::vector<std::string> lines;
    for (std::string l; std::getline(f, l);) lines.push_back(l);
    const std::string pid = " tolvane[" + std::to_string(getpid()) + "]: ";
    ASSERT_EQ(lines.size(), 2u);
    for (size_t i = 0; i < 2; ++i) {
      EXPECT_EQ(lines[i].size() > 19 ? lines[i].substr(19, pid.size()) : "", pid) << lines[i];  // after the time
    }
    EXPECT_EQ(lines[0].substr(19 + pid.size()), "first");
    EXPECT_EQ(lines[1].substr(19 + pid.size()), "second\x1b[2J");
    struct stat st;
    ASSERT_EQ(stat(path.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, r.mode);
    if (r.gid != static_cast<gid_t>(-1)) {
      EXPECT_EQ(st.st_gid, r.gid);
    }
  }
  umask(saved_umask);
  diag_reset_for_tests(nullptr);
  unlink(path.c_str());
  rmdir(dir);
}

TEST_F(Diagnostics, ALineEndInsideNeverSplitsTheLineAndLongLinesAreCut) {
  diag_line("first\nsecond");
  EXPECT_EQ(written(), "first second\n");
  diag_line(std::string(2 * DIAG_LINE_MAX, 'x').c_str());
  EXPECT_EQ(written().size(), DIAG_LINE_MAX);  // DIAG_LINE_MAX - 1 characters and the line end
}

TEST_F(Diagnostics, HeldLinesBeyondTheTableStillReachTheSystemLog) {
  diag_set_stderr(diag_stderr::console);
  for (int i = 0; i < DIAG_HELD_MAX + 3; ++i) diag_printf("line %d", i);
  EXPECT_EQ(sunk.size(), static_cast<size_t>(DIAG_HELD_MAX + 3));
  diag_release();
  const std::string out = written();
  EXPECT_NE(out.find("line 0\n"), std::string::npos);
  EXPECT_EQ(out.find("line " + std::to_string(DIAG_HELD_MAX) + "\n"), std::string::npos);
}

TEST(DiagnosticsSameFile, TerminalsByDeviceOtherFilesByInode) {
  int master = -1, slave = -1;
  ASSERT_EQ(openpty(&master, &slave, nullptr, nullptr, nullptr), 0);
  char name[64];
  ASSERT_EQ(ttyname_r(slave, name, sizeof name), 0);
  const int again = open(name, O_RDWR | O_NOCTTY);
  int p[2], q[2];
  ASSERT_EQ(pipe(p), 0);
  ASSERT_EQ(pipe(q), 0);
  const int dup_end = dup(p[0]);
  EXPECT_TRUE(diag_same_file(slave, again));
  EXPECT_TRUE(diag_same_file(p[0], dup_end));
  EXPECT_FALSE(diag_same_file(p[0], q[0]));
  EXPECT_FALSE(diag_same_file(slave, p[0]));
  EXPECT_FALSE(diag_same_file(slave, -1));
  for (int fd : {master, slave, again, p[0], p[1], q[0], q[1], dup_end}) close(fd);
}

// The console opens the controlling terminal as /dev/tty, whose own device number
// is not the terminal's: standard error on that same terminal went unrecognised,
// and diagnostics (and a notifier's output) were written across the console.
TEST(DiagnosticsSameFile, ControllingTerminalOpenedAsDevTtyIsItsTerminal) {
  int master = -1, slave = -1;
  ASSERT_EQ(openpty(&master, &slave, nullptr, nullptr, nullptr), 0);
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    // A session whose controlling terminal is the pty, as a BBS gives the door.
    if (setsid() < 0 || ioctl(slave, TIOCSCTTY, 0) != 0) _exit(2);
    const int tty = open("/dev/tty", O_RDWR | O_NOCTTY);
    if (tty < 0) _exit(3);
    int p[2];
    if (pipe(p) != 0) _exit(4);
    _exit(diag_same_file(tty, slave) && diag_same_file(slave, tty) && !diag_same_file(tty, p[0]) ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
  close(master);
  close(slave);
}

}  // namespace
