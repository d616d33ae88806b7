// The sysop's terminal and the system's signals end to end: a caller on the door's
// own terminal, the sysop's window closing under a local and a remote page.
#include <gtest/gtest.h>
#include <signal.h>
#include <string.h>
#include <termios.h>

#include <sys/stat.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <functional>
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
  for (const char* com : {"stdio", "fd:0", "stdio,telnet", "/dev/tty"}) {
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

TEST_F(Stop, SysopWindowClosedEndsALocalPage) {
  auto& p = start(setup(0, e2e::line_kind::none));
  ASSERT_TRUE(p.wait_for_text(side::sysop, MENU_PROMPT));
  p.close_sysop_terminal();
  ASSERT_TRUE(p.wait_exit(1));
  EXPECT_TRUE(log_ended());
}

// A remote page goes on for the caller, with nothing drawn and no spin.
TEST_F(Stop, SysopWindowClosedLeavesTheRemoteCallerServed) {
  e2e::options o = setup(1, e2e::line_kind::socket_fd);
  auto& p = start(o);
  ASSERT_TRUE(p.wait_for_text(side::caller, MENU_PROMPT));
  p.close_sysop_terminal();
  ASSERT_TRUE(p.send_caller("1"));
  ASSERT_TRUE(p.wait_for_text(side::caller, SUMMARY_PROMPT));
  // Half a second of waiting for the caller's summary: the door must sleep it,
  // waking for its timer ticks (about nine) and little else.
  const long before = p.wakeups();
  const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(500);
  while (std::chrono::steady_clock::now() < until && !p.exited()) p.pump_for(50);
  const long after = p.wakeups();
  ASSERT_GE(before, 0);
  EXPECT_GT(after - before, 0) << "never slept while waiting for the caller";
  EXPECT_LT(after - before, 40) << "busy while waiting for the caller";
  ASSERT_TRUE(p.send_caller("help\r"));
  ASSERT_TRUE(p.wait_for_text(side::caller, "PAGING:"));
  ASSERT_FALSE(p.exited());
}

// SIGTERM ends the run within 5 seconds from every state a page can be in, through
// the normal way out: the log's end line, the terminal back, status 1, and the
// caller told to return to the board. Programs that ignore SIGTERM are killed.
class StopInEveryState : public e2e::door_test {
 protected:
  struct state {
    const char* name;
    bool remote;
    std::function<::testing::AssertionResult(e2e::process&)> reach;
  };

  e2e::options setup(bool remote) {
    e2e::caller_info c;
    c.com_port = remote ? 1 : 0;
    put("DOOR.SYS", e2e::door_sys(c));
    // Reason 4 leaves a comment, reason 7 runs the configured program.
    put("REASONS.DAT", e2e::dos_lines({"Technical support,BELL,3", "Question about my account,COMMENT",
                                       "File request,BELL,2", "Just saying hello,NOBELL", "Run it,SHELL"}));
    std::string big;
    for (int i = 0; i < 6000; ++i) big += "\x1b[1;33mThe sysop cannot come to the keyboard right now, line " + std::to_string(i) + "\r\n";
    put("comment.ans", big);
    // A program and a shell that ignore SIGTERM: only SIGKILL ends them.
    put("stubborn.sh", "#!/bin/sh\ntrap '' TERM\necho STUBBORN-UP\nwhile :; do sleep 1; done\n");
    chmod(path("stubborn.sh").c_str(), 0755);
    std::vector<std::string> cfg = e2e::sample_config("DOOR.SYS", "PAGE.LOG");
    cfg[5] = "100";  // the alarm runs for minutes
    cfg[12] = path("stubborn.sh");
    put("tolvane.cfg", e2e::config_file(cfg));
    e2e::options o;
    o.program = "app/tolvane";
    o.args = {"tolvane.cfg"};
    o.line = remote ? e2e::line_kind::socket_fd : e2e::line_kind::none;
    o.clock_rate = 1;
    o.deadline_ms = 8000;
    o.env = {{"COMSPEC", path("stubborn.sh")}};
    return o;
  }
};

using proc_ref = e2e::process&;
constexpr side SYSOP = side::sysop;

::testing::AssertionResult menu(proc_ref p) { return p.wait_for_text(SYSOP, MENU_PROMPT); }
::testing::AssertionResult summary(proc_ref p) {
  if (auto r = menu(p); !r) return r;
  if (auto r = p.send_sysop("1"); !r) return r;
  return p.wait_for_text(SYSOP, SUMMARY_PROMPT);
}
::testing::AssertionResult alarm(proc_ref p) {
  if (auto r = summary(p); !r) return r;
  if (auto r = p.send_sysop("x\r"); !r) return r;
  return p.wait_for_text(SYSOP, "PAGING: *");
}
::testing::AssertionResult split_chat(proc_ref p) {
  if (auto r = alarm(p); !r) return r;
  if (auto r = p.send_sysop("a"); !r) return r;
  return p.wait_for_row(SYSOP, 11, "ESC to Exit");
}
::testing::AssertionResult line_chat(proc_ref p) {
  if (auto r = split_chat(p); !r) return r;
  if (auto r = p.send_sysop("\x13"); !r) return r;
  return p.wait_for_text(SYSOP, "Press ESC to end chat");
}
::testing::AssertionResult f10_chat(proc_ref p) {
  if (auto r = menu(p); !r) return r;
  if (auto r = p.send_sysop(e2e::key::F10); !r) return r;
  return p.wait_for_text(SYSOP, "Sysop chat active.");
}
::testing::AssertionResult comment(proc_ref p) {
  if (auto r = menu(p); !r) return r;
  if (auto r = p.send_sysop("4"); !r) return r;
  if (auto r = p.wait_for_text(SYSOP, SUMMARY_PROMPT); !r) return r;
  if (auto r = p.send_sysop("x\r"); !r) return r;
  return p.wait_for_text(SYSOP, "Press (Enter) to continue");
}
// A remote caller who stops reading (XOFF) while the comment file is shown.
::testing::AssertionResult file_display(proc_ref p) {
  if (auto r = p.wait_for_text(side::caller, MENU_PROMPT); !r) return r;
  if (auto r = p.send_caller("4"); !r) return r;
  if (auto r = p.wait_for_text(side::caller, SUMMARY_PROMPT); !r) return r;
  if (auto r = p.send_caller("x\r\x13"); !r) return r;
  return p.wait_for_text(SYSOP, "keyboard right now, line");
}
::testing::AssertionResult f5_shell(proc_ref p) {
  if (auto r = menu(p); !r) return r;
  if (auto r = p.send_sysop(e2e::key::F5); !r) return r;
  return p.wait_for_text(SYSOP, "STUBBORN-UP");
}
::testing::AssertionResult program_run(proc_ref p) {
  if (auto r = menu(p); !r) return r;
  if (auto r = p.send_sysop("7"); !r) return r;
  if (auto r = p.wait_for_text(SYSOP, SUMMARY_PROMPT); !r) return r;
  if (auto r = p.send_sysop("x\r"); !r) return r;
  return p.wait_for_text(SYSOP, "STUBBORN-UP");
}
// The remote alarm: the caller reads, so the board's message reaches them.
::testing::AssertionResult remote_alarm(proc_ref p) {
  if (auto r = p.wait_for_text(side::caller, MENU_PROMPT); !r) return r;
  if (auto r = p.send_caller("1"); !r) return r;
  if (auto r = p.wait_for_text(side::caller, SUMMARY_PROMPT); !r) return r;
  if (auto r = p.send_caller("x\r"); !r) return r;
  return p.wait_for_text(side::caller, "PAGING: *");
}

TEST_F(StopInEveryState, SigtermEndsTheRunWithinFiveSeconds) {
  const state states[] = {
      {"menu", false, menu},
      {"summary", false, summary},
      {"alarm", false, alarm},
      {"split chat", false, split_chat},
      {"line chat", false, line_chat},
      {"F10 chat", false, f10_chat},
      {"comment screen", false, comment},
      {"file display to a caller who stopped reading", true, file_display},
      {"F5 shell", false, f5_shell},
      {"program run", false, program_run},
      {"remote alarm", true, remote_alarm},
  };
  for (const state& st : states) {
    SCOPED_TRACE(st.name);
    e2e::options o = setup(st.remote);
    o.deadline_ms = 5000;  // the stop's bound, for the exit below
    auto& p = start(o);
    ASSERT_TRUE(st.reach(p));
    kill(p.pid(), SIGTERM);
    ASSERT_TRUE(p.wait_exit(1));
    const auto l = lines_of(path("PAGE.LOG"));
    ASSERT_FALSE(l.empty());
    EXPECT_EQ(l.back().rfind("Page Ended: ", 0), 0u) << l.back();
    unsigned lflag = 0;
    ASSERT_TRUE(p.sysop_lflag(lflag));
    EXPECT_TRUE((lflag & (ECHO | ICANON)) == (ECHO | ICANON));
    if (st.name == std::string("remote alarm")) {
      EXPECT_NE(p.bytes(side::caller).find("Sysop has requested your return to the board..."), std::string::npos);
    }
    proc.reset();
    std::remove(path("PAGE.LOG").c_str());
  }
}

}  // namespace
