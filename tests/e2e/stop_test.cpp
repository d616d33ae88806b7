// The sysop's terminal and the system's signals end to end: a caller on the door's
// own terminal, the sysop's window closing under a local and a remote page.
#include <gtest/gtest.h>
#include <signal.h>
#include <string.h>
#include <termios.h>

#include <fstream>
#include <string>
#include <vector>

#include "e2e_harness.h"

namespace {

using e2e::side;

constexpr const char* MENU_PROMPT = "Please select the reason for this page:";
constexpr const char* SUMMARY_PROMPT = "Please enter a single line summary explaining your page:";

std::vector<std::string> lines_of(const std::string& path) {
  std::vector<std::string> out;
  std::ifstream f(path);
  for (std::string l; std::getline(f, l);) out.push_back(l);
  return out;
}

class Stop : public e2e::door_test {
 protected:
  // A page with a log; com_port 0 is a local caller.
  e2e::options setup(int com_port, e2e::line_kind line) {
    e2e::caller_info c;
    c.com_port = com_port;
    put("DOOR.SYS", e2e::door_sys(c));
    put("tolvane.cfg", e2e::config_file(e2e::sample_config("DOOR.SYS", "PAGE.LOG")));
    e2e::options o;
    o.program = "app/tolvane";
    o.args = {"tolvane.cfg"};
    o.line = line;
    o.clock_rate = 1;
    o.deadline_ms = 8000;
    return o;
  }
  bool log_ended() const {
    const auto l = lines_of(path("PAGE.LOG"));
    return !l.empty() && l.back().rfind("Page Ended: ", 0) == 0;
  }
};

// A BBS that runs the door on the caller's own terminal: that terminal is the line,
// and the sysop has no screen in this run (the caller's bytes reach the pty).
TEST_F(Stop, CallerOnTheDoorsOwnTerminalIsServedAsTheLine) {
  for (const char* com : {"stdio", "fd:0", "stdio,telnet"}) {
    SCOPED_TRACE(com);
    e2e::options o = setup(1, e2e::line_kind::none);
    o.env = {{"TOLVANE_COM1", com}};
    auto& p = start(o);
    ASSERT_TRUE(p.wait_for_text(side::sysop, MENU_PROMPT));
    ASSERT_TRUE(p.send_sysop("q"));
    ASSERT_TRUE(p.wait_exit(0));
    EXPECT_TRUE(log_ended());
    unsigned lflag = 0;
    ASSERT_TRUE(p.sysop_lflag(lflag));
    EXPECT_TRUE(lflag & ECHO);
    EXPECT_TRUE(lflag & ICANON);
    proc.reset();
  }
}

// Every signal of SIGTERM's kind ends a local page through the door's own way out:
// the log's end line, and the sysop's terminal back in its normal modes.
TEST_F(Stop, OtherTerminatingSignalsPutTheTerminalBack) {
  for (const int sig : {SIGUSR1, SIGUSR2, SIGALRM, SIGVTALRM, SIGRTMIN}) {
    SCOPED_TRACE(strsignal(sig));
    auto& p = start(setup(0, e2e::line_kind::none));
    ASSERT_TRUE(p.wait_for_text(side::sysop, MENU_PROMPT));
    kill(p.pid(), sig);
    ASSERT_TRUE(p.wait_exit(1));
    EXPECT_TRUE(log_ended());
    unsigned lflag = 0;
    ASSERT_TRUE(p.sysop_lflag(lflag));
    EXPECT_TRUE((lflag & (ECHO | ICANON)) == (ECHO | ICANON));
    proc.reset();
  }
}

// A remote page goes on for the caller, with nothing drawn and no spin.
TEST_F(Stop, SysopWindowClosedLeavesTheRemoteCallerServed) {
  e2e::options o = setup(1, e2e::line_kind::socket_fd);
  auto& p = start(o);
  ASSERT_TRUE(p.wait_for_text(side::caller, MENU_PROMPT));
  p.close_sysop_terminal();
  ASSERT_TRUE(p.send_caller("1"));
  ASSERT_TRUE(p.wait_for_text(side::caller, SUMMARY_PROMPT));
  const long before = p.cpu_ticks();
  p.pump_for(300);
  const long after = p.cpu_ticks();
  ASSERT_GE(before, 0);
  EXPECT_LT(after - before, 10) << "busy while waiting for the caller";
  ASSERT_TRUE(p.send_caller("help\r"));
  ASSERT_TRUE(p.wait_for_text(side::caller, "PAGING:"));
  ASSERT_FALSE(p.exited());
}

}  // namespace
