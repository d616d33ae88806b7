// The console served on a Unix socket, end to end: the built tolvane with a
// caller on a socketpair and no terminal for its console, and the built
// tolvane-console on a pty of its own, its screen read back through libvterm.
// A page answered through the attach; detach and re-attach mid-chat and a second
// attach taking over; clients that stop reading, send garbage or vanish
// mid-frame while the caller floods; an attach by another uid; the F5 shell
// worked through the attach; the default socket of a door with no terminal and
// --list; what the socket path may and may not be.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "e2e_harness.h"
#include "pc/host/attach.h"

namespace {

using e2e::side;

constexpr const char* MENU_PROMPT = "Please select the reason for this page:";
constexpr const char* SUMMARY_PROMPT = "Please enter a single line summary explaining your page:";
constexpr const char* PAGED = "Hey sysop, you're being paged";
constexpr const char* DETACH = "\x1d" "q";

// A raw client of the socket, for the misbehaving ones.
int connect_raw(const std::string& path) {
  const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_un a{};
  a.sun_family = AF_UNIX;
  std::memcpy(a.sun_path, path.data(), path.size());
  if (connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
    close(fd);
    return -1;
  }
  return fd;
}

std::string frame(pc::host::attach_type t, const std::string& payload) {
  std::string f;
  pc::host::attach_put(f, t, payload.data(), payload.size());
  return f;
}

class ConsoleAttach : public e2e::door_test {
 protected:
  std::string sock() const { return path("console.sock"); }

  // A remote caller on COM1; the door's console is the socket only. The alarm
  // runs long enough (100 cycles) for an answer on the fast clock.
  e2e::options door_setup(std::vector<std::pair<std::string, std::string>> env = {}) {
    put("DOOR.SYS", e2e::door_sys(e2e::caller_info{}));
    std::vector<std::string> cfg = e2e::sample_config("DOOR.SYS", "PAGE.LOG");
    cfg[5] = "100";
    put("tolvane.cfg", e2e::config_file(cfg));
    e2e::options o;
    o.program = "app/tolvane";
    o.args = {"tolvane.cfg"};
    o.line = e2e::line_kind::socket_fd;
    o.keep_line_end = true;
    o.clock_rate = 20;
    o.env = {{"TOLVANE_CONSOLE", "unix:" + sock()}};
    for (auto& e : env) o.env.push_back(e);
    return o;
  }

  std::unique_ptr<e2e::process> attach(const std::string& socket_path, std::vector<std::string> prefix = {}) {
    e2e::options o;
    o.speaker = "";
    if (prefix.empty()) {
      o.program = "tolvane-console/tolvane-console";
      o.args = {socket_path};
    } else {
      o.program = prefix[0];
      prefix.erase(prefix.begin());
      o.args = prefix;
      o.args.push_back(e2e::binary_path("tolvane-console/tolvane-console"));
      o.args.push_back(socket_path);
    }
    return std::make_unique<e2e::process>(o, dir.path());
  }

  ::testing::AssertionResult until_alarm(e2e::process& p, const char* summary) {
    if (auto r = p.wait_for_text(side::caller, MENU_PROMPT); !r) return r;
    if (auto r = p.send_caller("1"); !r) return r;
    if (auto r = p.wait_for_text(side::caller, SUMMARY_PROMPT); !r) return r;
    if (auto r = p.send_caller(std::string(summary) + "\r"); !r) return r;
    return p.wait_for_text(side::caller, "PAGING:");
  }

  static bool socket_there(const std::string& p) {
    struct stat st;
    return lstat(p.c_str(), &st) == 0 && S_ISSOCK(st.st_mode);
  }
};

TEST_F(ConsoleAttach, PageAnsweredThroughTheAttachedConsole) {
  auto& door = start(door_setup());
  ASSERT_TRUE(until_alarm(door, "printer on fire"));
  struct stat st;
  ASSERT_EQ(lstat(sock().c_str(), &st), 0);
  EXPECT_TRUE(S_ISSOCK(st.st_mode));
  EXPECT_EQ(st.st_mode & 0777, 0600u);

  // Attached while the alarm rings: the screen as it stands, then the bell.
  auto con = attach(sock());
  ASSERT_TRUE(con->wait_for_text(side::sysop, PAGED)) << door.dump();
  EXPECT_TRUE(con->wait_for_text(side::sysop, "PRINTER ON FIRE"));
  EXPECT_TRUE(con->wait_for_bytes(side::sysop, "\a"));
  ASSERT_TRUE(con->send_sysop("a"));
  ASSERT_TRUE(door.wait_for_text(side::caller, "Hello John, what can I do for you?"));
  ASSERT_TRUE(con->wait_for_row(side::sysop, 0, "Hello John, what can I do for you?"));
  EXPECT_TRUE(con->wait_for_row(side::sysop, 11, "ESC to Exit"));
  ASSERT_TRUE(door.send_caller("caller speaking"));
  ASSERT_TRUE(con->wait_for_text(side::sysop, "caller speaking"));
  ASSERT_TRUE(con->send_sysop("sysop speaking"));
  ASSERT_TRUE(door.wait_for_text(side::caller, "sysop speaking"));
  ASSERT_TRUE(con->send_escape(side::sysop));
  ASSERT_TRUE(door.wait_for_text(side::caller, "Goodbye John!"));
  ASSERT_TRUE(door.wait_exit(0));
  EXPECT_TRUE(con->wait_for_bytes(side::sysop, "the door has ended"));
  ASSERT_TRUE(con->wait_exit(0));
  EXPECT_FALSE(socket_there(sock())) << "the socket goes away with the door";
}

TEST_F(ConsoleAttach, DetachAndReattachMidChatAndASecondAttachTakesOver) {
  auto& door = start(door_setup());
  ASSERT_TRUE(until_alarm(door, "hello"));
  auto first = attach(sock());
  ASSERT_TRUE(first->wait_for_text(side::sysop, PAGED));
  ASSERT_TRUE(first->send_sysop("a"));
  ASSERT_TRUE(door.wait_for_text(side::caller, "Hello John"));
  ASSERT_TRUE(first->send_sysop("before"));
  ASSERT_TRUE(door.wait_for_text(side::caller, "before"));
  ASSERT_TRUE(first->send_sysop(DETACH));
  EXPECT_TRUE(first->wait_for_bytes(side::sysop, "detached"));
  ASSERT_TRUE(first->wait_exit(0));

  // The door runs on as with no console: the caller still chats.
  ASSERT_TRUE(door.send_caller("while away"));
  ASSERT_TRUE(door.wait_for_text(side::caller, "while away"));
  auto second = attach(sock());
  ASSERT_TRUE(second->wait_for_text(side::sysop, "while away")) << "the screen as it stands, at once";
  EXPECT_TRUE(second->wait_for_text(side::sysop, "before"));
  ASSERT_TRUE(second->send_sysop("back"));
  ASSERT_TRUE(door.wait_for_text(side::caller, "back"));

  auto third = attach(sock());
  ASSERT_TRUE(third->wait_for_text(side::sysop, "back"));
  EXPECT_TRUE(second->wait_for_bytes(side::sysop, "another tolvane-console attached"));
  ASSERT_TRUE(second->wait_exit(0));
  ASSERT_TRUE(third->send_escape(side::sysop));
  ASSERT_TRUE(door.wait_for_text(side::caller, "Goodbye John!"));
  ASSERT_TRUE(door.wait_exit(0));
}

TEST_F(ConsoleAttach, ClientsThatStopReadingSendGarbageOrVanishNeverStallTheCaller) {
  auto& door = start(door_setup());
  ASSERT_TRUE(until_alarm(door, "flood"));
  auto con = attach(sock());
  ASSERT_TRUE(con->wait_for_text(side::sysop, PAGED));
  ASSERT_TRUE(con->send_sysop("a"));
  ASSERT_TRUE(door.wait_for_text(side::caller, "Hello John"));
  con.reset();  // killed: its terminal closes under it

  // Attached, then never reading a byte: every frame from here on piles up.
  const int stuck = connect_raw(sock());
  ASSERT_GE(stuck, 0);
  const std::string hello = frame(pc::host::attach_type::attach, std::string(1, char(pc::host::ATTACH_VERSION)));
  ASSERT_EQ(write(stuck, hello.data(), hello.size()), ssize_t(hello.size()));
  // One that stops mid-frame, and one that sends garbage.
  const int half = connect_raw(sock());
  ASSERT_GE(half, 0);
  ASSERT_EQ(write(half, "\x03\x01", 2), 2);
  const int garbage = connect_raw(sock());
  ASSERT_GE(garbage, 0);
  ASSERT_EQ(write(garbage, "GET / HTTP/1.0\r\n\r\n", 18), 18);

  // The caller floods the chat; every line comes back while nobody reads.
  for (int i = 0; i < 400; ++i) {
    const std::string line = "flood line " + std::to_string(i) + " the quick brown fox jumps\r";
    ASSERT_TRUE(door.send_caller(line));
  }
  ASSERT_TRUE(door.send_caller("end of flood"));
  ASSERT_TRUE(door.wait_for_text(side::caller, "end of flood"));
  int unread = 0;
  ASSERT_EQ(ioctl(stuck, FIONREAD, &unread), 0);
  // Frames piled up unread, several screens of them: the door ran on against them.
  // (How many depends on how often the busy door reached an idle moment to draw.)
  EXPECT_GT(unread, int(3 * pc::host::ATTACH_SCREEN_BYTES));
  close(half);

  // A real attach now takes over and sees the screen as it stands.
  auto later = attach(sock());
  ASSERT_TRUE(later->wait_for_text(side::sysop, "end of flood")) << door.dump();
  ASSERT_TRUE(later->send_escape(side::sysop));
  ASSERT_TRUE(door.wait_for_text(side::caller, "Goodbye John!"));
  ASSERT_TRUE(door.wait_exit(0));
  close(stuck);
  close(garbage);
}

TEST_F(ConsoleAttach, AnotherUidIsRefusedByTheCredentialCheck) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to run the client as nobody";
  auto& door = start(door_setup());
  ASSERT_TRUE(until_alarm(door, "who"));
  // The mode would let anyone in: the peer credentials alone must refuse.
  ASSERT_EQ(chmod(dir.path().c_str(), 0755), 0);
  ASSERT_EQ(chmod(sock().c_str(), 0666), 0);
  auto intruder = attach(sock(), {"/usr/bin/setpriv", "--reuid=nobody", "--regid=nogroup", "--clear-groups"});
  EXPECT_TRUE(intruder->wait_for_bytes(side::sysop, "not allowed to attach"));
  ASSERT_TRUE(intruder->wait_exit(0));
  EXPECT_EQ(intruder->bytes(side::sysop).find(PAGED), std::string::npos) << "no screen reaches it";
  ASSERT_TRUE(door.wait_for_bytes(side::sysop, "refused"));  // the diagnostic on its standard error

  // The owner still attaches and answers.
  auto owner = attach(sock());
  ASSERT_TRUE(owner->wait_for_text(side::sysop, PAGED));
  ASSERT_TRUE(owner->send_sysop("q"));
  ASSERT_TRUE(door.wait_exit(0));
}

TEST_F(ConsoleAttach, MembersOfTheConsoleGroupMayAttach) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to run the client as another user";
  struct row {
    const char* name;
    std::vector<std::string> as;
  };
  const row rows[] = {
      {"primary group", {"/usr/bin/setpriv", "--reuid=nobody", "--regid=nogroup", "--clear-groups"}},
      {"supplementary group", {"/usr/bin/setpriv", "--reuid=nobody", "--regid=daemon", "--groups=nogroup"}},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.name);
    auto& door = start(door_setup({{"TOLVANE_CONSOLE_GROUP", "nogroup"}}));
    ASSERT_TRUE(until_alarm(door, "group"));
    struct stat st;
    ASSERT_EQ(lstat(sock().c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0660u);
    EXPECT_EQ(st.st_gid, 65534u);
    ASSERT_EQ(chmod(dir.path().c_str(), 0755), 0);
    auto member = attach(sock(), r.as);
    ASSERT_TRUE(member->wait_for_text(side::sysop, PAGED)) << door.dump();
    ASSERT_TRUE(member->send_sysop("q"));
    ASSERT_TRUE(door.wait_exit(0));
  }
}

TEST_F(ConsoleAttach, ASmallTerminalShowsTheNoticeWhileTheDoorRunsOn) {
  auto& door = start(door_setup());
  ASSERT_TRUE(until_alarm(door, "small"));
  // The client's terminal made 70x20 before it starts.
  auto small = attach(sock(), {"/bin/sh", "-c", "stty rows 20 cols 70 && exec \"$0\" \"$1\""});
  ASSERT_TRUE(small->wait_for_text(side::sysop, "Tolvane needs an 80x25 window")) << door.dump();
  EXPECT_EQ(small->screen(side::sysop).find(PAGED), std::string::npos);
  ASSERT_TRUE(small->send_sysop("a"));  // its keys still reach the door
  ASSERT_TRUE(door.wait_for_text(side::caller, "Hello John"));
  ASSERT_TRUE(small->send_escape(side::sysop));
  ASSERT_TRUE(door.wait_exit(0));
}

TEST_F(ConsoleAttach, F5ShellWorkedThroughTheAttach) {
  auto& door = start(door_setup({{"COMSPEC", "/bin/sh"}}));
  ASSERT_TRUE(until_alarm(door, "shell"));
  auto con = attach(sock());
  ASSERT_TRUE(con->wait_for_text(side::sysop, PAGED));
  ASSERT_TRUE(con->send_sysop("a"));
  ASSERT_TRUE(con->wait_for_row(side::sysop, 11, "ESC to Exit"));
  ASSERT_TRUE(con->send_sysop(e2e::key::F5));
  ASSERT_TRUE(con->wait_for_text(side::sysop, "#")) << door.dump();
  // The shell's terminal is a pty the attach relays, not /dev/null.
  ASSERT_TRUE(con->send_sysop("test -t 0 && echo on-a-$((6*7))-tty\r"));
  ASSERT_TRUE(con->wait_for_text(side::sysop, "on-a-42-tty"));
  ASSERT_TRUE(con->send_sysop("exit\r"));
  ASSERT_TRUE(door.wait_for_bytes(side::caller, "Sysop has returned"));
  ASSERT_TRUE(con->send_sysop("back in chat"));
  ASSERT_TRUE(con->wait_for_text(side::sysop, "back in chat")) << "the door's screen again";
  EXPECT_TRUE(con->wait_for_row(side::sysop, 11, "ESC to Exit"));
  ASSERT_TRUE(con->send_escape(side::sysop));
  ASSERT_TRUE(door.wait_for_text(side::caller, "Goodbye John!"));
  ASSERT_TRUE(door.wait_exit(0));
}

TEST_F(ConsoleAttach, WithoutATerminalTheDefaultSocketIsServedAndListed) {
  const std::string run = path("run");
  e2e::options o = door_setup({{"TOLVANE_RUNTIME_DIR", run}});
  o.env.erase(o.env.begin());  // TOLVANE_CONSOLE unset
  // No controlling terminal, as under a BBS service.
  o.args.insert(o.args.begin(), {"-w", e2e::binary_path("app/tolvane")});
  o.program = "/usr/bin/setsid";
  auto& door = start(o);
  ASSERT_TRUE(until_alarm(door, "service"));
  const std::string node_sock = run + "/node-1.sock";
  struct stat st;
  ASSERT_EQ(stat(run.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  ASSERT_TRUE(socket_there(node_sock)) << door.dump();

  e2e::options l;
  l.program = "tolvane-console/tolvane-console";
  l.args = {"--list", run};
  l.speaker = "";
  e2e::process list(l, dir.path());
  EXPECT_TRUE(list.wait_for_bytes(side::sysop, "ringing"));
  EXPECT_NE(list.bytes(side::sysop).find("JOHN PUBLIC"), std::string::npos) << list.dump();
  ASSERT_TRUE(list.wait_exit(0));

  // With no argument: the one ringing node, found through TOLVANE_RUNTIME_DIR.
  e2e::options a;
  a.program = "tolvane-console/tolvane-console";
  a.env = {{"TOLVANE_RUNTIME_DIR", run}};
  a.speaker = "";
  e2e::process con(a, dir.path());
  ASSERT_TRUE(con.wait_for_text(side::sysop, PAGED));
  ASSERT_TRUE(con.send_sysop("q"));
  ASSERT_TRUE(door.wait_exit(0));
}

TEST_F(ConsoleAttach, ALiveDefaultSocketMeansNoSocketNeverARefusedCaller) {
  const std::string run = path("run");
  ASSERT_EQ(mkdir(run.c_str(), 0700), 0);
  // Someone already serves node 1.
  const int other = socket(AF_UNIX, SOCK_STREAM, 0);
  sockaddr_un a{};
  a.sun_family = AF_UNIX;
  const std::string node_sock = run + "/node-1.sock";
  std::memcpy(a.sun_path, node_sock.data(), node_sock.size());
  ASSERT_EQ(bind(other, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
  ASSERT_EQ(listen(other, 1), 0);
  e2e::options o = door_setup({{"TOLVANE_RUNTIME_DIR", run}});
  o.env.erase(o.env.begin());
  o.args.insert(o.args.begin(), {"-w", e2e::binary_path("app/tolvane")});
  o.program = "/usr/bin/setsid";
  auto& door = start(o);
  ASSERT_TRUE(until_alarm(door, "busy"));
  EXPECT_TRUE(door.wait_for_bytes(side::sysop, "another door is serving it"));
  EXPECT_TRUE(socket_there(node_sock));
  close(other);
}

TEST_F(ConsoleAttach, SocketPathThatIsNotOursIsRefusedWithOneLine) {
  struct row {
    const char* name;
    void (*make)(const std::string& p, const std::string& dir);
    const char* problem;
  };
  const row rows[] = {
      {"symlink", [](const std::string& p, const std::string& d) { (void)!symlink((d + "/elsewhere").c_str(), p.c_str()); },
       "is a symbolic link"},
      {"file", [](const std::string& p, const std::string&) { close(open(p.c_str(), O_CREAT | O_WRONLY, 0600)); },
       "exists and is not a socket"},
      {"directory", [](const std::string& p, const std::string&) { mkdir(p.c_str(), 0700); },
       "exists and is not a socket"},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.name);
    const std::string p = path(std::string("bad-") + r.name + ".sock");
    r.make(p, dir.path());
    e2e::options o = door_setup();
    // A forced charset: the line of the charset found out is not this test's.
    o.env = {{"TOLVANE_CONSOLE", "unix:" + p}, {"TOLVANE_CHARSET", "cp437"}};
    auto& door = start(o);
    EXPECT_TRUE(door.wait_for_bytes(side::sysop, "TOLVANE_CONSOLE=unix:" + p + ": " + r.problem));
    ASSERT_TRUE(door.wait_exit(1));
    const std::string& out = door.bytes(side::sysop);
    EXPECT_EQ(std::count(out.begin(), out.end(), '\n'), 1) << out;
  }
  // A stale socket of ours (nobody listening) is taken over.
  const std::string stale = path("stale.sock");
  {
    const int s = socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un a{};
    a.sun_family = AF_UNIX;
    std::memcpy(a.sun_path, stale.data(), stale.size());
    ASSERT_EQ(bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
    close(s);
  }
  e2e::options o = door_setup();
  o.env = {{"TOLVANE_CONSOLE", "unix:" + stale}};
  auto& door = start(o);
  ASSERT_TRUE(door.wait_for_text(side::caller, MENU_PROMPT));
  auto con = attach(stale);
  ASSERT_TRUE(con->wait_for_text(side::sysop, MENU_PROMPT));
  ASSERT_TRUE(door.send_caller("q"));
  ASSERT_TRUE(door.wait_exit(0));
}

}  // namespace
