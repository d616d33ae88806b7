// The page notifier end to end: the built tolvane with TOLVANE_PAGE_NOTIFY naming
// tests/e2e/driver/notify_recorder (which writes down its arguments, descriptors,
// session and TOLVANE_* environment) or a small script. What the notifier sees and
// does not see; the events of each way the sysop can answer; notifiers that are
// missing, fail, die or never end, none of which changes the page.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <termios.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "e2e_harness.h"
#include "support/scratch_dir.h"

namespace {

using e2e::side;

constexpr const char* MENU_PROMPT = "Please select the reason for this page:";
constexpr const char* SUMMARY_PROMPT = "Please enter a single line summary explaining your page:";
constexpr int RECORD_WAIT_MS = 10000;
// Shell syntax of every kind, and a CP437 byte (82h, e acute) as the caller sends it;
// then as the notifier must get it: the line editor's upper case, the byte as UTF-8.
constexpr const char* SUMMARY_TYPED = "$(touch x); `touch y`; \"quotes\" 'too' \\ $HOME \x82";
constexpr const char* SUMMARY_SEEN = "$(TOUCH X); `TOUCH Y`; \"QUOTES\" 'TOO' \\ $HOME \xC3\x89";  // é upper-cased: É

// One start of the recorder.
struct record {
  pid_t pid = 0;
  std::vector<std::string> lines;
  std::map<std::string, std::string> env;  // TOLVANE_* only
  std::string event() const {
    auto it = env.find("TOLVANE_EVENT");
    return it == env.end() ? "" : it->second;
  }
  bool has(const std::string& line) const { return std::find(lines.begin(), lines.end(), line) != lines.end(); }
  std::vector<std::string> with_prefix(const std::string& prefix) const {
    std::vector<std::string> out;
    for (const auto& l : lines)
      if (l.rfind(prefix, 0) == 0) out.push_back(l);
    return out;
  }
};

int64_t now_ms() {
  timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return int64_t(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}

std::vector<std::string> files_ending(const std::string& dir, const std::string& suffix) {
  std::vector<std::string> out;
  for (const auto& e : std::filesystem::directory_iterator(dir)) {
    const std::string name = e.path().filename();
    if (name.size() >= suffix.size() && name.compare(name.size() - suffix.size(), suffix.size(), suffix) == 0)
      out.push_back(e.path());
  }
  return out;
}

// Waits until dir holds at least count files ending in suffix: inotify, so the
// wait works after the door has ended (its notifier for "ended" may still run).
::testing::AssertionResult wait_for_files(const std::string& dir, const std::string& suffix, size_t count) {
  const int in = inotify_init1(IN_CLOEXEC | IN_NONBLOCK);
  if (in < 0 || inotify_add_watch(in, dir.c_str(), IN_MOVED_TO | IN_CLOSE_WRITE) < 0)
    return ::testing::AssertionFailure() << "inotify on " << dir;
  const int64_t end = now_ms() + RECORD_WAIT_MS;
  size_t have = 0;
  for (;;) {
    have = files_ending(dir, suffix).size();
    if (have >= count || now_ms() >= end) break;
    pollfd p{in, POLLIN, 0};
    poll(&p, 1, int(end - now_ms()));
    char buf[4096];
    while (read(in, buf, sizeof buf) > 0) {
    }
  }
  close(in);
  if (have >= count) return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure() << "waited for " << count << " " << suffix << " files in " << dir << ", found "
                                       << have;
}

// Waits until the file at path holds text (inotify on its directory: the door may
// write nothing else meanwhile, e.g. while its shell runs).
::testing::AssertionResult wait_for_file_text(const std::string& path, const std::string& text) {
  const std::string dir = std::filesystem::path(path).parent_path();
  const int in = inotify_init1(IN_CLOEXEC | IN_NONBLOCK);
  if (in < 0 || inotify_add_watch(in, dir.c_str(), IN_MODIFY | IN_CREATE | IN_MOVED_TO) < 0)
    return ::testing::AssertionFailure() << "inotify on " << dir;
  const int64_t end = now_ms() + RECORD_WAIT_MS;
  bool found = false;
  for (;;) {
    found = testing_pc::file_bytes(path).find(text) != std::string::npos;
    if (found || now_ms() >= end) break;
    pollfd p{in, POLLIN, 0};
    poll(&p, 1, int(end - now_ms()));
    char buf[4096];
    while (read(in, buf, sizeof buf) > 0) {
    }
  }
  close(in);
  if (found) return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure() << path << " never held \"" << text << "\"; it holds:\n"
                                       << testing_pc::file_bytes(path);
}

pid_t pid_max() {
  std::ifstream f("/proc/sys/kernel/pid_max");
  long v = 0;
  f >> v;
  return v > 0 ? pid_t(v) : pid_t(INT_MAX);
}

// The records in the order the door started the notifiers: pids are handed out in
// turn, counted from the door's own (which came first), around pid_max.
std::vector<record> read_records(const std::string& dir, pid_t door_pid) {
  std::vector<record> out;
  for (const std::string& path : files_ending(dir, ".rec")) {
    record r;
    std::ifstream f(path);
    for (std::string l; std::getline(f, l);) {
      r.lines.push_back(l);
      if (l.rfind("pid ", 0) == 0) r.pid = std::atoi(l.c_str() + 4);
      if (l.rfind("env ", 0) == 0) {
        const size_t eq = l.find('=');
        r.env[l.substr(4, eq - 4)] = l.substr(eq + 1);
      }
    }
    out.push_back(r);
  }
  const long max = pid_max();
  std::sort(out.begin(), out.end(), [&](const record& a, const record& b) {
    return (a.pid - door_pid + max) % max < (b.pid - door_pid + max) % max;
  });
  return out;
}

std::vector<std::string> events_of(const std::vector<record>& records) {
  std::vector<std::string> out;
  for (const record& r : records) out.push_back(r.event());
  return out;
}

size_t count_of(const std::string& text, const std::string& what) {
  size_t n = 0;
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

class Notify : public e2e::door_test {
 protected:
  void SetUp() override { mkdir(records().c_str(), 0755); }
  void TearDown() override {
    // Notifiers that never end were left running by the door, as they should be.
    std::ifstream f(path("sleepers"));
    for (pid_t pid; f >> pid;) kill(pid, SIGKILL);
  }

  std::string records() const { return path("records"); }

  // A page of caller on COM1 (a socket, so the door holds it as fd 3), the alarm
  // long enough for the sysop on the fast clock, the notifier set.
  e2e::options page_setup(const std::string& notifier, int cycles = 100, bool local = false) {
    e2e::caller_info caller;
    caller.last_name = "O'HARA";
    caller.node = 7;
    if (local) caller.com_port = 0;
    put("DOOR.SYS", e2e::door_sys(caller));
    std::vector<std::string> cfg = e2e::sample_config("DOOR.SYS", "PAGE.LOG");
    cfg[5] = std::to_string(cycles);
    put("tolvane.cfg", e2e::config_file(cfg));
    e2e::options o;
    o.program = "app/tolvane";
    o.args = {"tolvane.cfg"};
    o.line = local ? e2e::line_kind::none : e2e::line_kind::socket_fd;
    o.clock_rate = 20;
    // The caller types CP437 (é as 82h).
    o.env = {{"TOLVANE_PAGE_NOTIFY", notifier}, {"NOTIFY_RECORD_DIR", records()}, {"TOLVANE_CHARSET", "cp437"}};
    return o;
  }

  std::string recorder() const { return e2e::binary_path("tests/notify_recorder"); }

  std::string script(const std::string& name, const std::string& body, mode_t mode = 0755) {
    put(name, "#!/bin/sh\n" + body);
    chmod(path(name).c_str(), mode);
    return path(name);
  }

  // Reason from the given side, a summary, up to the alarm on the sysop's screen.
  ::testing::AssertionResult page_until_alarm(e2e::process& p, side s, const std::string& reason,
                                              const std::string& summary) {
    if (auto r = p.wait_for_text(s, MENU_PROMPT); !r) return r;
    if (auto r = p.send(s, reason); !r) return r;
    if (auto r = p.wait_for_text(s, SUMMARY_PROMPT); !r) return r;
    if (auto r = p.send(s, summary + "\r"); !r) return r;
    return p.wait_for_text(side::sysop, "Hey sysop, you're being paged");
  }

  std::vector<std::string> log() const {
    std::vector<std::string> out;
    std::ifstream f(path("PAGE.LOG"));
    for (std::string l; std::getline(f, l);) out.push_back(l);
    return out;
  }
};

TEST_F(Notify, LearnsThePageFromItsEnvironmentAndHoldsNothingOfTheDoor) {
  e2e::options o = page_setup(recorder());
  o.env.push_back({"TOLVANE_CONSOLE_SOCKET", "/inherited/not/ours.sock"});
  o.env.push_back({"TOLVANE_SUMMARY", "inherited"});
  auto& p = start(o);
  ASSERT_TRUE(p.started());
  ASSERT_TRUE(page_until_alarm(p, side::caller, "2", SUMMARY_TYPED));
  ASSERT_TRUE(wait_for_files(records(), ".rec", 1));
  std::vector<record> recs = read_records(records(), p.pid());
  ASSERT_EQ(recs.size(), 1u);
  const record& r = recs[0];

  const std::map<std::string, std::string> expected = {
      {"TOLVANE_EVENT", "page"},
      {"TOLVANE_NODE", "7"},
      {"TOLVANE_BBS", "KELDMOOR BBS"},
      {"TOLVANE_CALLER", "JOHN O'HARA"},
      {"TOLVANE_REASON", "Normal Chit Chat"},
      {"TOLVANE_SUMMARY", SUMMARY_SEEN},
  };
  for (const auto& [name, value] : expected) {
    ASSERT_TRUE(r.env.count(name)) << name;
    EXPECT_EQ(r.env.at(name), value) << name;
  }
  // No console socket is served here: the inherited name must not pass for one.
  EXPECT_FALSE(r.env.count("TOLVANE_CONSOLE_SOCKET"));
  EXPECT_TRUE(r.has("argc 1"));
  for (const char* f : {"x", "X", "y", "Y"}) EXPECT_FALSE(std::filesystem::exists(path(f))) << f;

  // Nothing of the door: no caller's socket, no drop file, no log, not the
  // sysop's terminal (standard error here): its output goes to a pipe the door reads.
  const std::vector<std::string> fds = r.with_prefix("fd ");
  ASSERT_EQ(fds.size(), 3u) << testing::PrintToString(fds);
  EXPECT_EQ(fds[0], "fd 0 /dev/null");
  EXPECT_EQ(fds[1].rfind("fd 1 pipe:[", 0), 0u) << fds[1];
  EXPECT_EQ(fds[2].substr(5), fds[1].substr(5));
  // A session of its own: its own process group, no terminal to take over.
  EXPECT_TRUE(r.has("pgid " + std::to_string(r.pid))) << testing::PrintToString(r.lines);
  EXPECT_TRUE(r.has("sid " + std::to_string(r.pid)));
  EXPECT_TRUE(r.has("tty none"));

  ASSERT_TRUE(p.send_sysop("q"));
  ASSERT_TRUE(p.wait_exit(0));
  ASSERT_TRUE(wait_for_files(records(), ".rec", 3));
  recs = read_records(records(), p.pid());
  EXPECT_EQ(events_of(recs), (std::vector<std::string>{"page", "sent_back", "ended"}));
  for (const record& later : recs) {
    EXPECT_EQ(later.env.at("TOLVANE_SUMMARY"), expected.at("TOLVANE_SUMMARY"));
    EXPECT_EQ(later.with_prefix("fd ").size(), 3u);
  }
}

// With the console served on a socket the notifier is told where to attach.
TEST_F(Notify, ToldTheConsoleSocketWhenOneIsServed) {
  e2e::options o = page_setup(recorder(), 1);
  const std::string socket = path("node-7.sock");
  o.env.push_back({"TOLVANE_CONSOLE", "unix:" + socket});
  auto& p = start(o);
  ASSERT_TRUE(p.started());
  ASSERT_TRUE(p.wait_for_text(side::caller, MENU_PROMPT));
  ASSERT_TRUE(p.send_caller("1"));
  ASSERT_TRUE(p.wait_for_text(side::caller, SUMMARY_PROMPT));
  ASSERT_TRUE(p.send_caller("anyone\r"));
  ASSERT_TRUE(p.wait_for_text(side::caller, "Press (Enter) to continue"));  // nobody answered
  ASSERT_TRUE(wait_for_files(records(), ".rec", 2));
  ASSERT_TRUE(p.send_caller("\r"));
  ASSERT_TRUE(p.wait_exit(0));
  ASSERT_TRUE(wait_for_files(records(), ".rec", 3));
  const std::vector<record> recs = read_records(records(), p.pid());
  EXPECT_EQ(events_of(recs), (std::vector<std::string>{"page", "comment", "ended"}));
  const record& r = recs[0];
  ASSERT_TRUE(r.env.count("TOLVANE_CONSOLE_SOCKET"));
  EXPECT_EQ(r.env.at("TOLVANE_CONSOLE_SOCKET"), socket);
  const std::vector<std::string> fds = r.with_prefix("fd ");
  ASSERT_EQ(fds.size(), 3u);
  EXPECT_EQ(fds[0], "fd 0 /dev/null");
  EXPECT_EQ(fds[1].rfind("fd 1 pipe:[", 0), 0u) << fds[1];
  EXPECT_EQ(fds[2].substr(5), fds[1].substr(5));
}

// A notifier that outlives the door (a slow mail, a child left behind) never
// holds the door's standard output or error, so a BBS that reads the door's
// output to its end is not held up; what it writes while the door runs becomes
// the door's diagnostic lines, and what it writes after fails with EPIPE rather
// than killing it.
TEST_F(Notify, OutlivesTheDoorWithoutHoldingItsOutput) {
  const std::string notifier = script("lingers.sh",
                                      "echo $$ >> \"$NOTIFY_RECORD_DIR/../sleepers\"\n"
                                      "printf 'said \\033[2J while the door runs\\n'\n"
                                      "while [ ! -e \"$TEST_DIR/door-gone\" ]; do sleep 0.02; done\n"
                                      "echo 'after the door' || touch \"$NOTIFY_RECORD_DIR/$$.epipe\"\n"
                                      "exec sleep 60\n");
  e2e::options o = page_setup(notifier);
  o.stderr_file = path("stderr.txt");
  o.env.push_back({"TEST_DIR", dir.path()});
  auto& p = start(o);
  ASSERT_TRUE(p.started());
  ASSERT_TRUE(page_until_alarm(p, side::caller, "1", "help"));
  ASSERT_TRUE(wait_for_file_text(path("stderr.txt"), "notifier: said  [2J while the door runs\n"));
  ASSERT_TRUE(p.send_sysop("q"));
  ASSERT_TRUE(p.wait_exit(0));
  std::ifstream f(path("sleepers"));
  std::vector<pid_t> lingering;
  for (pid_t pid; f >> pid;) lingering.push_back(pid);
  ASSERT_FALSE(lingering.empty());
  const std::string err_file = std::filesystem::canonical(path("stderr.txt"));
  for (pid_t pid : lingering) {
    for (int fd : {1, 2}) {
      char link[64], target[PATH_MAX];
      std::snprintf(link, sizeof link, "/proc/%d/fd/%d", pid, fd);
      const ssize_t n = readlink(link, target, sizeof target - 1);
      if (n < 0) continue;  // that one has ended already
      EXPECT_NE(std::string(target, static_cast<size_t>(n)), err_file) << link;
    }
  }
  put("door-gone", "");
  ASSERT_TRUE(wait_for_files(records(), ".epipe", lingering.size()));
  for (pid_t pid : lingering) EXPECT_EQ(kill(pid, 0), 0) << pid;  // alive, not killed by SIGPIPE
}

TEST_F(Notify, EventsOfEachAnswer) {
  struct route {
    const char* name;
    int cycles;
    std::vector<std::string> keys;  // the sysop's, once the alarm is up; "" = wait for the comment screen, Enter
    std::vector<std::string> events;
    const char* outcome;  // the ended event's
  };
  const route routes[] = {
      {"A", 100, {"a", "\x1b"}, {"page", "answered", "ended"}, "answered"},
      {"Q", 100, {"q"}, {"page", "sent_back", "ended"}, "sent_back"},
      {"C", 100, {"c", ""}, {"page", "comment", "ended"}, "comment"},
      {"no answer", 1, {""}, {"page", "comment", "ended"}, "comment"},
  };
  for (const route& rt : routes) {
    SCOPED_TRACE(rt.name);
    std::filesystem::remove_all(records());
    mkdir(records().c_str(), 0755);
    auto& p = start(page_setup(recorder(), rt.cycles, true));
    ASSERT_TRUE(p.started());
    ASSERT_TRUE(page_until_alarm(p, side::sysop, "2", "are you there"));
    ASSERT_TRUE(wait_for_files(records(), ".rec", 1));  // the page's, before any answer
    for (const std::string& k : rt.keys) {
      if (k.empty()) {
        ASSERT_TRUE(p.wait_for_text(side::sysop, "Press (Enter) to continue"));
        ASSERT_TRUE(wait_for_files(records(), ".rec", 2));  // the answer's, before the end
        ASSERT_TRUE(p.send_sysop("\r"));
      } else if (k == "\x1b") {
        ASSERT_TRUE(p.wait_for_text(side::sysop, "ESC to Exit"));
        ASSERT_TRUE(wait_for_files(records(), ".rec", 2));
        ASSERT_TRUE(p.send_escape(side::sysop));
      } else {
        ASSERT_TRUE(p.send_sysop(k));
      }
    }
    ASSERT_TRUE(p.wait_exit(0));
    ASSERT_TRUE(wait_for_files(records(), ".rec", rt.events.size()));
    const std::vector<record> recs = read_records(records(), p.pid());
    EXPECT_EQ(events_of(recs), rt.events);
    // Only the end knows how the page ended and how long it rang and ran.
    for (const record& r : recs) {
      const bool ended = r.event() == "ended";
      EXPECT_EQ(r.env.count("TOLVANE_OUTCOME"), ended ? 1u : 0u) << r.event();
      EXPECT_EQ(r.env.count("TOLVANE_RANG_SECONDS"), ended ? 1u : 0u) << r.event();
      EXPECT_EQ(r.env.count("TOLVANE_CHAT_SECONDS"), ended ? 1u : 0u) << r.event();
      if (!ended) continue;
      EXPECT_EQ(r.env.at("TOLVANE_OUTCOME"), rt.outcome);
      EXPECT_EQ(r.env.at("TOLVANE_RANG_SECONDS").find_first_not_of("0123456789"), std::string::npos);
      EXPECT_EQ(r.env.at("TOLVANE_CHAT_SECONDS") == "0", std::string(rt.name) != "A");
    }
  }
}

// The examples of docs/notify/ with stand-ins for the programs they call, which
// write down their arguments and input: the caller's texts arrive as data.
TEST_F(Notify, ExamplesPassTheCallersTextsAsData) {
  const std::string stand_in =
      "{ printf '%s\\n' \"$@\"; cat; } > \"$NOTIFY_RECORD_DIR/$TOLVANE_EVENT.tmp\"\n"
      "mv \"$NOTIFY_RECORD_DIR/$TOLVANE_EVENT.tmp\" \"$NOTIFY_RECORD_DIR/$TOLVANE_EVENT.out\"\n";
  for (const char* program : {"notify-send", "sendmail", "curl"}) script(std::string("bin/") + program, stand_in);
  struct example {
    const char* script;
    std::vector<std::string> lines;  // of the stand-in's record, in order
  };
  const std::string summary = SUMMARY_SEEN;
  const example examples[] = {
      {"notify-send.sh",
       {"--app-name=tolvane", "--urgency=critical", "--", "Page from JOHN O'HARA on node 7",
        "Normal Chit Chat: " + summary}},
      {"sendmail.sh", {"-i", "--", "sysop@example.org", "To: sysop@example.org", "Subject: Tolvane: page on node 7",
                       "Caller:  JOHN O'HARA", "Summary: " + summary}},
      {"webhook.sh",
       {"--url", "http://hooks.example.org/page", "  \"event\": \"page\",", "  \"caller\": \"JOHN O'HARA\",",
        "  \"summary\": \"$(TOUCH X); `TOUCH Y`; \\\"QUOTES\\\" 'TOO' \\\\ $HOME \xC3\x89\",",
        "  \"console_socket\": null"}},
  };
  for (const example& ex : examples) {
    SCOPED_TRACE(ex.script);
    // A directory of its own: the last page's later events may still be writing.
    const std::string out_dir = path(std::string("out-") + ex.script);
    mkdir(out_dir.c_str(), 0755);
    e2e::options o = page_setup(std::string(TOLVANE_SOURCE_DIR) + "/docs/notify/" + ex.script);
    for (auto& [name, value] : o.env)
      if (name == "NOTIFY_RECORD_DIR") value = out_dir;
    o.env.push_back({"PATH", path("bin") + ":" + std::getenv("PATH")});
    o.env.push_back({"SYSOP_MAIL", "sysop@example.org"});
    o.env.push_back({"WEBHOOK_URL", "http://hooks.example.org/page"});
    o.stderr_file = path("stderr.txt");  // the examples' own complaints, if any
    auto& p = start(o);
    ASSERT_TRUE(p.started());
    ASSERT_TRUE(page_until_alarm(p, side::caller, "2", SUMMARY_TYPED));
    ASSERT_TRUE(wait_for_files(out_dir, "page.out", 1)) << testing_pc::file_bytes(path("stderr.txt"));
    std::vector<std::string> got;
    std::ifstream f(out_dir + "/page.out");
    for (std::string l; std::getline(f, l);) got.push_back(l);
    size_t at = 0;
    for (const std::string& want : ex.lines) {
      const auto it = std::find(got.begin() + std::ptrdiff_t(std::min(at, got.size())), got.end(), want);
      EXPECT_NE(it, got.end()) << "missing or out of order: " << want << "\n" << testing::PrintToString(got);
      if (it != got.end()) at = size_t(it - got.begin()) + 1;
    }
    for (const char* f : {"x", "X", "y", "Y"}) EXPECT_FALSE(std::filesystem::exists(path(f))) << f;
    ASSERT_TRUE(p.send_sysop("q"));
    ASSERT_TRUE(p.wait_exit(0));
  }
}

// A notifier that ends while the sysop's F5 shell runs is reaped and reported
// there, and the door keeps waiting for the shell itself: the two children are
// never taken for each other.
TEST_F(Notify, NotifierEndingDuringTheShellIsNotTheShellsEnd) {
  const std::string notifier =
      script("late-fail.sh", "while [ ! -e \"$TEST_DIR/in-shell\" ]; do sleep 0.02; done\nexit 3\n");
  script("shell.sh",
         "touch \"$TEST_DIR/in-shell\"\n"
         "while [ ! -e \"$TEST_DIR/release\" ]; do sleep 0.02; done\n"
         "exit 0\n");
  e2e::options o = page_setup(notifier);
  o.stderr_file = path("stderr.txt");
  o.env.push_back({"TEST_DIR", dir.path()});
  o.env.push_back({"COMSPEC", path("shell.sh")});
  auto& p = start(o);
  ASSERT_TRUE(p.started());
  ASSERT_TRUE(page_until_alarm(p, side::caller, "1", "help"));
  ASSERT_TRUE(p.send_sysop(e2e::key::F5));
  const std::string told = "TOLVANE_PAGE_NOTIFY=" + notifier + ": the notifier ended with status 3";
  ASSERT_TRUE(wait_for_file_text(path("stderr.txt"), told));
  unsigned lflag = 0;
  ASSERT_TRUE(p.sysop_lflag(lflag));
  EXPECT_TRUE(lflag & ICANON) << "the door took its terminal back while the shell still ran";
  put("release", "");
  ASSERT_TRUE(p.wait_until(
      [&] {
        unsigned now = 0;
        return p.sysop_lflag(now) && !(now & ICANON);
      },
      "the door's raw terminal after the shell"));
  ASSERT_TRUE(p.send_sysop("q"));
  ASSERT_TRUE(p.wait_exit(0));
  EXPECT_EQ(count_of(testing_pc::file_bytes(path("stderr.txt")), "TOLVANE_PAGE_NOTIFY="), 1u);
}

// None of these changes the page: same screens, same log, same status; each is
// told once to the sysop (standard error is a file here, so at once), however many
// events the page has.
TEST_F(Notify, MissingFailingOrHangingNotifierChangesNothingAndIsToldOnce) {
  struct fault {
    const char* name;
    std::string notifier;
    std::string told;
    std::string also;  // its own output, which reaches the door's standard error
  };
  const fault faults[] = {
      {"missing path", path("no-such-notifier"), "the notifier cannot be started: No such file or directory", ""},
      {"not on PATH", "tolvane-no-such-notifier", "the notifier cannot be started: not found on PATH", ""},
      {"not executable", script("not-executable.sh", "exit 0\n", 0644),
       "the notifier cannot be started: Permission denied", ""},
      {"fails", script("fails.sh", "echo \"notifier says: $TOLVANE_EVENT\"\nexit 3\n"),
       "the notifier ended with status 3", "notifier says: page"},
      {"dies", script("dies.sh", "kill -KILL $$\n"), "the notifier was ended by signal 9 (KILL)", ""},
      {"never ends", script("never-ends.sh", "echo $$ >> \"$NOTIFY_RECORD_DIR/../sleepers\"\nexec sleep infinity\n"),
       "the notifier is still running after 30 s; the door goes on without it", ""},
  };
  for (const fault& f : faults) {
    SCOPED_TRACE(f.name);
    std::remove(path("PAGE.LOG").c_str());
    e2e::options o = page_setup(f.notifier);
    o.stderr_file = path("stderr.txt");
    auto& p = start(o);
    ASSERT_TRUE(p.started());
    ASSERT_TRUE(page_until_alarm(p, side::caller, "1", "help"));
    const std::string line = "TOLVANE_PAGE_NOTIFY=" + f.notifier + ": " + f.told;
    ASSERT_TRUE(wait_for_file_text(path("stderr.txt"), line));
    ASSERT_TRUE(p.send_sysop("q"));
    ASSERT_TRUE(p.wait_exit(0));
    ASSERT_TRUE(p.wait_for_text(side::caller, "returning to KELDMOOR BBS"));
    const std::string err = testing_pc::file_bytes(path("stderr.txt"));
    EXPECT_EQ(count_of(err, "TOLVANE_PAGE_NOTIFY="), 1u) << err;
    if (!f.also.empty()) {
      EXPECT_NE(err.find(f.also), std::string::npos) << err;
    }
    const auto l = log();
    ASSERT_EQ(l.size(), 11u);
    EXPECT_EQ(l[6], "Reason for Page: EMERGENCY PAGE");
    EXPECT_EQ(l[9], "Caller was forced back to the board by The Sysop");
  }
  // The door did not wait for the ones that never end.
  std::ifstream sleepers(path("sleepers"));
  pid_t pid = 0;
  ASSERT_TRUE(sleepers >> pid);
  EXPECT_EQ(kill(pid, 0), 0);
}

}  // namespace
