// door_open: the drop-file kind from the name, the files as a BBS leaves them (any
// case on disk), local mode, and the start-up codes of a bad drop file.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <pty.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "door/console/console.h"
#include "door/serial/serial.h"
#include "door/door.h"
#include "tests/door/door_state_access.h"
#include "pc/host/diagnostics.h"
#include "pc/video.h"
#include "support/machine_fixture.h"
#include "support/scratch_dir.h"

namespace {

// The start-up diagnostics a test asked to see, one line each.
std::vector<std::string> diag_lines;
// Passed to diag_reset_for_tests as the receiver of each diagnostic; the vector builds its own
// string from line, so the text outlives the buffer it came in.
void keep_diag(const char* line) { diag_lines.emplace_back(line); }

// Tests put files into dir, call open() and then read the global door and serial_port records that
// door_open filled.
class DoorOpen : public testing_pc::MachineTest {
 protected:
  // Each test starts with no diagnostics kept and leaves none behind: a forked
  // child inherits what the last test kept.
  void SetUp() override {
    MachineTest::SetUp();
    diag_lines.clear();
  }
  void TearDown() override {
    // Only a run that got as far as hooking the port needs closing, and that has to happen before
    // MachineTest::TearDown ends the machine under it.
    if (serial_port.vectors_hooked) door_close();
    pc::host::diag_reset_for_tests(nullptr);
    diag_lines.clear();
    MachineTest::TearDown();
  }
  // Copies both texts into writable members, because door_open upper-cases the path in place. The
  // copies stop one byte short of each array, so the zero from the initialiser stays as the
  // terminator. Inside the fixture this name hides the system call, which has to be written
  // ::open.
  int open(const std::string& path, const char* second = "") {
    std::strncpy(drop, path.c_str(), sizeof drop - 1);
    std::strncpy(line16, second, sizeof line16 - 1);
    return door_open(drop, line16);
  }
  char drop[256] = {};
  char line16[128] = {};
  testing_pc::scratch_dir dir;
};

// None of these paths exists, so every row ends in START_NO_DROP_FILE, yet kind and node are
// already set: both come from the name before the file is looked for. A PCBOARD directory
// outweighs the file name, even for DOOR32.SYS. For a DORINFO name the node is the character right
// after DORINFO, so DORINFO.DEF gives a dot.
TEST_F(DoorOpen, KindFromTheUpperCasedPath) {
  struct row {
    const char* path;
    drop_kind_t kind;
    const char* node;
  };
  const row rows[] = {
      {"C:\\PCBOARD\\DOOR.SYS", drop_kind_t::pcboard, "   "},
      {"/nowhere/callinfo.bbs", drop_kind_t::callinfo, "   "},
      {"c:\\bbs\\dorinfo2.def", drop_kind_t::dorinfo, "2"},
      {"/nowhere/DORINFO.DEF", drop_kind_t::dorinfo, "."},
      {"/nowhere/door.sys", drop_kind_t::door_sys, "   "},
      {"/nowhere/Generic.Sys", drop_kind_t::generic, "   "},
      {"/nowhere/door32.sys", drop_kind_t::door32, "   "},
      {"C:\\PCBOARD\\DOOR32.SYS", drop_kind_t::pcboard, "   "},
  };
  // The record is not reset between rows, so the three blanks expected after the "2" and "." rows
  // show that door_open sets node_text afresh.
  for (const auto& r : rows) {
    EXPECT_EQ(open(r.path), START_NO_DROP_FILE) << r.path;
    EXPECT_EQ(door.drop_kind, r.kind) << r.path;
    EXPECT_STREQ(door.node_text, r.node) << r.path;
  }
  // Opened once more because drop now holds the last path of the table.
  EXPECT_EQ(open("c:\\bbs\\dorinfo2.def"), START_NO_DROP_FILE);
  EXPECT_STREQ(drop, "C:\\BBS\\DORINFO2.DEF");  // upper-cased in place
}

// The file exists and still fails, so an unknown name is refused whatever is on disk; an empty
// path gets the same code.
TEST_F(DoorOpen, UnknownNameFailsWithoutAFile) {
  dir.put("USERS.DAT", "x");
  EXPECT_EQ(open(dir / "USERS.DAT"), START_UNKNOWN_KIND);
  EXPECT_EQ(open(""), START_UNKNOWN_KIND);
}

TEST_F(DoorOpen, BadDropFiles) {
  dir.put("empty/DOOR.SYS", "");
  std::filesystem::create_directories(dir / "dir/DOOR.SYS");
  EXPECT_EQ(open(dir / "empty/DOOR.SYS"), START_READ_ERROR);
  EXPECT_EQ(open(dir / "missing/DOOR.SYS"), START_NO_DROP_FILE);
  const int r = open(dir / "dir/DOOR.SYS");
  // A directory can fail either when it is opened or when it is read, so both codes pass.
  EXPECT_TRUE(r == START_NO_DROP_FILE || r == START_READ_ERROR) << r;
  EXPECT_EQ(serial_port.vectors_hooked, 0);
  // Nothing was drawn.
  for (int row = 0; row < 25; ++row) EXPECT_EQ(pc::video_row_text(row), std::string(80, ' '));
}

TEST_F(DoorOpen, LowerCaseFileOfALinuxBbsOpens) {
  const std::string bytes = testing_pc::file_bytes(std::string(TOLVANE_SOURCE_DIR) + "/examples/DOOR.SYS");
  dir.put("Node1/door.sys", bytes);
  // An ASSERT, since the fields below mean nothing unless the open succeeded.
  ASSERT_EQ(open(dir / "Node1/door.sys"), START_OK);
  EXPECT_EQ(door.drop_kind, drop_kind_t::door_sys);
  EXPECT_STREQ(door.caller_name, "JOHN Q PUBLIC");
  EXPECT_EQ(door.com_port, 1);
  EXPECT_EQ(door.local_mode, 0);
  EXPECT_EQ(door.text_drop_file, 1);
  // The logon time is kept as hh:mm, five characters, while the start date has eight.
  EXPECT_EQ(std::strlen(door.logon_time), 5u);
  EXPECT_STREQ(door.clock_time, door.start_time);
  EXPECT_EQ(std::strlen(door.start_date), 8u);
  EXPECT_EQ(local_get_attr(), 7);
  EXPECT_EQ(input_line()[0], '\0');
}

TEST_F(DoorOpen, DrivePathOfADosBbs) {
  dir.put("bbs/node1/DORINFO1.DEF",
          testing_pc::file_bytes(std::string(TOLVANE_SOURCE_DIR) + "/examples/DORINFO1.DEF"));
  // Maps drive C: to the scratch directory for this one call.
  setenv("TOLVANE_DRIVE_C", dir.path().c_str(), 1);
  const int r = open("c:\\bbs\\node1\\dorinfo1.def");
  // Unset before the ASSERT, which would leave the test on failure and pass the variable on to
  // later tests.
  unsetenv("TOLVANE_DRIVE_C");
  ASSERT_EQ(r, START_OK);
  EXPECT_STREQ(door.node_text, "1");
  EXPECT_STREQ(door.caller_name, "JOHN PUBLIC");
  // The blank after 2400 is part of the field; nothing trims it.
  EXPECT_STREQ(door.connect_speed, "2400 ");
}

TEST_F(DoorOpen, LocalSpeedRunsLocally) {
  const std::string bytes = testing_pc::file_bytes(std::string(TOLVANE_SOURCE_DIR) + "/examples/local/DOOR.SYS");
  dir.put("DOOR.SYS", bytes);
  // An override in line 16 is not even looked at for a local run.
  ASSERT_EQ(open(dir / "DOOR.SYS", "PORT:3E8"), START_OK);
  EXPECT_EQ(door.local_mode, 1);
  EXPECT_STREQ(door.connect_speed, "Local");
}

// A generic file has a port and minutes but no speed, so connect_speed stays empty; COM1: alone
// must keep the run from being local.
TEST_F(DoorOpen, GenericWithAPortIsNotLocal) {
  dir.put("GENERIC.SYS", "X\r\nCOM1:\r\n30\r\n");
  ASSERT_EQ(open(dir / "GENERIC.SYS"), START_OK);
  EXPECT_EQ(door.local_mode, 0);
  EXPECT_STREQ(door.node_text, "   ");
  EXPECT_EQ(door.page_length, 23);
  EXPECT_EQ(door.minutes_left, 30);
}

// True when nothing at all was written to the far end of a line.
bool nothing_arrived(int far_end) {
  char b;
  // far_end must be non-blocking, or the read would hang when all is well. EAGAIN means the line
  // is open and empty; a byte read, or a 0 for a closed line, counts as false.
  return read(far_end, &b, 1) < 0 && errno == EAGAIN;
}

// Each row names one descriptor in a fresh DOOR32.SYS and checks the result code, the one
// diagnostic line, and that neither far end received a byte.
TEST_F(DoorOpen, Door32HandleMustBeTheLineItsCommTypeSays) {
  int sock[2], cloexec_sock[2], pipe_fds[2], master = -1, slave = -1;
  ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, sock), 0);
  // A close-on-exec descriptor cannot live through the exec that starts a door, so no BBS can have
  // passed it.
  ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, cloexec_sock), 0);
  ASSERT_EQ(pipe(pipe_fds), 0);
  ASSERT_EQ(openpty(&master, &slave, nullptr, nullptr, nullptr), 0);
  fcntl(sock[1], F_SETFL, O_NONBLOCK);
  fcntl(master, F_SETFL, O_NONBLOCK);
  // O_NOCTTY keeps this terminal from becoming the controlling terminal of the test process.
  const int read_only_tty = ::open(ptsname(master), O_RDONLY | O_NOCTTY);
  ASSERT_GE(read_only_tty, 0);
  int datagram[2];
  ASSERT_EQ(socketpair(AF_UNIX, SOCK_DGRAM, 0, datagram), 0);
  const int listener = socket(AF_INET, SOCK_STREAM, 0);
  ASSERT_GE(listener, 0);
  sockaddr_in any{};
  any.sin_family = AF_INET;
  any.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // The port is 0 from the initialiser, so the system picks a free one.
  ASSERT_EQ(bind(listener, reinterpret_cast<sockaddr*>(&any), sizeof any), 0);
  ASSERT_EQ(listen(listener, 1), 0);
  // Yields a number that is surely not open. It comes after all the other descriptors are made,
  // since the next one created would take the freed number.
  const int closed = dup(sock[0]);
  close(closed);
  struct row {
    const char* name;
    const char* type;
    int handle;  // -1: line 2 empty
    int result;
    const char* diag;  // the line names the drop file and says this; null for none
  };
  const row rows[] = {
      {"telnet socket", "2", sock[0], START_OK, nullptr},
      {"serial tty", "1", slave, START_OK, nullptr},
      {"local ignores the handle", "0", closed, START_OK, nullptr},
      {"telnet pipe", "2", pipe_fds[1], START_READ_ERROR, "comm handle %d is not a socket"},
      {"telnet tty", "2", slave, START_READ_ERROR, "comm handle %d is not a socket"},
      {"telnet datagram socket", "2", datagram[0], START_READ_ERROR, "comm handle %d is not a stream socket"},
      {"telnet listening socket", "2", listener, START_READ_ERROR, "comm handle %d is not a connected socket"},
      {"serial socket", "1", sock[0], START_READ_ERROR, "comm handle %d is not a terminal"},
      {"read-only tty", "1", read_only_tty, START_READ_ERROR, "comm handle %d is not open for reading and writing"},
      {"standard error", "2", 2, START_READ_ERROR, "comm handle 2 is the door's standard error"},
      {"closed", "2", closed, START_READ_ERROR, "comm handle %d is not open"},
      {"the door's own", "2", cloexec_sock[0], START_READ_ERROR,
       "comm handle %d is not one the BBS passed (close-on-exec)"},
      {"no handle", "2", -1, START_READ_ERROR, "line 2 names no comm handle"},
      {"unknown comm type", "3", sock[0], START_READ_ERROR, "comm type 3 is not 0 (local), 1 (serial) or 2 (telnet)"},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.name);
    diag_lines.clear();
    pc::host::diag_reset_for_tests(keep_diag);
    const std::string handle = r.handle < 0 ? "" : std::to_string(r.handle);
    dir.put("DOOR32.SYS", std::string(r.type) + "\r\n" + handle + "\r\n38400\r\nBBS\r\n7\r\nJohn Public\r\nJP\r\n"
                              "50\r\n30\r\n1\r\n4\r\n");
    const std::string path = dir / "DOOR32.SYS";
    EXPECT_EQ(open(path), r.result);
    if (r.diag) {
      char want[200];
      // Formats without a %d simply ignore the extra argument.
      std::snprintf(want, sizeof want, r.diag, r.handle);
      ASSERT_EQ(diag_lines.size(), 1u);
      // path is the test's own string, untouched by the upper-casing of drop, so the message has
      // to show the spelling that was passed in.
      EXPECT_EQ(diag_lines[0], path + ": " + want);
      EXPECT_EQ(serial_port.vectors_hooked, 0);
    } else {
      // The message after << is evaluated only on failure, so the empty vector is not indexed when
      // the check holds.
      EXPECT_TRUE(diag_lines.empty()) << diag_lines[0];
      EXPECT_EQ(door.local_mode, r.type[0] == '0' ? 1 : 0);
      EXPECT_EQ(door.com_port, r.type[0] == '0' ? 0 : 1);
      EXPECT_STREQ(door.node_text, "4");
    }
    // Closed before the far ends are read, so bytes sent by the close would be caught too. Later
    // rows use sock[0] and slave again and expect them still open, so closing the door must leave
    // the BBS's descriptors alone.
    if (serial_port.vectors_hooked) door_close();
    EXPECT_TRUE(nothing_arrived(sock[1]));
    EXPECT_TRUE(nothing_arrived(master));
  }
  pc::host::diag_reset_for_tests(nullptr);
  // closed is left out, as its number was given back long ago.
  for (int fd : {sock[0], sock[1], cloexec_sock[0], cloexec_sock[1], pipe_fds[0], pipe_fds[1], master, slave,
                 read_only_tty, datagram[0], datagram[1], listener})
    close(fd);
}

// Line 2 is digits with blanks or CR around them; anything else names no
// descriptor, and is refused rather than read as the number it starts with.
TEST_F(DoorOpen, Door32HandleIsDigitsAndNothingElse) {
  int sock[2];
  ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, sock), 0);
  const std::string n = std::to_string(sock[0]);
  struct row {
    std::string line2;
    bool taken;
  };
  const row rows[] = {
      {n, true}, {"  " + n + "  ", true}, {n + "\r", true}, {"\r " + n, true},
      {n + "x", false}, {"-" + n, false}, {"+" + n, false}, {n + " 1", false}, {"0x" + n, false},
      {"99999999999", false},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.line2);
    diag_lines.clear();
    pc::host::diag_reset_for_tests(keep_diag);
    dir.put("DOOR32.SYS", "2\r\n" + r.line2 + "\r\n38400\r\nBBS\r\n7\r\nJohn Public\r\nJP\r\n50\r\n30\r\n1\r\n4\r\n");
    const std::string path = dir / "DOOR32.SYS";
    EXPECT_EQ(open(path), r.taken ? START_OK : START_READ_ERROR);
    if (r.taken) {
      EXPECT_TRUE(diag_lines.empty());
    } else {
      ASSERT_EQ(diag_lines.size(), 1u);
      EXPECT_EQ(diag_lines[0], path + ": line 2 is not a comm handle (the number of a descriptor the BBS passed)");
    }
    if (serial_port.vectors_hooked) door_close();
  }
  pc::host::diag_reset_for_tests(nullptr);
  close(sock[0]);
  close(sock[1]);
}

// A BBS that gives the caller's socket as every standard descriptor and names
// handle 2: the door refuses it, and tells the sysop, never the caller.
TEST_F(DoorOpen, Door32HandleOnStandardErrorTellsTheCallerNothing) {
  int sock[2];
  ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, sock), 0);
  dir.put("DOOR32.SYS", "2\r\n2\r\n38400\r\nBBS\r\n7\r\nJohn Public\r\nJP\r\n50\r\n30\r\n1\r\n4\r\n");
  const std::string path = dir / "DOOR32.SYS";
  // The child does the work, so only its descriptor 2 is replaced and the test run keeps its own
  // standard error.
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    dup2(sock[0], 2);
    pc::host::diag_reset_for_tests(keep_diag);  // standard error as the role says
    const int rc = open(path);
    // The child reports by exit code alone: 0 for a refusal with exactly one diagnostic. _exit
    // keeps it from running the parent's exit handlers or going on with other tests.
    _exit(rc == START_READ_ERROR && diag_lines.size() == 1 ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  // The parent still holds sock[0], so an empty line would block the read instead of ending it.
  // The child has been waited for, so whatever it wrote is already here.
  fcntl(sock[1], F_SETFL, O_NONBLOCK);
  char buf[512];
  const ssize_t got = read(sock[1], buf, sizeof buf);
  // The length is checked first because -1 cast to size_t would be a huge count.
  EXPECT_LT(got, 1) << std::string(buf, got > 0 ? static_cast<size_t>(got) : 0);
  close(sock[0]);
  close(sock[1]);
}

}  // namespace
