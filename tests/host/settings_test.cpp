// Parsing of the TOLVANE_* variables: each kind of value, and each kind of bad
// one giving a single line that names the variable and what it takes.
#include "pc/host/settings.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <unistd.h>

#include <map>
#include <string>

using namespace pc::host;

namespace {

// Descriptors the table refers to by number: 50 read/write (a socket), 51 the
// read end and 52 the write end of a pipe; 60 is never open. "@pty" stands for
// the path of a pseudo-terminal.
class Settings : public testing::Test {
 protected:
  // Puts known descriptors at fixed numbers so that the value tables can name them as plain text.
  // It runs afresh for each test, and a failed ASSERT here makes googletest skip the test body
  // while TearDown still runs.
  void SetUp() override {
    int sv[2], p[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, sv), 0);
    ASSERT_EQ(pipe(p), 0);
    // dup2 first closes whatever holds the target number, so 50 to 52 become these descriptors
    // even if the process inherited others there. A socket end can be both read and written, while
    // each pipe end goes one way, which the rows about reading and writing depend on.
    dup2(sv[0], 50);
    dup2(p[0], 51);
    dup2(p[1], 52);
    // The copies at 50 to 52 keep the socket end and the pipe open after the originals go.
    for (int fd : {sv[0], sv[1], p[0], p[1]}) close(fd);
    // Frees the number in case something was open there; a failure with EBADF is the usual outcome
    // and is ignored.
    close(60);
    master_ = posix_openpt(O_RDWR | O_NOCTTY);
    ASSERT_GE(master_, 0);
    // The terminal side can be opened by its path only after grantpt and unlockpt, so both come
    // before a value uses pty_. The name is copied into a string because ptsname returns a static
    // buffer.
    ASSERT_EQ(grantpt(master_), 0);
    ASSERT_EQ(unlockpt(master_), 0);
    pty_ = ptsname(master_);
  }
  void TearDown() override {
    // Frees the numbers for the next SetUp. If posix_openpt failed, master_ is -1 and its close
    // merely fails.
    for (int fd : {50, 51, 52, master_}) close(fd);
  }

  // Runs settings_parse on the given variables alone: env_ is cleared first, so nothing from an
  // earlier call in the same test carries over. The result is returned and the message text is
  // copied to err.
  bool parse(const std::map<std::string, std::string>& vars, settings& out, std::string& err) {
    env_.clear();
    // Exactly "@pty" becomes the terminal's path, and a value starting with "@pty," keeps its
    // options: with the path /dev/pts/4, "@pty,irq=3" becomes "/dev/pts/4,irq=3", because
    // substr(4) starts at the comma.
    for (const auto& [k, v] : vars) env_[k] = v == "@pty" ? pty_ : (v.rfind("@pty,", 0) == 0 ? pty_ + v.substr(4) : v);
    char buf[SETTINGS_ERROR_MAX];
    const bool ok = settings_parse(lookup, &env_, out, buf, sizeof buf);
    err = buf;
    return ok;
  }

  // The callback through which settings_parse reads variables, so the tests never touch the real
  // environment. Null means the variable is absent, which differs from an empty string. The
  // returned pointer refers into env_ and holds only until the next parse clears it.
  static const char* lookup(const char* name, void* ctx) {
    auto& env = *static_cast<std::map<std::string, std::string>*>(ctx);
    auto it = env.find(name);
    return it == env.end() ? nullptr : it->second.c_str();
  }

  int master_ = -1;
  std::string pty_;
  std::map<std::string, std::string> env_;
};

TEST_F(Settings, NothingSetGivesTheDefaults) {
  settings s;
  std::string err;
  ASSERT_TRUE(parse({}, s, err));
  // Unset is a kind of its own, apart from the kind none that an explicit "none" gives.
  for (const line_setting& c : s.com) EXPECT_EQ(c.kind, line_kind::unset);
  EXPECT_EQ(s.uart, uart_model::ns16550a);
  EXPECT_FALSE(s.fossil);
  EXPECT_EQ(s.console, console_choice::controlling_terminal);
  EXPECT_EQ(s.speaker, speaker_choice::auto_pick);
  EXPECT_EQ(s.clock_rate, 1.0);
  EXPECT_EQ(s.charset, charset_choice::auto_detect);
  EXPECT_STREQ(s.page_notify, "");
  ASSERT_TRUE(parse({{"TOLVANE_COM1", ""}, {"TOLVANE_UART", ""}}, s, err));  // empty is unset
  EXPECT_EQ(s.com[0].kind, line_kind::unset);
}

// Each row is given to TOLVANE_COM2 and read back from com[1], as the array counts from 0. A
// single descriptor serves both directions, while "fd:51,52" gives input first, then output. Where
// a row has no base or irq option, the expected values are 0 and -1.
TEST_F(Settings, LineValues) {
  struct row {
    const char* value;
    line_kind kind;
    int in, out;
    bool telnet;
    uint16_t base;
    int irq;
  };
  const row rows[] = {
      {"fd:50", line_kind::fds, 50, 50, false, 0, -1},
      {"fd:51,52", line_kind::fds, 51, 52, false, 0, -1},
      {"fd:50,telnet", line_kind::fds, 50, 50, true, 0, -1},
      {"fd:51,52,telnet,base=2E8,irq=5", line_kind::fds, 51, 52, true, 0x2E8, 5},
      {"fd:50,base=0x3e8", line_kind::fds, 50, 50, false, 0x3E8, -1},
      {"stdio", line_kind::stdio, 0, 1, false, 0, -1},
      {"stdio,telnet", line_kind::stdio, 0, 1, true, 0, -1},
      {"none", line_kind::none, -1, -1, false, 0, -1},
      {"@pty", line_kind::tty, -1, -1, false, 0, -1},
      {"@pty,irq=3,telnet", line_kind::tty, -1, -1, true, 0, 3},
  };
  for (const row& r : rows) {
    settings s;
    std::string err;
    ASSERT_TRUE(parse({{"TOLVANE_COM2", r.value}}, s, err)) << r.value << ": " << err;
    const line_setting& c = s.com[1];
    EXPECT_EQ(c.kind, r.kind) << r.value;
    // The terminal's path is known only at run time, so tty rows are checked against pty_ and
    // their in and out columns are not compared.
    if (r.kind != line_kind::tty) {
      EXPECT_EQ(c.in_fd, r.in) << r.value;
      EXPECT_EQ(c.out_fd, r.out) << r.value;
    } else {
      EXPECT_EQ(std::string(c.path), pty_);
    }
    EXPECT_EQ(c.telnet, r.telnet) << r.value;
    EXPECT_EQ(c.base, r.base) << r.value;
    EXPECT_EQ(c.irq, r.irq) << r.value;
  }
}

// Brackets mark an IPv6 host and are not part of the stored text; they also keep its colons apart
// from the one before the port, so "[fe80::1:2]:23" gives fe80::1:2 and 23. Ports 1 and 65535 are
// the two ends of the accepted range.
TEST_F(Settings, TcpLineValues) {
  struct row {
    const char* value;
    const char* host;
    bool ipv6;
    uint16_t port;
    bool telnet;
  };
  const row rows[] = {
      {"tcp:127.0.0.1:5000", "127.0.0.1", false, 5000, false},
      {"tcp:localhost:1", "127.0.0.1", false, 1, false},
      {"tcp:[::1]:65535,telnet", "::1", true, 65535, true},
      {"tcp:[fe80::1:2]:23,irq=5", "fe80::1:2", true, 23, false},
  };
  for (const row& r : rows) {
    settings s;
    std::string err;
    ASSERT_TRUE(parse({{"TOLVANE_COM1", r.value}}, s, err)) << r.value << ": " << err;
    const line_setting& c = s.com[0];
    EXPECT_EQ(c.kind, line_kind::tcp) << r.value;
    // Wrapped in std::string so that the text is compared; two char pointers would be compared by
    // address.
    EXPECT_EQ(std::string(c.host), r.host) << r.value;
    EXPECT_EQ(c.ipv6, r.ipv6) << r.value;
    EXPECT_EQ(c.tcp_port, r.port) << r.value;
    EXPECT_EQ(c.telnet, r.telnet) << r.value;
  }
}

// One settings object is reused for all the parses here, so a later value must replace what an
// earlier call left in it.
TEST_F(Settings, OtherValues) {
  settings s;
  std::string err;
  const std::pair<const char*, uart_model> uarts[] = {{"16550a", uart_model::ns16550a},
                                                      {"16550", uart_model::ns16550},
                                                      {"16450", uart_model::ns16450},
                                                      {"8250", uart_model::ns8250}};
  for (const auto& [v, m] : uarts) {
    ASSERT_TRUE(parse({{"TOLVANE_UART", v}}, s, err)) << err;
    EXPECT_EQ(s.uart, m);
  }
  ASSERT_TRUE(parse({{"TOLVANE_FOSSIL", "1"}, {"TOLVANE_CONSOLE", "none"}, {"TOLVANE_SPEAKER", "wav:/tmp/a.wav"},
                     {"TOLVANE_CLOCK_RATE", "60"}},
                    s, err))
      << err;
  EXPECT_TRUE(s.fossil);
  EXPECT_EQ(s.console, console_choice::none);
  EXPECT_EQ(s.speaker, speaker_choice::wav);
  EXPECT_STREQ(s.wav_path, "/tmp/a.wav");
  EXPECT_EQ(s.clock_rate, 60.0);
  // FOSSIL was 1 in the parse before, so reading false here shows that 0 really overwrites it.
  ASSERT_TRUE(parse({{"TOLVANE_FOSSIL", "0"}, {"TOLVANE_CONSOLE", "@pty"}, {"TOLVANE_SPEAKER", "bell"}}, s, err));
  EXPECT_FALSE(s.fossil);
  EXPECT_EQ(s.console, console_choice::path);
  EXPECT_EQ(std::string(s.console_path), pty_);
  EXPECT_EQ(s.speaker, speaker_choice::bell);
  // The "unix:" prefix selects a socket and is stripped from the stored path. The group has to
  // exist on the machine, since an unknown one is refused, hence root.
  ASSERT_TRUE(parse({{"TOLVANE_CONSOLE", "unix:/run/tolvane/node-1.sock"}, {"TOLVANE_CONSOLE_GROUP", "root"},
                     {"TOLVANE_RUNTIME_DIR", "/srv/bbs/run"}},
                    s, err))
      << err;
  EXPECT_EQ(s.console, console_choice::socket);
  EXPECT_STREQ(s.console_path, "/run/tolvane/node-1.sock");
  EXPECT_STREQ(s.console_group, "root");
  EXPECT_STREQ(s.runtime_dir, "/srv/bbs/run");
  for (const auto& [v, c] : {std::pair{"auto", speaker_choice::auto_pick}, std::pair{"alsa", speaker_choice::alsa},
                             std::pair{"none", speaker_choice::none}}) {
    ASSERT_TRUE(parse({{"TOLVANE_SPEAKER", v}}, s, err));
    EXPECT_EQ(s.speaker, c);
  }
  // The caller's character set reaches every line, bound now or later.
  for (const auto& [v, c] : {std::pair{"utf8", charset_choice::utf8}, std::pair{"cp437", charset_choice::cp437},
                             std::pair{"auto", charset_choice::auto_detect}}) {
    // Only COM2 is bound, so the loop below covers a bound line as well as unset ones.
    ASSERT_TRUE(parse({{"TOLVANE_CHARSET", v}, {"TOLVANE_COM2", "fd:50"}}, s, err)) << err;
    EXPECT_EQ(s.charset, c) << v;
    for (const line_setting& l : s.com) EXPECT_EQ(l.charset, c) << v;
  }
  ASSERT_TRUE(parse({{"TOLVANE_HISTORY", "/var/log/tolvane/pages.tsv"}}, s, err)) << err;
  EXPECT_STREQ(s.history, "/var/log/tolvane/pages.tsv");
  // A notifier is taken as written: one that does not exist must not refuse a caller.
  for (const char* v : {"/usr/local/bin/page-me", "page-me", "/nonexistent/notify"}) {
    ASSERT_TRUE(parse({{"TOLVANE_PAGE_NOTIFY", v}}, s, err)) << err;
    EXPECT_STREQ(s.page_notify, v);
  }
}

// Every row must be refused with a message that starts with the variable and its value, states the
// problem and ends up naming what the variable takes. The rows differ in which check stops them:
// "fd:51,51" passes as input because 51 is the pipe's read end, then fails as output.
TEST_F(Settings, BadValuesGiveOneLineNamingTheVariable) {
  struct row {
    const char* var;
    const char* value;
    const char* problem;
  };
  // One slash plus SETTINGS_PATH_MAX letters makes a path one character longer than that limit.
  // The string must outlive rows, which keeps only its c_str() pointer.
  const std::string long_path = "/" + std::string(SETTINGS_PATH_MAX, 'n');
  const row rows[] = {
      {"TOLVANE_COM1", "serial", "unknown value"},
      {"TOLVANE_COM2", "fd:60", "descriptor 60 is not open"},
      {"TOLVANE_COM2", "fd:50,60", "descriptor 60 is not open"},
      {"TOLVANE_COM3", "fd:x", "not a descriptor number"},
      {"TOLVANE_COM1", "fd:52", "descriptor 52 is not open for reading"},
      {"TOLVANE_COM1", "fd:51,51", "descriptor 51 is not open for writing"},
      {"TOLVANE_COM1", "fd:50,telnte", "unknown option"},
      {"TOLVANE_COM1", "fd:50,irq=9", "irq must be 2-7"},
      {"TOLVANE_COM1", "fd:50,base=zz", "base must be hex"},
      {"TOLVANE_COM4", "/nonexistent/ttyS0", "no such device"},
      {"TOLVANE_COM1", "/tmp", "not a terminal"},
      {"TOLVANE_COM1", "none,telnet", "none takes no options"},
      {"TOLVANE_COM1", "std\nio", "unknown value"},
      {"TOLVANE_COM1", "tcp:bbs.example.org:5000", "not a numeric IPv4 address"},
      {"TOLVANE_COM1", "tcp:127.1:5000", "not a numeric IPv4 address"},
      {"TOLVANE_COM1", "tcp:::1:5000", "not a numeric IPv4 address"},
      {"TOLVANE_COM1", "tcp:[::1:5000", "closing ]"},
      {"TOLVANE_COM1", "tcp:[127.0.0.1]:5000", "not an IPv6 address"},
      {"TOLVANE_COM1", "tcp:127.0.0.1", "needs HOST:PORT"},
      {"TOLVANE_COM1", "tcp:[::1]", "needs HOST:PORT"},
      {"TOLVANE_COM1", "tcp:127.0.0.1:0", "port must be 1-65535"},
      {"TOLVANE_COM1", "tcp:127.0.0.1:65536", "port must be 1-65535"},
      {"TOLVANE_COM1", "tcp::5000", "not a numeric address"},
      {"TOLVANE_UART", "16551", "unknown UART"},
      {"TOLVANE_CHARSET", "latin1", "unknown character set"},
      {"TOLVANE_CHARSET", "UTF-8", "unknown character set"},
      {"TOLVANE_FOSSIL", "yes", "unknown value"},
      {"TOLVANE_CONSOLE", "/dev/null", "not a terminal"},
      {"TOLVANE_CONSOLE", "tty1", "unknown value"},
      {"TOLVANE_CONSOLE", "/nonexistent/tty", "cannot be opened"},
      {"TOLVANE_CONSOLE", "unix:", "needs a socket path"},
      {"TOLVANE_CONSOLE", "unix:/tmp/aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa.sock",
       "path too long"},
      {"TOLVANE_CONSOLE_GROUP", "no-such-group-here", "no such group"},
      {"TOLVANE_RUNTIME_DIR", "run/tolvane", "not an absolute path"},
      {"TOLVANE_SPEAKER", "beep", "unknown value"},
      {"TOLVANE_SPEAKER", "wav:", "needs a file name"},
      {"TOLVANE_CLOCK_RATE", "0", "not a valid rate"},
      {"TOLVANE_CLOCK_RATE", "fast", "not a valid rate"},
      {"TOLVANE_CLOCK_RATE", "1e9", "not a valid rate"},
      {"TOLVANE_PAGE_NOTIFY", long_path.c_str(), "path too long"},
      {"TOLVANE_HISTORY", "history.tsv", "not an absolute path"},
      {"TOLVANE_HISTORY", "../var/log/tolvane", "not an absolute path"},
  };
  for (const row& r : rows) {
    settings s;
    std::string err;
    EXPECT_FALSE(parse({{r.var, r.value}}, s, err)) << r.var << "=" << r.value;
    // rfind with position 0 can match only at the start, so this is a prefix test.
    EXPECT_EQ(err.rfind(std::string(r.var) + "=", 0), 0u) << err;
    // Only a fragment is looked for, so the wording around it may change without breaking the row.
    EXPECT_NE(err.find(r.problem), std::string::npos) << err;
    EXPECT_NE(err.find(std::string(r.var) + " takes "), std::string::npos) << err;
    // The "std\nio" row matters here: its value holds a newline, which must not reach the message
    // as it is.
    EXPECT_EQ(err.find('\n'), std::string::npos) << err;
  }
}

}  // namespace
