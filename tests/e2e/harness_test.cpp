// The end-to-end harness itself (on /bin/sh, so the plumbing is proven whatever the
// door can do yet), then the first runs of the built tolvane and belltest.
#include <gtest/gtest.h>

#include <string>

#include "e2e_harness.h"

namespace {

using e2e::side;

// Runs short shell scripts as the door program and compares what reaches the sysop's pty and the
// caller's line with fixed text, so the plumbing is checked apart from the door. A test fills an
// options value, calls start(), waits for known output before it sends input, and reads the screen
// rows after wait_exit(). The drop file test starts no process and checks only the text builders,
// while the last tests put the built programs through the same start and wait steps.
class Harness : public e2e::door_test {
 protected:
  e2e::process& sh(const std::string& script, e2e::line_kind line = e2e::line_kind::none) {
    e2e::options o;
    o.program = "/bin/sh";
    o.args = {"-c", script};
    o.line = line;
    return start(o);
  }
};

TEST_F(Harness, SysopPtyIsTheControllingTerminalOf80x25) {
  // stty prints rows before columns, hence "25 80". Opening /dev/tty succeeds only with a
  // controlling terminal, which the three -t tests alone would not prove.
  auto& p = sh("stty size; echo via-tty >/dev/tty; [ -t 0 ] && [ -t 1 ] && [ -t 2 ] && echo all-tty");
  ASSERT_TRUE(p.started());
  ASSERT_TRUE(p.wait_exit(0));
  EXPECT_EQ(p.row(side::sysop, 0), "25 80");
  EXPECT_EQ(p.row(side::sysop, 1), "via-tty");
  EXPECT_EQ(p.row(side::sysop, 2), "all-tty");
}

TEST_F(Harness, EnvironmentHasTheTestDefaultsAndTheWorkingDirectory) {
  e2e::options o;
  o.program = "/bin/sh";
  // ${NAME-unset} prints "unset" only for a variable that does not exist; one set to an empty
  // string would print nothing, so the two cases stay distinct.
  o.args = {"-c", "echo \"s=$TOLVANE_SPEAKER c=${TOLVANE_CONSOLE-unset} x=$X_TEST\"; pwd;"
                  " echo \"$TOLVANE_COM2 $TOLVANE_CLOCK_RATE ${TOLVANE_COM1-unset}\""};
  o.env = {{"X_TEST", "42"}};
  o.line = e2e::line_kind::socket_fd;
  o.com_port = 2;
  o.com_suffix = ",telnet";
  o.clock_rate = 60;
  setenv("TOLVANE_CONSOLE", "/dev/null", 1);  // the tester's own settings never leak in
  auto& p = start(o);
  // Cleared before the first ASSERT, since a failing ASSERT returns at once and would leave the
  // variable set for later tests in this process.
  unsetenv("TOLVANE_CONSOLE");
  ASSERT_TRUE(p.wait_exit(0));
  EXPECT_EQ(p.row(side::sysop, 0), "s=none c=unset x=42");
  EXPECT_EQ(p.row(side::sysop, 1), dir.path());
  EXPECT_EQ(p.row(side::sysop, 2), "fd:3,telnet 60 unset");
}

TEST_F(Harness, NoOtherDescriptorIsInherited) {
  auto& p = sh("n=3; while [ $n -lt 256 ]; do [ -e /proc/$$/fd/$n ] && echo leak $n; n=$((n+1)); done; echo done",
               e2e::line_kind::socket_fd);
  ASSERT_TRUE(p.wait_exit(0));
  EXPECT_EQ(p.row(side::sysop, 0), "leak 3");  // the caller's line, and nothing else
  EXPECT_EQ(p.row(side::sysop, 1), "done");
}

TEST_F(Harness, SocketLineIsFd3BothWays) {
  // read returns only at a line end, so the caller's "hello" needs its newline.
  auto& p = sh("echo \"com=$TOLVANE_COM1\"; echo to-caller >&3; read x <&3; echo \"got $x\"",
               e2e::line_kind::socket_fd);
  ASSERT_TRUE(p.wait_for_bytes(side::caller, "to-caller\n"));
  ASSERT_TRUE(p.send_caller("hello\n"));
  ASSERT_TRUE(p.wait_exit(0));
  EXPECT_EQ(p.row(side::sysop, 0), "com=fd:3");
  EXPECT_EQ(p.row(side::sysop, 1), "got hello");
  EXPECT_EQ(p.row(side::caller, 0), "to-caller");  // the caller's terminal shows it too
}

TEST_F(Harness, LargeEchoNeverDeadlocks) {
  // More than the socket buffers hold both ways: sending must keep reading.
  e2e::options o;
  o.program = "/bin/sh";
  // head stops by count, so the script exits after the last byte without needing a hang-up.
  o.args = {"-c", "head -c 1000000 <&3 >&3"};
  o.line = e2e::line_kind::socket_fd;
  o.caller_terminal = false;
  auto& p = start(o);
  std::string data(1000000, 'x');
  // Marks every 997th byte with a changing letter (0 gives 'a', 997 gives 'j', 1994 gives 's'), so
  // a lost or swapped block shows, which a plain run of x could hide.
  for (size_t i = 0; i < data.size(); i += 997) data[i] = char('a' + i % 26);
  ASSERT_TRUE(p.send_caller(data));
  ASSERT_TRUE(p.wait_exit(0));
  // Compared inside EXPECT_TRUE so that a mismatch does not print both megabyte strings.
  EXPECT_TRUE(p.bytes(side::caller) == data);
}

TEST_F(Harness, StdioLineLeavesStandardErrorOnThePty) {
  // Standard output is the caller's line here, so "err abc" is the first thing on the sysop's
  // screen and lands in row 0.
  auto& p = sh("echo \"com=$TOLVANE_COM1\"; read x; echo \"err $x\" >&2", e2e::line_kind::stdio);
  ASSERT_TRUE(p.wait_for_bytes(side::caller, "com=stdio\n"));
  ASSERT_TRUE(p.send_caller("abc\n"));
  ASSERT_TRUE(p.wait_exit(0));
  EXPECT_EQ(p.row(side::sysop, 0), "err abc");
}

TEST_F(Harness, PtyLineIsOpenedByItsPath) {
  // Raw mode comes first: "xyz" has no line end, and a cooked terminal would hold it back from
  // head. Raw mode also stops newline translation on output, hence the explicit \r\n.
  auto& p = sh("stty raw -echo <\"$TOLVANE_COM1\"; printf 'on the line\\r\\n' >\"$TOLVANE_COM1\";"
               " head -c 3 <\"$TOLVANE_COM1\"",
               e2e::line_kind::pty_path);
  ASSERT_TRUE(p.wait_for_row(side::caller, 0, "on the line"));
  ASSERT_TRUE(p.send_caller("xyz"));
  ASSERT_TRUE(p.wait_exit(0));
  EXPECT_EQ(p.row(side::sysop, 0), "xyz");
  EXPECT_EQ(p.caller_tty().rfind("/dev/pts/", 0), 0u);
}

TEST_F(Harness, KeysArriveAsXtermSendsThem) {
  // head must get exactly the bytes sent below, 5 + 2 + 5 + 1 + 1 = 14; with fewer it would keep
  // waiting and the script would not end.
  auto& p = sh("stty raw -echo; printf 'ready\\r\\n'; head -c 14 | od -An -tx1 | tr -d '\\n'");
  ASSERT_TRUE(p.wait_for_row(side::sysop, 0, "ready"));  // keys typed before raw mode would be cooked
  ASSERT_TRUE(p.send_sysop(e2e::key::F5));                  // 1b 5b 31 35 7e
  ASSERT_TRUE(p.send_sysop(e2e::key::alt('h')));           // 1b 68
  ASSERT_TRUE(p.send_sysop(std::string(e2e::key::F10)));    // 1b 5b 32 31 7e
  ASSERT_TRUE(p.send_escape(side::sysop));                  // 1b
  ASSERT_TRUE(p.send_sysop(e2e::key::ENTER));               // 0d
  ASSERT_TRUE(p.wait_exit(0));
  EXPECT_EQ(p.row(side::sysop, 1), " 1b 5b 31 35 7e 1b 68 1b 5b 32 31 7e 1b 0d");
}

TEST_F(Harness, CellAttributesComeFromTheEmulator) {
  // Codes 31 and 44 become colours 1 and 4, and the bright 97 becomes 8 + 7 = 15. The leading 0
  // before B clears A's blink, and after the last reset -1 stands for the default colours.
  auto& p = sh("printf '\\033[5;31;44mA\\033[0;97;40mB\\033[0mC'");
  ASSERT_TRUE(p.wait_exit(0));
  const struct {
    int col;
    const char* text;
    int fg, bg;
    bool blink;
  } cases[] = {{0, "A", 1, 4, true}, {1, "B", 15, 0, false}, {2, "C", -1, -1, false}};
  for (const auto& c : cases) {
    const e2e::cell got = p.cell_at(side::sysop, 0, c.col);
    EXPECT_EQ(got.text, c.text);
    EXPECT_EQ(got.fg, c.fg) << c.text;
    EXPECT_EQ(got.bg, c.bg) << c.text;
    EXPECT_EQ(got.blink, c.blink) << c.text;
  }
}

TEST_F(Harness, ExitStatusOfASignalIs128Plus) {
  auto& p = sh("kill -TERM $$");
  EXPECT_TRUE(p.wait_exit(128 + 15));
}

TEST_F(Harness, HangUpIsAnEndOfFileOnTheLine) {
  // cat returns only at end of file on the line, so "gone" appears only once the hang-up has
  // reached the script.
  auto& p = sh("echo ready >&3; cat <&3 >/dev/null; echo gone", e2e::line_kind::socket_fd);
  ASSERT_TRUE(p.wait_for_bytes(side::caller, "ready"));
  p.hang_up();
  ASSERT_TRUE(p.wait_exit(0));
  EXPECT_EQ(p.row(side::sysop, 0), "gone");
}

TEST_F(Harness, FaketimeSetsTheWallClockOnly) {
  e2e::options o;
  o.program = "/bin/sh";
  // Seconds are left out so that the test tolerates the clock running on from 23:15:00.
  o.args = {"-c", "date '+%Y-%m-%d %H:%M'"};
  o.faketime = "2026-12-22 23:15:00";
  auto& p = start(o);
  ASSERT_TRUE(p.wait_exit(0));
  EXPECT_EQ(p.row(side::sysop, 0), "2026-12-22 23:15");
}

TEST_F(Harness, TimeoutReportsBothScreens) {
  e2e::options o;
  o.program = "/bin/sh";
  // cat waits on the terminal, where nobody types, so the program is still alive when the deadline
  // passes.
  o.args = {"-c", "echo on-screen; echo on-line >&3; exec cat"};
  o.line = e2e::line_kind::socket_fd;
  o.deadline_ms = 300;
  auto& p = start(o);
  ASSERT_TRUE(p.wait_for_text(side::caller, "on-line"));
  // Kept as a value instead of asserted, because this wait is meant to fail and its message is
  // what the test examines.
  const ::testing::AssertionResult r = p.wait_for_text(side::sysop, "never shown");
  ASSERT_FALSE(r);
  const std::string msg = r.message();
  EXPECT_NE(msg.find("never shown"), std::string::npos);
  EXPECT_NE(msg.find(" 0|on-screen"), std::string::npos);
  EXPECT_NE(msg.find(" 0|on-line"), std::string::npos);
  EXPECT_NE(msg.find("still running"), std::string::npos);
}

TEST(DropFiles, LinesEndInCrLfAndThePortLineComesFirst) {
  const struct {
    bool door_sys;
    int port;
    size_t lines;
    const char* first;
  } cases[] = {{true, 2, 52, "COM2:"}, {true, 0, 52, "COM0:"}, {false, 1, 13, "KELDMOOR BBS"}};
  for (const auto& c : cases) {
    e2e::caller_info who;
    who.com_port = c.port;
    const std::string f = c.door_sys ? e2e::door_sys(who) : e2e::dorinfo_def(who);
    size_t crlf = 0, lf = 0;
    // Equal counts prove that no bare line feed slipped in; i > 0 keeps f[i - 1] in range should
    // the text begin with one.
    for (size_t i = 0; i < f.size(); ++i)
      if (f[i] == '\n') ++lf, crlf += i > 0 && f[i - 1] == '\r';
    EXPECT_EQ(lf, c.lines);
    EXPECT_EQ(crlf, c.lines);
    EXPECT_EQ(f.substr(0, f.find('\r')), c.first);
  }
  // Two given lines plus 14 blank ones make 16, the same number of entries sample_config returns.
  std::string blank14;
  for (int i = 0; i < 14; ++i) blank14 += "\r\n";
  EXPECT_EQ(e2e::config_file({"A", "B"}), "A\r\nB\r\n" + blank14);
  EXPECT_EQ(e2e::sample_config("DOOR.SYS", "PAGE.LOG").size(), 16u);
  e2e::caller_info who;
  who.com_port = 3;
  // The leading \r\n in the pattern makes COM3 match as a whole line, not as the tail of another.
  EXPECT_NE(e2e::dorinfo_def(who).find("\r\nCOM3\r\n2400 BAUD,N,8,1\r\n"), std::string::npos);
}

// The built programs.

class Programs : public e2e::door_test {};

TEST_F(Programs, TolvaneWithoutArgumentPrintsTheUsageAndExits1) {
  e2e::options o;
  o.program = "app/tolvane";
  auto& p = start(o);
  ASSERT_TRUE(p.wait_exit(1));
  // Two blank lines, the two usage lines from their first column, nothing else.
  for (int r = 0; r < 25; ++r) {
    const char* want = r == 2   ? "The proper syntax is tolvane <config file>"
                       : r == 3 ? "<config file> is the complete path and name of the tolvane config file"
                                : "";
    EXPECT_EQ(p.row(side::sysop, r), want) << "row " << r;
  }
  int row, col;
  // Blank rows alone cannot show whether the last usage line was ended; the cursor at the start of
  // row 4 does.
  p.cursor(side::sysop, row, col);
  EXPECT_EQ(row, 4);  // the second line ended with its line end
  EXPECT_EQ(col, 0);
}

TEST_F(Programs, BelltestShowsItsMenuAndEndsOnQ) {
  e2e::options o;
  o.program = "belltest/belltest";
  auto& p = start(o);
  const char* menu = "Press 1-6 for page bell type, Q to exit";
  ASSERT_TRUE(p.wait_for_text(side::sysop, menu));
  // Only an EXPECT, so a missing second line still lets the test send Q and check the exit.
  EXPECT_TRUE(p.wait_for_text(side::sysop, "press any key during page test to exit"));
  ASSERT_TRUE(p.send_sysop("Q"));
  ASSERT_TRUE(p.wait_exit(0));
}

}  // namespace
