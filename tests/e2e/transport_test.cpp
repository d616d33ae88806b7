// The built tolvane started as BBS software starts doors, on each way the caller's
// line can reach it: a DOOR32.SYS handle (telnet socket, serial tty, local), a TCP
// connection the door makes (DOOR32.SYS naming no handle), a TCP connection or a
// Unix socket as standard input, a pty as standard input and
// controlling terminal, and a tty named by TOLVANE_COM1. The caller's screen is read
// back as rows; the summary in the log shows whether telnet commands were taken out.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstdio>

#include <string>
#include <vector>

#include "e2e_harness.h"
#include "support/scratch_dir.h"

namespace {

using e2e::side;

constexpr const char* MENU_PROMPT = "Please select the reason for this page:";
constexpr const char* SUMMARY_PROMPT = "Please enter a single line summary explaining your page:";
constexpr const char* STATUS_HELP = "ALT-H=Help";  // the sysop's status area, never the caller's
// A summary with a telnet command (IAC NOP) inside.
constexpr std::string_view SUMMARY_KEYS = "ab\xff\xf1" "cd\r";

enum class drop { door_sys, door32_telnet, door32_serial, door32_serial_stdin, door32_no_handle };

struct transport_case {
  const char* name;
  e2e::line_kind line;
  drop file;
  bool set_com;  // TOLVANE_COM1 names the line (otherwise the default decides)
  bool telnet;   // the door takes telnet commands out of what the caller sends
};

const transport_case TRANSPORTS[] = {
    {"door32_telnet_socket", e2e::line_kind::socket_fd, drop::door32_telnet, false, true},
    {"door32_serial_tty", e2e::line_kind::pty_fd, drop::door32_serial, false, false},
    {"door32_tcp_connect", e2e::line_kind::tcp_connect, drop::door32_no_handle, true, false},
    {"tcp_stdin", e2e::line_kind::tcp_stdio, drop::door_sys, false, true},
    {"unix_socket_stdin", e2e::line_kind::stdio, drop::door_sys, false, false},
    {"pty_stdin", e2e::line_kind::pty_stdio, drop::door_sys, false, false},
    {"tty_path", e2e::line_kind::pty_path, drop::door_sys, true, false},
};

class Transport : public e2e::door_test {
 protected:
  // A remote ANSI caller; the alarm runs long enough for the sysop to answer.
  e2e::options setup(const transport_case& c) {
    const e2e::caller_info caller;
    switch (c.file) {
      case drop::door_sys: put("DOOR.SYS", e2e::door_sys(caller)); break;
      case drop::door32_telnet: put("DOOR32.SYS", e2e::door32_sys(caller, 2, 3)); break;
      case drop::door32_serial: put("DOOR32.SYS", e2e::door32_sys(caller, 1, 3)); break;
      case drop::door32_serial_stdin: put("DOOR32.SYS", e2e::door32_sys(caller, 1, 0)); break;
      case drop::door32_no_handle: put("DOOR32.SYS", e2e::door32_sys(caller, 2, -1)); break;
    }
    std::vector<std::string> cfg =
        e2e::sample_config(c.file == drop::door_sys ? "DOOR.SYS" : "DOOR32.SYS", log_name(c));
    cfg[5] = "100";
    put("tolvane.cfg", e2e::config_file(cfg));
    e2e::options o;
    o.program = "app/tolvane";
    o.args = {"tolvane.cfg"};
    o.line = c.line;
    o.set_com = c.set_com;
    o.caller_telnet = c.telnet;
    o.env = {{"TOLVANE_CHARSET", "cp437"}};  // the bytes as they are: FFh must cross every transport
    o.clock_rate = 20;
    o.deadline_ms = 5000;
    return o;
  }
  // A log of the case's own: the cases share the scratch directory.
  static std::string log_name(const transport_case& c) { return std::string(c.name) + ".LOG"; }
  std::string log_text(const transport_case& c) const { return testing_pc::file_bytes(path(log_name(c))); }
};

TEST_F(Transport, CallerPagesAndChatsOnEveryTransport) {
  for (const transport_case& c : TRANSPORTS) {
    SCOPED_TRACE(c.name);
    auto& p = start(setup(c));
    ASSERT_TRUE(p.started());
    ASSERT_TRUE(p.wait_for_text(side::caller, MENU_PROMPT));
    ASSERT_TRUE(p.wait_for_text(side::sysop, MENU_PROMPT));
    ASSERT_TRUE(p.wait_for_text(side::sysop, STATUS_HELP));
    ASSERT_TRUE(p.send_caller("1"));
    ASSERT_TRUE(p.wait_for_text(side::caller, SUMMARY_PROMPT));
    ASSERT_TRUE(p.send_caller(SUMMARY_KEYS));
    ASSERT_TRUE(p.wait_for_text(side::sysop, "Hey sysop, you're being paged"));
    const std::string summary = c.telnet ? "ABCD" : "AB\xff\xf1" "CD";
    EXPECT_NE(log_text(c).find("  " + summary + "\n"), std::string::npos) << log_text(c);

    ASSERT_TRUE(p.send_sysop("A"));
    ASSERT_TRUE(p.wait_for_text(side::caller, "Hello John, what can I do for you?"));
    ASSERT_TRUE(p.send_caller("caller speaking"));
    ASSERT_TRUE(p.wait_for_text(side::sysop, "caller speaking"));
    ASSERT_TRUE(p.send_escape(side::sysop));
    ASSERT_TRUE(p.wait_for_text(side::caller, "Goodbye John!"));
    ASSERT_TRUE(p.wait_exit(0));
    EXPECT_EQ(p.screen(side::caller).find(STATUS_HELP), std::string::npos) << p.dump();
  }
}

TEST_F(Transport, PtyStdinWithoutAConsoleShowsTheCallerOnlyTheDoor) {
  const transport_case cases[] = {
      {"door_sys", e2e::line_kind::pty_stdio, drop::door_sys, false, false},
      {"door32_handle_0", e2e::line_kind::pty_stdio, drop::door32_serial_stdin, false, false},
  };
  for (const transport_case& c : cases) {
    SCOPED_TRACE(c.name);
    e2e::options o = setup(c);
    o.console_on_sysop_pty = false;
    auto& p = start(o);
    ASSERT_TRUE(p.started());
    ASSERT_TRUE(p.wait_for_text(side::caller, MENU_PROMPT));
    ASSERT_TRUE(p.send_caller("1"));
    ASSERT_TRUE(p.wait_for_text(side::caller, SUMMARY_PROMPT));
    // The caller's rows are the door's: no sysop screen, no status area.
    EXPECT_EQ(p.screen(side::caller).find(STATUS_HELP), std::string::npos) << p.dump();
    EXPECT_EQ(p.row(side::caller, 24), "") << p.dump();
    p.hang_up();
    ASSERT_TRUE(p.wait_exit(1));
    EXPECT_EQ(p.bytes(side::sysop), "");
  }
}

// A BBS that runs its doors on a pty (as `script -qec "tolvane CFG" /dev/null`
// does) gives the door the caller's pty as standard error too. A start that fails
// shows the caller the start-up text only, before the caller's line is bound as
// after; the diagnostic behind it goes to the diagnostics file (and syslog),
// never to them.
TEST_F(Transport, PtyDoorDiagnosticsReachTheFileNotTheCaller) {
  // Another door's console socket, alive, where this door is told to serve its own.
  const std::string taken = path("taken.sock");
  const int other_door = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  ASSERT_GE(other_door, 0);
  sockaddr_un at{};
  at.sun_family = AF_UNIX;
  std::snprintf(at.sun_path, sizeof at.sun_path, "%s", taken.c_str());
  ASSERT_EQ(bind(other_door, reinterpret_cast<const sockaddr*>(&at), sizeof at), 0);
  ASSERT_EQ(listen(other_door, 4), 0);
  struct row {
    const char* name;
    const char* drop_file;  // DORINFO2.DEF: there is none
    std::vector<std::pair<std::string, std::string>> env;
    std::string diagnostic;
    const char* caller_sees;  // the start-up text on DOS standard output, if any
  };
  const row rows[] = {
      {"a missing drop file", "DORINFO2.DEF", {},
       "DORINFO2.DEF: the drop file cannot be opened: No such file or directory",
       "Unable to open BBS door information file"},
      {"a console socket another door serves", "DOOR.SYS", {{"TOLVANE_CONSOLE", "unix:" + taken}},
       "TOLVANE_CONSOLE=unix:" + taken + ": another door is serving it", nullptr},
  };
  put("DOOR.SYS", e2e::door_sys(e2e::caller_info{}));
  for (const row& r : rows) {
    SCOPED_TRACE(r.name);
    put("tolvane.cfg", e2e::config_file(e2e::sample_config(r.drop_file, "PAGE.LOG")));
    e2e::options o;
    o.program = "app/tolvane";
    o.args = {"tolvane.cfg"};
    o.line = e2e::line_kind::pty_stdio;
    o.set_com = false;
    o.console_on_sysop_pty = false;
    o.env = r.env;
    auto& p = start(o);
    ASSERT_TRUE(p.started());
    ASSERT_TRUE(p.wait_exit(1));
    if (r.caller_sees) {
      EXPECT_TRUE(p.wait_for_bytes(side::caller, r.caller_sees));
    }
    EXPECT_EQ(p.bytes(side::caller).find(r.diagnostic), std::string::npos) << p.bytes(side::caller);
    EXPECT_EQ(p.bytes(side::caller).find(r.drop_file + std::string(":")), std::string::npos) << p.bytes(side::caller);
    const std::string logged = testing_pc::file_bytes(path("run/diagnostics.log"));
    EXPECT_NE(logged.find(r.diagnostic + "\n"), std::string::npos) << logged;
  }
  close(other_door);
  struct stat st;
  ASSERT_EQ(stat(path("run/diagnostics.log").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
}

TEST_F(Transport, Door32LocalRunsOnTheConsoleAsADorinfoRun) {
  put("DOOR32.SYS", e2e::door32_sys(e2e::caller_info{.com_port = 0}, 0, 0));
  put("tolvane.cfg", e2e::config_file(e2e::sample_config("DOOR32.SYS", "PAGE.LOG")));
  e2e::options o;
  o.program = "app/tolvane";
  o.args = {"tolvane.cfg"};
  auto& p = start(o);
  ASSERT_TRUE(p.started());
  ASSERT_TRUE(p.wait_for_text(side::sysop, MENU_PROMPT));
  ASSERT_TRUE(p.wait_for_row(side::sysop, 23, "(Local) JOHN PUBLIC"));
  EXPECT_EQ(p.row(side::sysop, 23).rfind("1 (Local) JOHN PUBLIC", 0), 0u) << p.dump();  // node, line 11
  EXPECT_NE(p.row(side::sysop, 24).find("Sec=100"), std::string::npos) << p.dump();
  ASSERT_TRUE(p.send_sysop(e2e::key::F8));
  ASSERT_TRUE(p.wait_exit(1));
}

TEST_F(Transport, Door32ExplicitComSettingWinsOverTheHandle) {
  put("DOOR32.SYS", e2e::door32_sys(e2e::caller_info{}, 2, 250));  // 250: not open
  put("tolvane.cfg", e2e::config_file(e2e::sample_config("DOOR32.SYS", "PAGE.LOG")));
  e2e::options o;
  o.program = "app/tolvane";
  o.args = {"tolvane.cfg"};
  o.line = e2e::line_kind::socket_fd;  // TOLVANE_COM1=fd:3, raw
  o.clock_rate = 20;  // the carrier watch at the end
  auto& p = start(o);
  ASSERT_TRUE(p.started());
  ASSERT_TRUE(p.wait_for_text(side::caller, MENU_PROMPT));
  p.hang_up();
  ASSERT_TRUE(p.wait_exit(1));
}

// A BBS that does not take the door's connection: the run ends as a line without
// carrier at open does, with one line for the sysop saying why.
TEST_F(Transport, TcpLineWithoutAConnectionIsNoCarrierWithOneLine) {
  struct row {
    const char* name;
    bool listening;  // a listener whose backlog is full: the connection is never answered
    const char* why;
  };
  const row rows[] = {{"refused", false, "no connection (Connection refused); no carrier"},
                      {"unanswered", true, "no connection within 10 seconds; no carrier"}};
  for (const row& r : rows) {
    SCOPED_TRACE(r.name);
    const int lst = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    const int queued = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t al = sizeof a;
    ASSERT_EQ(bind(lst, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
    ASSERT_EQ(listen(lst, 0), 0);
    ASSERT_EQ(getsockname(lst, reinterpret_cast<sockaddr*>(&a), &al), 0);
    if (r.listening) ASSERT_EQ(connect(queued, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
    else close(lst);
    put("DOOR32.SYS", e2e::door32_sys(e2e::caller_info{}, 2, -1));
    put("tolvane.cfg", e2e::config_file(e2e::sample_config("DOOR32.SYS", "PAGE.LOG")));
    const std::string value = "tcp:127.0.0.1:" + std::to_string(ntohs(a.sin_port));
    e2e::options o;
    o.program = "app/tolvane";
    o.args = {"tolvane.cfg"};
    o.env = {{"TOLVANE_COM1", value}};
    o.stderr_file = path("stderr.txt");
    o.clock_rate = 1000;  // the ten seconds of machine time pass in ten milliseconds
    auto& p = start(o);
    ASSERT_TRUE(p.started());
    ASSERT_TRUE(p.wait_exit(1));
    const std::string err = testing_pc::file_bytes(path("stderr.txt"));
    EXPECT_EQ(err, "TOLVANE_COM1=" + value + ": " + r.why + "\n");
    if (r.listening) close(lst);
    close(queued);
  }
}

TEST_F(Transport, Door32HandleOfTheWrongKindIsAnUnreadableDropFile) {
  // A telnet handle that is a tty: nothing may reach it.
  put("DOOR32.SYS", e2e::door32_sys(e2e::caller_info{}, 2, 3));
  put("tolvane.cfg", e2e::config_file(e2e::sample_config("DOOR32.SYS", "PAGE.LOG")));
  e2e::options o;
  o.program = "app/tolvane";
  o.args = {"tolvane.cfg"};
  o.line = e2e::line_kind::pty_fd;
  o.set_com = false;
  auto& p = start(o);
  ASSERT_TRUE(p.started());
  ASSERT_TRUE(p.wait_exit(1));
  ASSERT_TRUE(p.wait_for_bytes(side::sysop, "Error reading system file -> "));
  // Standard error is a terminal and the caller's line was never bound, so the
  // diagnostic went to the diagnostics file alone: that terminal could have been
  // the caller's.
  EXPECT_EQ(p.bytes(side::sysop).find("comm handle"), std::string::npos) << p.bytes(side::sysop);
  EXPECT_NE(testing_pc::file_bytes(path("run/diagnostics.log")).find("DOOR32.SYS: comm handle 3 is not a socket"),
            std::string::npos);
  EXPECT_EQ(p.bytes(side::caller), "");
}

// The port's own TOLVANE_COM1 wins: the handle field is then not read at all,
// so even one that is no number keeps nobody out.
TEST_F(Transport, Door32HandleIsNotReadWhenThePortIsSet) {
  std::string drop = e2e::door32_sys(e2e::caller_info{}, 2, 3);
  drop.replace(drop.find("\r\n3\r\n"), 5, "\r\n5x\r\n");
  put("DOOR32.SYS", drop);
  put("tolvane.cfg", e2e::config_file(e2e::sample_config("DOOR32.SYS", "PAGE.LOG")));
  e2e::options o;
  o.program = "app/tolvane";
  o.args = {"tolvane.cfg"};
  o.line = e2e::line_kind::socket_fd;
  auto& p = start(o);
  ASSERT_TRUE(p.started());
  ASSERT_TRUE(p.wait_for_text(side::caller, "Please select the reason for this page:"));
  EXPECT_EQ(p.bytes(side::sysop).find("comm handle"), std::string::npos);
  ASSERT_TRUE(p.send_caller("q"));
  ASSERT_TRUE(p.wait_exit(0));
}

}  // namespace
