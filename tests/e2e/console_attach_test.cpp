// The console served on a Unix socket, end to end: the built tolvane with a
// caller on a socketpair and no terminal for its console, and the built
// tolvane-console on a pty of its own, its screen read back through libvterm.
// A page answered through the attach; detach and re-attach mid-chat and a second
// attach taking over; clients that stop reading, send garbage or vanish
// mid-frame while the caller floods; an attach by another uid; the F5 shell
// worked through the attach; the default socket of a door with no terminal and
// --list; what the socket path may and may not be; the trust rule (directories
// others can write or that are not whose their name says, a server that is not the
// socket's owner), the lock, the versions of the protocol, a node by its number,
// the console group and its directory.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sched.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/mount.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <optional>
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

// The next frame of type t on a raw connection, within a few seconds.
std::optional<std::string> next_frame(int fd, pc::host::attach_type t) {
  struct got_t {
    pc::host::attach_type want;
    std::optional<std::string> payload;
  } got{t, std::nullopt};
  pc::host::attach_parser p;
  pc::host::attach_reset(p, pc::host::attach_side::client);
  while (!got.payload) {
    pollfd pf{fd, POLLIN, 0};
    if (poll(&pf, 1, 5000) <= 0) return std::nullopt;
    uint8_t buf[8192];
    const ssize_t n = read(fd, buf, sizeof buf);
    if (n <= 0) return std::nullopt;
    pc::host::attach_feed(p, buf, static_cast<size_t>(n),
                          [](void* ctx, pc::host::attach_type type, const uint8_t* b, size_t len) {
                            auto& g = *static_cast<got_t*>(ctx);
                            if (type == g.want && !g.payload) g.payload = std::string(reinterpret_cast<const char*>(b), len);
                          },
                          &got);
  }
  return got.payload;
}

// A program that serves a console socket as a planted one would, or a door of the
// first protocol version: it answers an empty QUERY with status (and drops one with
// a payload, as such a door does), and every ATTACH with the BYE "fake door". It
// runs as uid (-1: as the test) and is killed, and its socket removed, when it goes.
class fake_door {
 public:
  fake_door(const std::string& path, const std::string& status, int uid = -1) : path_(path) {
    int ready[2];
    if (pipe(ready) != 0) return;
    pid_ = fork();
    if (pid_ == 0) {
      close(ready[0]);
      signal(SIGPIPE, SIG_IGN);
      if (uid >= 0 && (setgid(65534) != 0 || setuid(static_cast<uid_t>(uid)) != 0)) _exit(1);
      const int l = socket(AF_UNIX, SOCK_STREAM, 0);
      sockaddr_un a{};
      a.sun_family = AF_UNIX;
      std::memcpy(a.sun_path, path.data(), path.size());
      if (bind(l, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || listen(l, 8) != 0) _exit(1);
      (void)!write(ready[1], "r", 1);
      for (;;) {
        const int c = accept(l, nullptr, nullptr);
        if (c < 0) continue;
        char hello[8];
        const ssize_t n = read(c, hello, sizeof hello);
        std::string out;
        if (n >= 3 && hello[0] == char(pc::host::attach_type::query)) {
          if (hello[2] == 0) out = frame(pc::host::attach_type::status, status);
        } else if (n > 0) {
          out = frame(pc::host::attach_type::bye, "fake door");
        }
        (void)!write(c, out.data(), out.size());
        close(c);
      }
    }
    close(ready[1]);
    char r;
    ok_ = pid_ > 0 && read(ready[0], &r, 1) == 1;
    close(ready[0]);
  }
  ~fake_door() {
    if (pid_ > 0) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
    unlink(path_.c_str());
  }
  fake_door(const fake_door&) = delete;
  fake_door& operator=(const fake_door&) = delete;
  bool ok() const { return ok_; }

 private:
  std::string path_;
  pid_t pid_ = -1;
  bool ok_ = false;
};

// This process and its children in a mount namespace of their own, with an empty
// /run: the group layout's /run/tolvane is made there, never on the host. Back to
// the host's namespace when it goes.
class private_run {
 public:
  private_run() {
    saved_ = open("/proc/self/ns/mnt", O_RDONLY | O_CLOEXEC);
    ok_ = saved_ >= 0 && unshare(CLONE_NEWNS) == 0 && mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0 &&
          mount("tmpfs", "/run", "tmpfs", 0, "mode=0755") == 0;
  }
  ~private_run() {
    if (saved_ >= 0) {
      (void)!setns(saved_, CLONE_NEWNS);
      close(saved_);
    }
  }
  private_run(const private_run&) = delete;
  private_run& operator=(const private_run&) = delete;
  bool ok() const { return ok_; }

 private:
  int saved_ = -1;
  bool ok_ = false;
};

// A uid that no account has, different for every test process.
unsigned unused_uid() { return 2000000000u + static_cast<unsigned>(getpid()); }

const std::vector<std::string> NO_RUNTIME_ENV = {"/usr/bin/env", "-u", "XDG_RUNTIME_DIR", "-u", "TOLVANE_RUNTIME_DIR"};

std::vector<std::string> as_user(unsigned uid, const std::string& groups = "") {
  std::vector<std::string> v = NO_RUNTIME_ENV;
  v.insert(v.end(), {"/usr/bin/setpriv", "--reuid=" + std::to_string(uid), "--regid=" + std::to_string(uid)});
  v.push_back(groups.empty() ? "--clear-groups" : "--groups=" + groups);
  return v;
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

  // tolvane-console with these arguments, run through prefix (e.g. as another user).
  std::unique_ptr<e2e::process> console(std::vector<std::string> args, std::vector<std::string> prefix = {},
                                        std::vector<std::pair<std::string, std::string>> env = {}) {
    e2e::options o;
    o.speaker = "";
    o.env = env;
    if (prefix.empty()) {
      o.program = "tolvane-console/tolvane-console";
      o.args = args;
    } else {
      o.program = prefix[0];
      o.args.assign(prefix.begin() + 1, prefix.end());
      o.args.push_back(e2e::binary_path("tolvane-console/tolvane-console"));
      o.args.insert(o.args.end(), args.begin(), args.end());
    }
    return std::make_unique<e2e::process>(o, dir.path());
  }

  // The door with no terminal, as under a BBS service: its console is the default socket.
  e2e::options service_setup(std::vector<std::pair<std::string, std::string>> env, std::vector<std::string> prefix = {}) {
    e2e::options o = door_setup(env);
    o.env.erase(o.env.begin());  // TOLVANE_CONSOLE unset
    std::vector<std::string> args = {"-w"};
    args.insert(args.end(), prefix.begin(), prefix.end());
    args.push_back(e2e::binary_path("app/tolvane"));
    o.args.insert(o.args.begin(), args.begin(), args.end());
    o.program = "/usr/bin/setsid";
    o.scratch_runtime_dir = false;  // a service finds its runtime directory itself
    return o;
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
  EXPECT_NE(access((sock() + ".lock").c_str(), F_OK), 0) << "no lock file is left behind";
}

// A paste longer than the door's keyboard queue, in one write: every key reaches
// the chat, none is dropped while the queue is full.
TEST_F(ConsoleAttach, APasteLongerThanTheKeyboardQueueArrivesWhole) {
  auto& door = start(door_setup());
  ASSERT_TRUE(until_alarm(door, "paste"));
  auto con = attach(sock());
  ASSERT_TRUE(con->wait_for_text(side::sysop, PAGED)) << door.dump();
  ASSERT_TRUE(con->send_sysop("a"));
  ASSERT_TRUE(door.wait_for_text(side::caller, "Hello John"));
  std::string paste;
  for (int i = 100; i < 160; ++i) paste += "w" + std::to_string(i) + " ";  // 300 keys
  ASSERT_TRUE(con->send_sysop(paste));
  ASSERT_TRUE(door.wait_for_text(side::caller, "w159")) << door.dump();
  const std::string seen = door.screen(side::caller);
  for (int i = 100; i < 160; ++i)
    EXPECT_NE(seen.find("w" + std::to_string(i)), std::string::npos) << "w" << i << " is lost\n" << seen;
  ASSERT_TRUE(con->send_escape(side::sysop));
  ASSERT_TRUE(door.wait_exit(0));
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

  // With no argument: the one ringing node, found through TOLVANE_RUNTIME_DIR. The
  // rest of the search runs too, in directories of this test's own: a door ringing
  // elsewhere on the machine (in /run/tolvane or /tmp/tolvane-UID) is not this test's.
  private_run ns;  // where no mount namespace is allowed, the host's /run stays
  e2e::options a;
  a.program = "tolvane-console/tolvane-console";
  a.env = {{"TOLVANE_RUNTIME_DIR", run}, {"XDG_RUNTIME_DIR", path("xdg")}};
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


TEST_F(ConsoleAttach, APerUserDirectoryPlantedByAnotherUserIsSkippedAndRefused) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to plant as nobody and search as another uid";
  // nobody makes the directory /tmp/tolvane-UID of a user who has none yet, and
  // serves a fake ringing node in it.
  const unsigned victim = unused_uid();
  const std::string planted = "/tmp/tolvane-" + std::to_string(victim);
  ASSERT_EQ(mkdir(planted.c_str(), 0755), 0);
  struct cleanup {
    std::string d;
    ~cleanup() { std::filesystem::remove_all(d); }
  } remove_planted{planted};
  ASSERT_EQ(chown(planted.c_str(), 65534, 65534), 0);
  fake_door fake(planted + "/node-1.sock", std::string("1\0SYSOP PLEASE ANSWER\0\x01", 24), 65534);
  ASSERT_TRUE(fake.ok());

  auto list = console({"--list"}, as_user(victim));
  ASSERT_TRUE(list->wait_for_bytes(side::sysop, planted + ": skipped, not trusted: " + planted + " belongs to uid 65534, not to uid " +
                                                    std::to_string(victim)));
  ASSERT_TRUE(list->wait_until([&] { return list->exited(); }, "the list ends"));
  EXPECT_EQ(list->bytes(side::sysop).find("SYSOP PLEASE ANSWER"), std::string::npos) << list->dump();

  // Neither the attach to the ringing node nor one that names the socket reaches it.
  for (std::vector<std::string> args : {std::vector<std::string>{}, {planted + "/node-1.sock"}}) {
    auto con = console(args, as_user(victim));
    ASSERT_TRUE(con->wait_until([&] { return con->exited(); }, "the attach ends"));
    EXPECT_EQ(con->exit_status(), 1) << con->dump();
    EXPECT_EQ(con->bytes(side::sysop).find("fake door"), std::string::npos) << con->dump();
    if (!args.empty()) {
      EXPECT_NE(con->bytes(side::sysop).find("not trusted"), std::string::npos) << con->dump();
    }
  }
}

TEST_F(ConsoleAttach, ASocketInADirectoryOthersCanWriteIsRefusedByTheDoorAndTheClient) {
  for (const mode_t mode : {mode_t(0777), mode_t(01777), mode_t(0770)}) {
    SCOPED_TRACE(mode);
    const std::string shared = path("shared");
    ASSERT_EQ(mkdir(shared.c_str(), 0700), 0);
    ASSERT_EQ(chmod(shared.c_str(), mode), 0);
    e2e::options o = door_setup();
    // A forced charset: the line of the charset found out is not this test's.
    o.env = {{"TOLVANE_CONSOLE", "unix:" + shared + "/console.sock"}, {"TOLVANE_CHARSET", "cp437"}};
    auto& door = start(o);
    ASSERT_TRUE(door.wait_exit(1));
    const std::string& out = door.bytes(side::sysop);
    EXPECT_NE(out.find("TOLVANE_CONSOLE=unix:" + shared + "/console.sock: " + shared +
                       " can be written by others than its owner"),
              std::string::npos)
        << out;
    EXPECT_EQ(std::count(out.begin(), out.end(), '\n'), 1) << out;
    EXPECT_FALSE(socket_there(shared + "/console.sock"));

    fake_door fake(shared + "/other.sock", std::string("1\0X\0\x01", 5));
    ASSERT_TRUE(fake.ok());
    auto con = console({shared + "/other.sock"});
    ASSERT_TRUE(con->wait_for_bytes(side::sysop, shared + "/other.sock: not trusted: " + shared +
                                                    " can be written by others than its owner"));
    ASSERT_TRUE(con->wait_exit(1));
    EXPECT_EQ(con->bytes(side::sysop).find("fake door"), std::string::npos);
    auto list = console({"--list", shared});
    ASSERT_TRUE(list->wait_exit(1));
    EXPECT_NE(list->bytes(side::sysop).find(shared + ": skipped, not trusted"), std::string::npos) << list->dump();
    std::filesystem::remove_all(shared);
  }
}

TEST_F(ConsoleAttach, ASocketServedByAnotherUidThanItsOwnerIsRefused) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to give the socket to nobody";
  const std::string run = path("run");
  ASSERT_EQ(mkdir(run.c_str(), 0700), 0);
  fake_door fake(run + "/node-1.sock", std::string("1\0SYSOP PLEASE ANSWER\0\x01", 24));
  ASSERT_TRUE(fake.ok());
  ASSERT_EQ(lchown((run + "/node-1.sock").c_str(), 65534, 65534), 0);
  const std::string why = "not trusted: it is served by uid 0, not by the socket's owner (uid 65534)";
  auto list = console({"--list", run});
  ASSERT_TRUE(list->wait_for_bytes(side::sysop, run + "/node-1.sock: skipped, " + why));
  ASSERT_TRUE(list->wait_exit(1));
  EXPECT_EQ(list->bytes(side::sysop).find("SYSOP PLEASE ANSWER"), std::string::npos);
  auto con = console({run + "/node-1.sock"});
  ASSERT_TRUE(con->wait_for_bytes(side::sysop, run + "/node-1.sock: " + why));
  ASSERT_TRUE(con->wait_exit(1));
  EXPECT_EQ(con->bytes(side::sysop).find("fake door"), std::string::npos);
}

TEST_F(ConsoleAttach, ALockHeldElsewhereOrNotOursLeavesTheRunWithoutASocket) {
  struct row {
    const char* name;
    bool root;
    const char* says;
  };
  const row rows[] = {
      {"held by another program", false, "is held by another program; no console socket this run"},
      {"another user's lock file", true, "is not a file of this user's; it is not used; no console socket this run"},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.name);
    if (r.root && geteuid() != 0) {
      std::printf("skipped \"%s\": needs root to give the lock file to nobody\n", r.name);
      continue;
    }
    const std::string lock = sock() + ".lock";
    const int fd = open(lock.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0666);
    ASSERT_GE(fd, 0);
    if (r.root) {
      ASSERT_EQ(fchown(fd, 65534, 65534), 0);
    } else {
      ASSERT_EQ(flock(fd, LOCK_EX), 0);
    }
    auto& door = start(door_setup());
    // The run goes on at once: the caller has the menu, the sysop one line.
    ASSERT_TRUE(door.wait_for_text(side::caller, MENU_PROMPT)) << door.dump();
    EXPECT_TRUE(door.wait_for_bytes(side::sysop, "TOLVANE_CONSOLE=unix:" + sock() + ": its lock file " + lock + " " + r.says));
    EXPECT_FALSE(socket_there(sock()));
    ASSERT_TRUE(door.send_caller("q"));
    ASSERT_TRUE(door.wait_exit(0));
    struct stat st;
    ASSERT_EQ(stat(lock.c_str(), &st), 0) << "a lock file the door did not hold is left alone";
    close(fd);
    unlink(lock.c_str());
  }
}

TEST_F(ConsoleAttach, TheDoorSpeaksBothVersionsAndTellsAnyOtherWhichItDoes) {
  auto& door = start(door_setup());
  ASSERT_TRUE(until_alarm(door, "printer on fire"));
  // ATTACH: versions 1 and 2 get the screen, any other a BYE naming the door's.
  for (const int version : {0, 1, 2, 3, 99}) {
    SCOPED_TRACE(version);
    const int fd = connect_raw(sock());
    ASSERT_GE(fd, 0);
    const std::string hello = frame(pc::host::attach_type::attach, std::string(1, char(version)));
    ASSERT_EQ(write(fd, hello.data(), hello.size()), ssize_t(hello.size()));
    if (version == 1 || version == 2) {
      EXPECT_TRUE(next_frame(fd, pc::host::attach_type::screen));
    } else {
      EXPECT_EQ(next_frame(fd, pc::host::attach_type::bye), std::optional<std::string>("this door speaks attach version 2"));
    }
    close(fd);
  }
  // QUERY: an empty one gets the first layout as it always was, a 2 the second.
  const struct {
    std::string payload;
    std::string starts;
  } queries[] = {
      {"", std::string("1\0JOHN PUBLIC\0\x01", 15)},
      {"\x02", std::string("1\0JOHN PUBLIC\0\x01\0EMERGENCY PAGE\0PRINTER ON FIRE\0", 47)},
  };
  for (const auto& q : queries) {
    const int fd = connect_raw(sock());
    ASSERT_GE(fd, 0);
    const std::string f = frame(pc::host::attach_type::query, q.payload);
    ASSERT_EQ(write(fd, f.data(), f.size()), ssize_t(f.size()));
    const std::optional<std::string> st = next_frame(fd, pc::host::attach_type::status);
    close(fd);
    ASSERT_TRUE(st);
    if (q.payload.empty()) {
      EXPECT_EQ(*st, q.starts);
    } else {
      ASSERT_EQ(st->substr(0, q.starts.size()), q.starts);
      const std::string secs = st->substr(q.starts.size());
      EXPECT_TRUE(!secs.empty() && secs.find_first_not_of("0123456789") == std::string::npos) << secs;
    }
  }
  door.hang_up();
}

TEST_F(ConsoleAttach, TheListShowsReasonSummaryAndRingTimeWithControlBytesAsGlyphs) {
  const std::string run = path("run");
  e2e::options o = service_setup({{"TOLVANE_RUNTIME_DIR", run}});
  e2e::caller_info c;
  c.last_name = "P\x1b]0;owned\x07UBLIC";
  put("DOOR.SYS", e2e::door_sys(c));
  auto& door = start(o);
  ASSERT_TRUE(until_alarm(door, "printer on fire"));
  auto list = console({"--list", run});
  ASSERT_TRUE(list->wait_exit(0));
  const std::string& out = list->bytes(side::sysop);
  EXPECT_NE(out.find("NODE  CALLER"), std::string::npos) << out;
  EXPECT_NE(out.find("RANG"), std::string::npos) << out;
  EXPECT_NE(out.find("JOHN P\u2190]0;owned\u2022UBLIC"), std::string::npos) << out;
  EXPECT_EQ(out.find('\x1b'), std::string::npos) << "no byte of the name reaches the terminal raw";
  EXPECT_EQ(out.find('\a'), std::string::npos);
  EXPECT_NE(out.find("ringing"), std::string::npos) << out;
  EXPECT_NE(out.find("EMERGENCY PAGE"), std::string::npos) << out;
  EXPECT_NE(out.find("PRINTER ON FIRE"), std::string::npos) << out;
  const size_t at = out.find("ringing  ");
  ASSERT_NE(at, std::string::npos) << out;
  const size_t secs = at + 9, end = out.find_first_not_of("0123456789", secs);
  EXPECT_TRUE(end > secs && out[end] == 's') << "the seconds rung after the page's state: " << out;
  door.hang_up();
}

TEST_F(ConsoleAttach, ANodeNumberAttachesToThatNodeAndListsItWhenSeveralDirectoriesHoldIt) {
  const std::string run = path("run"), xdg = path("xdg");
  ASSERT_EQ(mkdir(run.c_str(), 0700), 0);
  ASSERT_EQ(mkdir(xdg.c_str(), 0700), 0);
  ASSERT_EQ(mkdir((xdg + "/tolvane").c_str(), 0700), 0);
  fake_door three(run + "/node-3.sock", std::string("3\0JOHN PUBLIC\0\x01", 15));
  ASSERT_TRUE(three.ok());
  const std::vector<std::pair<std::string, std::string>> env = {{"TOLVANE_RUNTIME_DIR", run}, {"XDG_RUNTIME_DIR", xdg}};
  auto con = console({"3"}, {}, env);
  ASSERT_TRUE(con->wait_for_bytes(side::sysop, "fake door")) << "it attached to node 3";
  ASSERT_TRUE(con->wait_exit(0));
  auto none = console({"4"}, {}, env);
  ASSERT_TRUE(none->wait_for_bytes(side::sysop, "No door is serving node 4."));
  ASSERT_TRUE(none->wait_exit(1));

  fake_door again(xdg + "/tolvane/node-3.sock", std::string("3\0JANE DOE\0\x00", 12));
  ASSERT_TRUE(again.ok());
  auto both = console({"3"}, {}, env);
  ASSERT_TRUE(both->wait_exit(1));
  const std::string& out = both->bytes(side::sysop);
  EXPECT_NE(out.find("Node 3 is served in more than one directory; name its socket:"), std::string::npos) << out;
  EXPECT_NE(out.find(run + "/node-3.sock"), std::string::npos) << out;
  EXPECT_NE(out.find(xdg + "/tolvane/node-3.sock"), std::string::npos) << out;
  EXPECT_EQ(out.find("fake door"), std::string::npos) << "attached to none";
}

TEST_F(ConsoleAttach, TheConsoleGroupMustBeOneTheBbsUserIsIn) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to run the door as nobody";
  ASSERT_EQ(chmod(dir.path().c_str(), 0755), 0);
  const std::vector<std::string> nobody = {"/usr/bin/setpriv", "--reuid=nobody", "--regid=nogroup", "--clear-groups"};
  const std::string says =
      "TOLVANE_CONSOLE_GROUP=daemon: the BBS user nobody is not a member of group daemon, so the console socket "
      "cannot be given to it; make it one (usermod -a -G daemon nobody) and start the BBS again";
  {
    SCOPED_TRACE("TOLVANE_CONSOLE=unix:PATH: the start ends");
    e2e::options o = door_setup({{"TOLVANE_CONSOLE_GROUP", "daemon"}});
    o.args.insert(o.args.begin(), e2e::binary_path("app/tolvane"));
    o.args.insert(o.args.begin(), nobody.begin() + 1, nobody.end());
    o.program = nobody[0];
    auto& door = start(o);
    ASSERT_TRUE(door.wait_exit(1));
    EXPECT_NE(door.bytes(side::sysop).find(says), std::string::npos) << door.dump();
  }
  {
    SCOPED_TRACE("the default socket: the run goes on without one");
    auto& door = start(service_setup({{"TOLVANE_CONSOLE_GROUP", "daemon"}, {"TOLVANE_RUNTIME_DIR", path("run")}}, nobody));
    ASSERT_TRUE(door.wait_for_bytes(side::sysop, "console socket: " + says + "; no console socket this run"));
    ASSERT_TRUE(door.wait_for_text(side::caller, MENU_PROMPT));
    ASSERT_TRUE(door.send_caller("q"));
    ASSERT_TRUE(door.wait_exit(0));
  }
}

TEST_F(ConsoleAttach, WithAConsoleGroupTheSocketsAreInRunTolvaneOnlyWhereAGroupSysopFindsThem) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to run the door and the sysop as other users";
  private_run ns;
  if (!ns.ok()) GTEST_SKIP() << "no private mount namespace here (" << std::strerror(errno) << ")";
  ASSERT_EQ(chmod(dir.path().c_str(), 0755), 0);
  // The BBS user is nobody, a member of the console group daemon; the sysop is
  // another user in that group.
  const std::vector<std::string> bbs = {"/usr/bin/env", "-u", "XDG_RUNTIME_DIR", "/usr/bin/setpriv", "--reuid=nobody",
                                        "--regid=nogroup", "--groups=daemon"};
  const std::vector<std::pair<std::string, std::string>> group = {{"TOLVANE_CONSOLE_GROUP", "daemon"}};
  struct row {
    const char* name;
    mode_t mode;  // of /run/tolvane, owned by nobody:daemon; 0: not there
    const char* says;
  };
  const row rows[] = {
      {"not there", 0, "/run/tolvane cannot be made (Permission denied)"},
      {"writable by the group", 0770, "/run/tolvane is not as TOLVANE_CONSOLE_GROUP needs it"},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.name);
    std::filesystem::remove_all("/run/tolvane");
    if (r.mode) {
      ASSERT_EQ(mkdir("/run/tolvane", r.mode), 0);
      ASSERT_EQ(chmod("/run/tolvane", r.mode), 0);
      ASSERT_EQ(chown("/run/tolvane", 65534, 1), 0);
    }
    auto& door = start(service_setup(group, bbs));
    ASSERT_TRUE(door.wait_for_bytes(side::sysop, std::string("console socket: ") + r.says)) << door.dump();
    ASSERT_TRUE(door.wait_for_bytes(side::sysop, "; no console socket this run"));
    EXPECT_TRUE(door.wait_for_text(side::caller, MENU_PROMPT));
    EXPECT_NE(access("/tmp/tolvane-65534/node-1.sock", F_OK), 0) << "no fall back to /tmp";
    ASSERT_TRUE(door.send_caller("q"));
    ASSERT_TRUE(door.wait_exit(0));
  }
  std::filesystem::remove_all("/run/tolvane");
  ASSERT_EQ(mkdir("/run/tolvane", 0750), 0);
  ASSERT_EQ(chown("/run/tolvane", 65534, 1), 0);
  auto& door = start(service_setup(group, bbs));
  ASSERT_TRUE(until_alarm(door, "group"));
  struct stat st;
  ASSERT_EQ(lstat("/run/tolvane/node-1.sock", &st), 0) << door.dump();
  EXPECT_EQ(st.st_mode & 0777, 0660u);
  EXPECT_EQ(st.st_gid, 1u);
  const unsigned sysop = unused_uid();
  auto list = console({"--list"}, as_user(sysop, "daemon"));
  ASSERT_TRUE(list->wait_exit(0));
  EXPECT_NE(list->bytes(side::sysop).find("/run/tolvane/node-1.sock"), std::string::npos) << list->dump();
  auto con = console({"1"}, as_user(sysop, "daemon"));
  ASSERT_TRUE(con->wait_for_text(side::sysop, PAGED)) << con->dump();
  ASSERT_TRUE(con->send_sysop("q"));
  ASSERT_TRUE(door.wait_exit(0));
  std::filesystem::remove_all("/run/tolvane");
}

}  // namespace
