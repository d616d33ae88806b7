// The end-to-end harness (see e2e_harness.h): fork, pty and socket plumbing, the
// poll loop with its deadline, and the libvterm screens of both sides.
#include "e2e_harness.h"

#include <arpa/inet.h>
#include <errno.h>
#include <fcntl.h>
#include <iconv.h>
#include <netinet/in.h>
#include <poll.h>
#include <pty.h>
#include <semaphore.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/mman.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <termios.h>
#include <time.h>
#include <unistd.h>
#include <vterm.h>

#include <cstdio>
#include <cstring>
#include <sstream>

extern char** environ;

namespace e2e {

namespace {

// Both emulated screens and the window size set on the ptys use these two, so a row or column a
// test names is the same one the program addresses.
constexpr int ROWS = 25;
constexpr int COLS = 80;
constexpr const char* FAKETIME_LIB = "/usr/lib/x86_64-linux-gnu/faketime/libfaketime.so.1";

// Read from the monotonic clock, so that a change of the host's wall clock can neither shorten nor
// stretch a deadline.
int64_t now_ms() {
  timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return int64_t(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}

// read_sysop() and read_caller() read until EAGAIN; on a blocking descriptor their last read would
// hang instead of ending the loop.
void set_nonblock(int fd) { fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK); }

// Master and slave share one window size, so setting it on the master before the fork lets the
// program find 25 by 80 at its first query.
void set_size(int fd) {
  winsize ws{};
  ws.ws_row = ROWS;
  ws.ws_col = COLS;
  ioctl(fd, TIOCSWINSZ, &ws);
}

// Encodes one code point as UTF-8. The full block U+2588 takes the third branch: 2588h >> 12 is 2,
// giving E2h; the middle six bits are 16h, giving 96h; the low six are 08h, giving 88h.
void append_utf8(std::string& out, uint32_t cp) {
  if (cp < 0x80) {
    out += char(cp);
  } else if (cp < 0x800) {
    out += char(0xC0 | cp >> 6);
    out += char(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    out += char(0xE0 | cp >> 12);
    out += char(0x80 | (cp >> 6 & 0x3F));
    out += char(0x80 | (cp & 0x3F));
  } else {
    out += char(0xF0 | cp >> 18);
    out += char(0x80 | (cp >> 12 & 0x3F));
    out += char(0x80 | (cp >> 6 & 0x3F));
    out += char(0x80 | (cp & 0x3F));
  }
}

// Gives the palette index, or -1 for the terminal's default colour. The default is tested first
// because libvterm marks it with a flag on top of an ordinary indexed or RGB value, which the
// later tests would otherwise report.
int colour_index(const VTermColor& c, bool fg) {
  if (fg ? VTERM_COLOR_IS_DEFAULT_FG(&c) : VTERM_COLOR_IS_DEFAULT_BG(&c)) return -1;
  if (VTERM_COLOR_IS_INDEXED(&c)) return c.indexed.idx;
  return -2;  // an RGB colour: the program never sends one
}

// An entry without '=' is returned whole, since find() then yields npos and substr() takes
// everything.
std::string env_name(const std::string& kv) { return kv.substr(0, kv.find('=')); }

}  // namespace

std::string binary_path(const std::string& rel) {
  if (!rel.empty() && rel[0] == '/') return rel;  // a host program, for the harness's own tests
  return std::string(TOLVANE_BINARY_DIR) + "/" + rel;
}

// One emulated terminal. Its answers to queries (cursor position, device
// attributes) go back to the program, as a real terminal's would.
// A CP437 terminal is libvterm fed through iconv (glibc's own CP437 table, not
// the program's), each byte one character.
struct process::term {
  VTerm* vt = nullptr;
  VTermScreen* screen = nullptr;
  std::string answers;
  // This is the value iconv_open returns on failure; here it also stands for "no conversion",
  // which feed() and the destructor test before they use the handle.
  iconv_t cp437 = reinterpret_cast<iconv_t>(-1);

  explicit term(bool shows_cp437 = false) {
    vt = vterm_new(ROWS, COLS);
    vterm_set_utf8(vt, 1);
    // libvterm keeps the pointer to this object for its callback, so a term must stay at one
    // address; process holds each through a unique_ptr. The callback just collects the bytes, and
    // read_sysop() or read_caller() writes them out after feeding.
    vterm_output_set_callback(
        vt, [](const char* s, size_t len, void* user) { static_cast<term*>(user)->answers.append(s, len); }, this);
    screen = vterm_obtain_screen(vt);
    vterm_screen_reset(screen, 1);
    if (shows_cp437) cp437 = iconv_open("UTF-8", "CP437");
  }
  ~term() {
    vterm_free(vt);
    if (cp437 != reinterpret_cast<iconv_t>(-1)) iconv_close(cp437);
  }
  void feed(const char* data, size_t n) {
    if (cp437 == reinterpret_cast<iconv_t>(-1)) {
      vterm_input_write(vt, data, n);
      return;
    }
    // A CP437 character needs at most three bytes in UTF-8, so four per input byte leave enough
    // room and one iconv call converts the whole block. As each byte is a complete character,
    // nothing has to be carried over to the next call; out_left tells how much of the buffer was
    // not used.
    std::string utf8(n * 4, '\0');
    char* in = const_cast<char*>(data);
    char* out = utf8.data();
    size_t in_left = n, out_left = utf8.size();
    iconv(cp437, &in, &in_left, &out, &out_left);
    vterm_input_write(vt, utf8.data(), utf8.size() - out_left);
  }
};

process::term& process::t(side s) const { return s == side::caller ? *caller_term_ : *sysop_term_; }

// Sets up both lines, then the environment and arguments, then forks. The order matters: the
// environment names the pty path or port chosen while the lines are made. A failed setup step
// leaves its text in start_error_ and returns early; started(), wait_until() and send() report it.
process::process(const options& o, const std::string& scratch) : opt_(o) {
  signal(SIGPIPE, SIG_IGN);  // a write to a line the program closed is an error, not our death
  sysop_term_ = std::make_unique<term>();
  caller_term_ = std::make_unique<term>(o.caller_cp437);
  if (opt_.cwd.empty()) opt_.cwd = scratch;

  // The sysop's terminal.
  int slave = -1;
  char sysop_name[128];
  if (openpty(&sysop_fd_, &slave, sysop_name, nullptr, nullptr) != 0) {
    start_error_ = std::string("openpty: ") + strerror(errno);
    return;
  }
  set_size(sysop_fd_);
  // In this mode the caller's pty becomes the program's controlling terminal and its descriptors 0
  // to 2; the sysop's pty is not handed over, only named in TOLVANE_CONSOLE if the options ask for
  // it.
  const bool caller_session = opt_.line == line_kind::pty_stdio;

  // The caller's line.
  int child_line = -1;
  if (opt_.line == line_kind::socket_fd || opt_.line == line_kind::stdio) {
    int sv[2];
    // Close-on-exec applies to both ends, but the child passes its end on through dup2, which
    // makes copies without that flag.
    if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sv) != 0) {
      start_error_ = std::string("socketpair: ") + strerror(errno);
      return;
    }
    caller_fd_ = sv[0];
    child_line = sv[1];
  } else if (opt_.line == line_kind::tcp_stdio) {
    // A listener on a free loopback port, one connection, the listener gone.
    const int lst = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    // The port is left at 0, so bind picks a free one and getsockname writes it back into this
    // structure for connect to use.
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t al = sizeof a;
    caller_fd_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    // The order of this chain is fixed. connect can finish before accept4 is called because the
    // kernel completes the connection in the listen queue, so one thread can play both ends
    // without blocking itself.
    if (lst < 0 || caller_fd_ < 0 || bind(lst, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || listen(lst, 1) != 0 ||
        getsockname(lst, reinterpret_cast<sockaddr*>(&a), &al) != 0 ||
        connect(caller_fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 ||
        (child_line = accept4(lst, nullptr, nullptr, SOCK_CLOEXEC)) < 0) {
      start_error_ = std::string("tcp loopback: ") + strerror(errno);
      if (lst >= 0) close(lst);
      return;
    }
    close(lst);
  } else if (opt_.line == line_kind::tcp_connect) {
    // Here the program makes the connection. The listener stays open and non-blocking, and
    // caller_fd_ gets a descriptor only when pump() accepts.
    listener_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t al = sizeof a;
    if (listener_ < 0 || bind(listener_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || listen(listener_, 1) != 0 ||
        getsockname(listener_, reinterpret_cast<sockaddr*>(&a), &al) != 0) {
      start_error_ = std::string("tcp listener: ") + strerror(errno);
      return;
    }
    tcp_port_ = ntohs(a.sin_port);
  } else if (opt_.line == line_kind::pty_path || opt_.line == line_kind::pty_fd || caller_session) {
    char name[128];
    // The slave stays open here as caller_slave_, so the master does not report EIO before the
    // program has opened the path, or between two openings. It also means that the program's exit
    // alone does not end this line; hang_up() closes both ends.
    if (openpty(&caller_fd_, &caller_slave_, name, nullptr, nullptr) != 0) {
      start_error_ = std::string("openpty: ") + strerror(errno);
      return;
    }
    caller_tty_ = name;
    // A path the program opens is raw as a serial port would be; a pty the program
    // is given stays as the BBS left it (cooked): the door must make it raw itself.
    if (opt_.line == line_kind::pty_path) {
      termios tio;
      tcgetattr(caller_slave_, &tio);
      cfmakeraw(&tio);
      tcsetattr(caller_slave_, TCSANOW, &tio);
    }
    set_size(caller_fd_);
    fcntl(caller_slave_, F_SETFD, FD_CLOEXEC);
    // With pty_path the child gets no descriptor at all, just the name in its TOLVANE_COM
    // variable.
    if (opt_.line != line_kind::pty_path) child_line = caller_slave_;
  }
  // Without a caller line, or with tcp_connect before the program has connected, there is no
  // descriptor yet; accept4 in pump() sets the flag itself.
  if (caller_fd_ >= 0) set_nonblock(caller_fd_);
  set_nonblock(sysop_fd_);
  fcntl(sysop_fd_, F_SETFD, FD_CLOEXEC);

  // Environment: ours without any TOLVANE_* or faketime settings, then the options.
  std::vector<std::string> env;
  for (char** e = environ; *e; ++e) {
    const std::string kv = *e;
    const std::string name = env_name(kv);
    if (name.rfind("TOLVANE_", 0) == 0 || name.rfind("FAKETIME", 0) == 0 || name == "LD_PRELOAD") continue;
    env.push_back(kv);
  }
  // Replaces an existing entry or appends a new one, so no name set here ends up twice and the
  // last call for a name wins.
  auto set = [&env](const std::string& name, const std::string& value) {
    for (auto& kv : env)
      if (env_name(kv) == name) {
        kv = name + "=" + value;
        return;
      }
    env.push_back(name + "=" + value);
  };
  set("TERM", "xterm");
  if (!opt_.speaker.empty()) set("TOLVANE_SPEAKER", opt_.speaker);
  if (opt_.clock_rate > 0) set("TOLVANE_CLOCK_RATE", std::to_string(opt_.clock_rate));
  // With com_port 1 and a socket line this gives TOLVANE_COM1=fd:3 followed by the suffix. The 3
  // must match the descriptor the child places with dup2 below; "stdio" matches its descriptors 0
  // and 1.
  if (opt_.set_com) {
    const std::string com = "TOLVANE_COM" + std::to_string(opt_.com_port);
    switch (opt_.line) {
      case line_kind::none: break;
      case line_kind::socket_fd: set(com, "fd:3" + opt_.com_suffix); break;
      case line_kind::pty_path: set(com, caller_tty_ + opt_.com_suffix); break;
      case line_kind::stdio:
      case line_kind::tcp_stdio: set(com, "stdio" + opt_.com_suffix); break;
      case line_kind::pty_fd: set(com, "fd:3" + opt_.com_suffix); break;
      case line_kind::pty_stdio: set(com, "stdio" + opt_.com_suffix); break;
      case line_kind::tcp_connect: set(com, "tcp:127.0.0.1:" + std::to_string(tcp_port_) + opt_.com_suffix); break;
    }
  }
  if (caller_session && opt_.console_on_sysop_pty) set("TOLVANE_CONSOLE", sysop_name);
  // The runtime directory (default console sockets, diagnostics.log) inside the
  // test's own directory, never the host's.
  if (opt_.scratch_runtime_dir) set("TOLVANE_RUNTIME_DIR", scratch + "/run");
  if (!opt_.faketime.empty()) {
    // Only the wall clock: the machine clock runs on the monotonic clock.
    set("LD_PRELOAD", FAKETIME_LIB);
    set("FAKETIME", "@" + opt_.faketime);
    set("FAKETIME_DONT_FAKE_MONOTONIC", "1");
    set("FAKETIME_DONT_RESET", "1");
    // A sanitizer build refuses a preloaded library unless told it is fine.
    const char* asan = getenv("ASAN_OPTIONS");
    set("ASAN_OPTIONS", std::string(asan && asan[0] ? std::string(asan) + ":" : "") + "verify_asan_link_order=0");
  }
  // Applied last, so a test can override anything set above, TERM and the COM setting included.
  for (const auto& [name, value] : opt_.env) set(name, value);

  // Everything the child needs is built before fork: after it, only system calls.
  const std::string prog = binary_path(opt_.program);
  std::vector<std::string> argv_s{prog};
  argv_s.insert(argv_s.end(), opt_.args.begin(), opt_.args.end());
  // These arrays point into the strings of argv_s and env, so neither vector may change from here
  // until execve.
  std::vector<char*> argv, envp;
  for (auto& a : argv_s) argv.push_back(a.data());
  argv.push_back(nullptr);
  for (auto& e : env) envp.push_back(e.data());
  envp.push_back(nullptr);
  const std::string cwd = opt_.cwd;
  const bool stdio = opt_.line == line_kind::stdio || opt_.line == line_kind::tcp_stdio;
  const std::string exec_failed = "e2e: cannot run " + prog + "\n";
  // With -1 the child's standard error goes to its controlling terminal and so shows up on that
  // side's screen.
  const int err_file =
      opt_.stderr_file.empty() ? -1 : open(opt_.stderr_file.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (!opt_.stderr_file.empty() && err_file < 0) {
    start_error_ = opt_.stderr_file + ": " + strerror(errno);
    close(slave);
    return;
  }

  pid_ = fork();
  if (pid_ < 0) {
    start_error_ = std::string("fork: ") + strerror(errno);
    return;
  }
  if (pid_ == 0) {
    // Child: new session, a pty as controlling terminal, fds 0-2 (and 3), nothing else.
    setsid();
    // The sources are first copied to 100 or above, so that the dup2 calls below cannot overwrite
    // one still needed. If child_line were 0, for instance, placing the terminal on 0 would
    // destroy the line before it was used.
    const int tty = fcntl(caller_session ? child_line : slave, F_DUPFD, 100);
    // TIOCSCTTY needs a session leader that has no controlling terminal yet, which the setsid()
    // above has just provided.
    ioctl(tty, TIOCSCTTY, 0);
    const int line = child_line >= 0 ? fcntl(child_line, F_DUPFD, 100) : -1;
    const int err = err_file >= 0 ? fcntl(err_file, F_DUPFD, 100) : tty;
    dup2(stdio ? line : tty, 0);
    dup2(stdio ? line : tty, 1);
    dup2(err, 2);
    int first_free = 3;
    // Of the line kinds that hand over a descriptor, this leaves socket_fd and pty_fd, the two
    // announced as fd:3.
    if (line >= 0 && !stdio && !caller_session) {
      dup2(line, 3);
      first_free = 4;
    }
    // Closes the copies at 100 and above along with whatever the test process had open, so the
    // program starts with just the descriptors meant for it.
    syscall(SYS_close_range, first_free, ~0U, 0);
    // execve resets handlers but keeps ignored signals ignored, and the signal mask too. Without
    // this the program would inherit the SIGPIPE setting made at the top of this constructor.
    for (int sig = 1; sig < NSIG; ++sig) signal(sig, SIG_DFL);
    sigset_t none;
    sigemptyset(&none);
    sigprocmask(SIG_SETMASK, &none, nullptr);
    // _exit rather than exit, so the child does not run the test process's exit handlers or flush
    // its copied stdio buffers. Status 126 means the directory could not be entered, 127 that the
    // program could not be run.
    if (chdir(cwd.c_str()) != 0) _exit(126);
    execve(argv[0], argv.data(), envp.data());
    ssize_t ignored = write(2, exec_failed.data(), exec_failed.size());
    (void)ignored;
    _exit(127);
  }
  // The sysop's pty is opened by name there: our slave keeps its master from EIO meanwhile.
  if (caller_session)
    sysop_slave_ = slave;
  else
    close(slave);
  if (err_file >= 0) close(err_file);
  // Once our copy of a socket's far end is closed, the caller sees end of file when the program's
  // last copy goes. keep_line_end holds that off by keeping ours in kept_line_.
  if (child_line == caller_slave_)
    ;  // the pty's slave: kept open as caller_slave_
  else if (child_line >= 0 && opt_.keep_line_end)
    kept_line_ = child_line;
  else if (child_line >= 0)
    close(child_line);
  // A pidfd becomes readable when the process ends, so pump() can wait for output and for the exit
  // in a single poll.
  pidfd_ = int(syscall(SYS_pidfd_open, pid_, 0));
}

// After reap() has collected the process its number may belong to another one, hence the test of
// exited_ before the kills.
process::~process() {
  if (pid_ > 0 && !exited_) {
    kill(-pid_, SIGKILL);  // its session's group: a shell or program it started goes too
    // Needed as well as the group: a child that has not reached setsid() yet has no group of its
    // own, and the kill above misses it.
    kill(pid_, SIGKILL);
    int st;
    waitpid(pid_, &st, 0);
  }
  for (int fd : {pidfd_, sysop_fd_, sysop_slave_, caller_fd_, caller_slave_, kept_line_, listener_})
    if (fd >= 0) close(fd);
  if (!opt_.faketime.empty() && pid_ > 0) {
    // The preloaded clock shares its start through a memory object and a semaphore
    // named after the process that loaded it first, ours; that process removes them
    // at its exit, but not when it was killed or replaced itself by exec.
    const std::string id = std::to_string(pid_);
    shm_unlink(("/faketime_shm_" + id).c_str());
    sem_unlink(("/faketime_sem_" + id).c_str());
  }
}

::testing::AssertionResult process::started() const {
  // Covers the harness's own setup only. A program that could not be executed shows up later as
  // exit status 127.
  if (!start_error_.empty()) return ::testing::AssertionFailure() << start_error_;
  return ::testing::AssertionSuccess();
}

// Takes everything that is ready: the raw bytes are kept for searching, and the same bytes drive
// the emulated screen.
void process::read_sysop() {
  char buf[4096];
  for (;;) {
    const ssize_t n = read(sysop_fd_, buf, sizeof buf);
    if (n > 0) {
      sysop_raw_.append(buf, size_t(n));
      sysop_term_->feed(buf, size_t(n));
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && errno == EAGAIN) break;
    // The last chance to ask for the modes; after the close, sysop_lflag() answers from this copy.
    termios modes{};
    if (tcgetattr(sysop_fd_, &modes) == 0) {  // the pair keeps them until the master closes
      sysop_lflag_ = static_cast<unsigned>(modes.c_lflag);
      sysop_lflag_read_ = true;
    }
    close(sysop_fd_);  // EIO: every slave descriptor is closed, the program is gone
    sysop_fd_ = -1;
    break;
  }
  // The terminal's answers to queries.
  std::string& a = sysop_term_->answers;
  if (!a.empty() && sysop_fd_ >= 0) {
    // A short write removes just the part that was taken. The rest stays in answers, and pump()
    // then asks for POLLOUT to send it later.
    const ssize_t n = write(sysop_fd_, a.data(), a.size());
    if (n > 0) a.erase(0, size_t(n));
  }
}

// caller_raw_ receives the bytes as they came, telnet commands included; the screen gets them
// after telnet_data() has taken the commands out.
void process::read_caller() {
  char buf[4096];
  for (;;) {
    const ssize_t n = read(caller_fd_, buf, sizeof buf);
    if (n > 0) {
      caller_raw_.append(buf, size_t(n));
      if (opt_.caller_terminal) {
        const std::string shown = opt_.caller_telnet ? telnet_data(buf, size_t(n)) : std::string(buf, size_t(n));
        caller_term_->feed(shown.data(), shown.size());
      }
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && errno == EAGAIN) break;
    close(caller_fd_);  // EOF or error: the program hung up
    caller_fd_ = -1;
    break;
  }
  std::string& a = caller_term_->answers;
  // Answers that will not be sent must not stay here, or pump() would keep asking for POLLOUT and
  // return at once each time instead of waiting.
  if (!opt_.caller_answers) a.clear();
  if (!a.empty() && caller_fd_ >= 0 && opt_.caller_terminal) {
    const ssize_t n = write(caller_fd_, a.data(), a.size());
    if (n > 0) a.erase(0, size_t(n));
  }
}

// A telnet client's view: commands (IAC x, IAC WILL/WONT/DO/DONT opt, IAC SB ...
// IAC SE) are not shown; IAC IAC is one FFh. The state lasts across reads.
std::string process::telnet_data(const char* data, size_t n) {
  // FF FB 01 41 passes through IAC and OPTION back to DATA, and just the 41h is shown. In FF FA 18
  // 01 FF F0 41 everything up to F0h is swallowed: within SB only FFh followed by F0h ends the
  // block, and any other byte after FFh returns to SB.
  enum { DATA, IAC, OPTION, SB, SB_IAC };
  std::string out;
  for (size_t i = 0; i < n; ++i) {
    const auto b = static_cast<unsigned char>(data[i]);
    switch (telnet_state_) {
      case DATA:
        if (b == 0xFF) telnet_state_ = IAC;
        else out += char(b);
        break;
      case IAC:
        if (b == 0xFF) out += char(b), telnet_state_ = DATA;
        else if (b >= 0xFB && b <= 0xFE) telnet_state_ = OPTION;
        else if (b == 0xFA) telnet_state_ = SB;
        else telnet_state_ = DATA;
        break;
      case OPTION: telnet_state_ = DATA; break;
      case SB: if (b == 0xFF) telnet_state_ = SB_IAC; break;
      case SB_IAC: telnet_state_ = b == 0xF0 ? DATA : SB; break;
    }
  }
  return out;
}

// Asks the terminal while it is open and falls back on the modes saved by read_sysop(). A false
// result means there are none to report.
bool process::sysop_lflag(unsigned& lflag) const {
  termios modes{};
  if (sysop_fd_ >= 0 && tcgetattr(sysop_fd_, &modes) == 0) {
    lflag = static_cast<unsigned>(modes.c_lflag);
    return true;
  }
  lflag = sysop_lflag_;
  return sysop_lflag_read_;
}

// Does not block: WNOHANG makes waitpid return 0 while the program is running. It does nothing
// once the exit has been recorded, so it can be called on every round.
void process::reap() {
  if (exited_ || pid_ <= 0) return;
  int st;
  if (waitpid(pid_, &st, WNOHANG) != pid_) return;
  exited_ = true;
  // A death by signal is reported as a shell does it: SIGKILL, number 9, becomes 137.
  status_ = WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
  // What the program wrote before it ended is still buffered: take it all.
  if (sysop_fd_ >= 0) read_sysop();
  if (caller_fd_ >= 0) read_caller();
}

// One round of the poll loop. It returns true when something was ready or a signal interrupted the
// wait, false on a timeout, another poll error or when nothing is left to watch. send() passes
// write_fd so that the round also ends when that descriptor has room.
bool process::pump(int timeout_ms, int write_fd) {
  pollfd fds[4];
  int n = 0;
  // Which entries exist changes from round to round, so each keeps its index in fds, or -1 when it
  // is absent.
  int i_sysop = -1, i_caller = -1, i_pid = -1, i_listener = -1;
  if (listener_ >= 0) {
    i_listener = n;
    fds[n++] = {listener_, POLLIN, 0};
  }
  if (sysop_fd_ >= 0) {
    i_sysop = n;
    // POLLOUT is requested only when there is something to write. A terminal nearly always has
    // room, so asking every time would turn the wait into a busy loop.
    const bool out = !sysop_term_->answers.empty() || write_fd == sysop_fd_;
    fds[n++] = {sysop_fd_, short(POLLIN | (out ? POLLOUT : 0)), 0};
  }
  if (caller_fd_ >= 0) {
    i_caller = n;
    const bool out = (opt_.caller_terminal && !caller_term_->answers.empty()) || write_fd == caller_fd_;
    fds[n++] = {caller_fd_, short(POLLIN | (out ? POLLOUT : 0)), 0};
  }
  if (!exited_ && pidfd_ >= 0) {
    i_pid = n;
    fds[n++] = {pidfd_, POLLIN, 0};
  }
  if (n == 0) return false;
  // Without a pidfd (old kernel) the exit is checked at least every 10 ms.
  const int wait = (!exited_ && pidfd_ < 0 && (timeout_ms < 0 || timeout_ms > 10)) ? 10 : timeout_ms;
  const int r = poll(fds, nfds_t(n), wait);
  if (r < 0) return errno == EINTR;
  if (i_listener >= 0 && fds[i_listener].revents) {
    // After one connection the listener is closed and the line behaves like any other socket. If
    // accept4 fails, the listener stays and a later round can try again.
    caller_fd_ = accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
    if (caller_fd_ >= 0) {
      close(listener_);
      listener_ = -1;
    }
  }
  if (i_sysop >= 0 && fds[i_sysop].revents) read_sysop();
  if (i_caller >= 0 && fds[i_caller].revents) read_caller();
  // Runs after the reads, but the order loses nothing, as reap() drains both lines once more when
  // it finds the program ended.
  if ((i_pid >= 0 && fds[i_pid].revents) || pidfd_ < 0) reap();
  return r > 0;
}

// Returns true as soon as either side has sent new bytes or the program has ended, and false when
// ms milliseconds pass in silence. Rounds that merely send a terminal's answers do not count,
// because the sizes of the received data are compared.
bool process::pump_for(int ms) {
  const size_t before = sysop_raw_.size() + caller_raw_.size();
  const int64_t end = now_ms() + ms;
  while (!exited_) {
    const int64_t left = end - now_ms();
    if (left <= 0) break;
    pump(int(left));
    if (sysop_raw_.size() + caller_raw_.size() != before) return true;
  }
  return exited_ || sysop_raw_.size() + caller_raw_.size() != before;
}

::testing::AssertionResult process::wait_until(const std::function<bool()>& done, std::string_view what) {
  if (!start_error_.empty()) return ::testing::AssertionFailure() << start_error_;
  // Fixed once for the whole wait, so a program that keeps writing cannot push the deadline back.
  const int64_t end = now_ms() + opt_.deadline_ms;
  for (;;) {
    // Checked before the first poll, so a condition that already holds succeeds without waiting.
    if (done()) return ::testing::AssertionSuccess();
    const int64_t left = end - now_ms();
    if (left <= 0) return timeout(what);
    if (!pump(int(left)) && exited_ && sysop_fd_ < 0 && caller_fd_ < 0) {
      // Nothing more can arrive: decide now instead of at the deadline.
      if (done()) return ::testing::AssertionSuccess();
      return timeout(what);
    }
  }
}

::testing::AssertionResult process::send(side s, std::string_view bytes) {
  if (!start_error_.empty()) return ::testing::AssertionFailure() << start_error_;
  const int64_t end = now_ms() + opt_.deadline_ms;
  while (!bytes.empty()) {
    // Looked up on each turn, because pump() may have closed the line in between. With tcp_connect
    // there is no descriptor until the program has connected, so an earlier send fails as closed.
    const int fd = s == side::caller ? caller_fd_ : sysop_fd_;
    if (fd < 0) return ::testing::AssertionFailure() << "the line is closed\n" << dump();
    const ssize_t n = write(fd, bytes.data(), bytes.size());
    if (n > 0) {
      bytes.remove_prefix(size_t(n));
      continue;
    }
    if (n < 0 && errno != EAGAIN && errno != EINTR)
      return ::testing::AssertionFailure() << "write: " << strerror(errno) << "\n" << dump();
    const int64_t left = end - now_ms();
    if (left <= 0) return timeout("room to write");
    // Full: keep reading the program's output (it may be blocked on us) until there is room.
    pump(int(left), fd);
  }
  return ::testing::AssertionSuccess();
}

// Closing our end of the line is what the program notices as the hangup. What was received so far
// stays in caller_raw_ and on the caller's screen.
void process::hang_up() {
  if (caller_slave_ >= 0) {
    close(caller_slave_);
    caller_slave_ = -1;
  }
  if (caller_fd_ >= 0) {
    close(caller_fd_);
    caller_fd_ = -1;
  }
}

void process::close_sysop_terminal() {
  if (sysop_fd_ >= 0) {
    close(sysop_fd_);
    sysop_fd_ = -1;
  }
}

// Counts how often the program's main thread has gone to sleep of its own accord. Two readings and
// their difference tell whether an idle program really rests; -1 means that it has ended or the
// count could not be read.
long process::wakeups() const {
  if (exited_ || pid_ <= 0) return -1;
  std::FILE* f = std::fopen(("/proc/" + std::to_string(pid_) + "/status").c_str(), "r");
  if (!f) return -1;
  long n = -1;
  char line[256];
  while (std::fgets(line, sizeof line, f)) {
    // The format must match from the start of the line, so the "nonvoluntary_ctxt_switches" line
    // is not taken by mistake.
    if (std::sscanf(line, "voluntary_ctxt_switches: %ld", &n) == 1) break;
  }
  std::fclose(f);
  return n;
}

// Blank cells after the last filled one are cut off: A, an empty cell, B and 77 empty cells give
// "A B", with keep at 3. A space the program wrote itself is a filled cell and stays, even at the
// end.
std::string process::row(side s, int r) const {
  std::string out;
  const term& tm = t(s);
  size_t keep = 0;
  for (int c = 0; c < COLS; ++c) {
    VTermScreenCell cl;
    vterm_screen_get_cell(tm.screen, VTermPos{r, c}, &cl);
    if (cl.width == 0) continue;  // the right half of a wide glyph
    if (!cl.chars[0]) {
      out += ' ';
      continue;
    }
    // A cell may hold a base character followed by combining ones, ended by a zero unless the
    // array is full.
    for (int i = 0; i < VTERM_MAX_CHARS_PER_CELL && cl.chars[i]; ++i) append_utf8(out, cl.chars[i]);
    keep = out.size();
  }
  out.resize(keep);
  return out;
}

std::string process::screen(side s) const {
  std::ostringstream o;
  for (int r = 0; r < ROWS; ++r) o << (r < 10 ? " " : "") << r << "|" << row(s, r) << "\n";
  return o.str();
}

cell process::cell_at(side s, int r, int c) const {
  VTermScreenCell cl;
  vterm_screen_get_cell(t(s).screen, VTermPos{r, c}, &cl);
  cell out{};
  // A cell that was never written reads as one space, so a test need not tell it from a written
  // blank.
  if (!cl.chars[0]) out.text = " ";
  for (int i = 0; i < VTERM_MAX_CHARS_PER_CELL && cl.chars[i]; ++i) append_utf8(out.text, cl.chars[i]);
  out.fg = colour_index(cl.fg, true);
  out.bg = colour_index(cl.bg, false);
  out.blink = cl.attrs.blink;
  out.bold = cl.attrs.bold;
  return out;
}

// Row and column count from 0, as in row() and cell_at().
void process::cursor(side s, int& r, int& c) const {
  VTermPos p;
  vterm_state_get_cursorpos(vterm_obtain_state(t(s).vt), &p);
  r = p.row;
  c = p.col;
}

::testing::AssertionResult process::wait_for_text(side s, std::string_view text) {
  return wait_until(
      [&] {
        // Rows are searched one at a time, so text that wraps onto the next row is not found. Only
        // the present screen counts: text that scrolled away between two checks is missed.
        for (int r = 0; r < ROWS; ++r)
          if (row(s, r).find(text) != std::string::npos) return true;
        return false;
      },
      std::string(s == side::caller ? "caller" : "sysop") + " screen to show \"" + std::string(text) + "\"");
}

::testing::AssertionResult process::wait_for_row(side s, int r, std::string_view text) {
  return wait_until([&] { return row(s, r).find(text) != std::string::npos; },
                    std::string(s == side::caller ? "caller" : "sysop") + " row " + std::to_string(r) +
                        " to show \"" + std::string(text) + "\"");
}

::testing::AssertionResult process::wait_for_bytes(side s, std::string_view b) {
  return wait_until([&] { return bytes(s).find(b) != std::string::npos; },
                    std::string(s == side::caller ? "caller" : "sysop") + " bytes to contain the expected run");
}

::testing::AssertionResult process::wait_exit(int status) {
  ::testing::AssertionResult r = wait_until([&] { return exited_; }, "the program to exit with " + std::to_string(status));
  // A failure here means the program did not end in time; the next test is for one that ended, but
  // with another status.
  if (!r) return r;
  if (status_ != status)
    return ::testing::AssertionFailure() << "exit status " << status_ << ", expected " << status << "\n" << dump();
  return ::testing::AssertionSuccess();
}

// Included in the failure messages of send(), wait_exit() and timeout(). The caller's screen is
// left out when caller_terminal is off, since nothing was fed to it.
std::string process::dump() const {
  std::ostringstream o;
  o << "--- sysop screen ---\n" << screen(side::sysop);
  if (opt_.line != line_kind::none) {
    if (opt_.caller_terminal) o << "--- caller screen ---\n" << screen(side::caller);
    o << "--- caller bytes: " << caller_raw_.size() << " ---\n";
  }
  o << (exited_ ? "--- exited with " + std::to_string(status_) + " ---\n" : std::string("--- still running ---\n"));
  return o.str();
}

::testing::AssertionResult process::timeout(std::string_view what) const {
  return ::testing::AssertionFailure() << "timed out after " << opt_.deadline_ms << " ms waiting for " << what << "\n"
                                       << dump();
}

std::vector<std::string> sample_config(const std::string& drop_file, const std::string& log_file) {
  // The settings go by position, so a test that changes one must keep the others in place, empty
  // ones included. There are 16 entries, the number config_file() writes.
  return {drop_file,
          "KELDMOOR BBS",
          "THE SYSOP",
          "",
          log_file,
          "1",
          "SPLIT",
          "BELL,1",
          "NOBELL",
          "",
          "",
          "",
          "",
          "Hello *USER*, what can I do for you?",
          "Goodbye *USER*!",
          ""};
}

std::string config_file(const std::vector<std::string>& lines) {
  std::vector<std::string> l = lines;
  // A shorter list is filled up with empty lines and a longer one is cut, so the file has 16
  // settings whatever the test passes.
  l.resize(16);
  return dos_lines(l);
}

process& door_test::start(options o) {
  // The new process is built before the assignment destroys the old one, so on a second start both
  // exist for a moment. References returned earlier are invalid afterwards. A failed setup is not
  // reported here; the test has to check started().
  proc = std::make_unique<process>(o, dir.path());
  return *proc;
}

}  // namespace e2e
