// posix_spawn of host children. The file actions are the whole fd contract: the
// chosen descriptors on 0, 1 and 2, then everything from 3 up closed, so no line,
// socket, lock or file of the door leaks into a child whatever its flags.
#include "pc/host/spawn.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <termios.h>

#include <cerrno>
#include <initializer_list>

extern char** environ;

namespace pc::host {
namespace {

// While a child runs it owns the terminal's foreground, so a Ctrl-C typed in a
// shell reaches the child alone and never becomes a Ctrl-Break of the door.
struct handoff_state {
  int fd = -1;
  pid_t saved_foreground = -1;
};
handoff_state handoff;

void set_foreground(int fd, pid_t group) {
  // Changing the foreground from the background raises SIGTTOU unless ignored.
  struct sigaction ignore {}, old {};
  ignore.sa_handler = SIG_IGN;
  sigemptyset(&ignore.sa_mask);
  sigaction(SIGTTOU, &ignore, &old);
  tcsetpgrp(fd, group);
  sigaction(SIGTTOU, &old, nullptr);
}

void hand_terminal_to(int fd, pid_t child) {
  if (fd < 0 || !isatty(fd)) return;
  const pid_t fg = tcgetpgrp(fd);
  if (fg < 0 || fg != getpgrp()) return;  // not our controlling terminal's foreground
  handoff.fd = fd;
  handoff.saved_foreground = fg;
  set_foreground(fd, child);
  // A child that touched the terminal before it was in the foreground was stopped.
  kill(-child, SIGCONT);
}

void take_terminal_back() {
  if (handoff.fd < 0) return;
  set_foreground(handoff.fd, handoff.saved_foreground);
  handoff = handoff_state{};
}

// The door ignores SIGPIPE and catches SIGINT/SIGTERM/SIGHUP; the child starts
// with the defaults and an empty mask, as it would from a shell.
void shell_like_attributes(posix_spawnattr_t& attr, short flags, bool default_sigpipe = true) {
  posix_spawnattr_init(&attr);
  sigset_t none, defaults;
  sigemptyset(&none);
  sigemptyset(&defaults);
  for (int s : {SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGWINCH, SIGCHLD}) sigaddset(&defaults, s);
  if (default_sigpipe) sigaddset(&defaults, SIGPIPE);
  posix_spawnattr_setsigmask(&attr, &none);
  posix_spawnattr_setsigdefault(&attr, &defaults);
  posix_spawnattr_setflags(&attr, static_cast<short>(POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF | flags));
}

// fd when it is above 2, else a close-on-exec copy above 2 (fd -1: /dev/null
// opened with open_flags). dup2 onto 0-2 from above 2 always clears close-on-exec;
// onto itself it would leave the flag set. `own` is for the caller to close after
// the spawn (-1: nothing). Returns the descriptor, or -1 with errno set.
int above_stdio(int fd, int open_flags, int& own) {
  own = -1;
  if (fd < 0) {
    own = open("/dev/null", open_flags | O_CLOEXEC);
    if (own < 0) return -1;
    fd = own;
  }
  if (fd > 2) return fd;
  const int copy = fcntl(fd, F_DUPFD_CLOEXEC, 3);
  const int e = errno;
  if (own >= 0) close(own);
  own = copy;
  errno = e;
  return copy;
}

bool reap_status(pid_t pid, int& status) {
  pid_t r;
  do {
    r = waitpid(pid, &status, WNOHANG);
  } while (r < 0 && errno == EINTR);
  if (r == 0) return false;
  if (r < 0) status = 0;  // already reaped elsewhere: nothing more to learn
  return true;
}

}  // namespace

int spawn_child(const char* path, char* const argv[], int stdio_fd, pid_t& pid) {
  int own = -1;
  const int fd = above_stdio(stdio_fd, O_RDWR, own);
  if (fd < 0) return errno;
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  for (int target = 0; target <= 2; ++target) posix_spawn_file_actions_adddup2(&fa, fd, target);
  posix_spawn_file_actions_addclosefrom_np(&fa, 3);

  posix_spawnattr_t attr;
  shell_like_attributes(attr, POSIX_SPAWN_SETPGROUP);
  posix_spawnattr_setpgroup(&attr, 0);

  const int rc = posix_spawn(&pid, path, &fa, &attr, argv, environ);
  if (rc == 0) hand_terminal_to(stdio_fd, pid);
  posix_spawnattr_destroy(&attr);
  posix_spawn_file_actions_destroy(&fa);
  if (own >= 0) close(own);
  return rc;
}

int spawn_child_session(const char* path, char* const argv[], const char* tty_path, pid_t& pid) {
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  // Opened after the new session is made, so the pty becomes its terminal.
  posix_spawn_file_actions_addopen(&fa, 0, tty_path, O_RDWR, 0);
  posix_spawn_file_actions_adddup2(&fa, 0, 1);
  posix_spawn_file_actions_adddup2(&fa, 0, 2);
  posix_spawn_file_actions_addclosefrom_np(&fa, 3);
  posix_spawnattr_t attr;
  shell_like_attributes(attr, POSIX_SPAWN_SETSID);  // a session leader cannot also set its group
  const int rc = posix_spawn(&pid, path, &fa, &attr, argv, environ);
  posix_spawnattr_destroy(&attr);
  posix_spawn_file_actions_destroy(&fa);
  return rc;
}

int spawn_pidfd(pid_t pid) {
#ifdef SYS_pidfd_open
  const long fd = syscall(SYS_pidfd_open, pid, 0);  // close-on-exec by the kernel
  if (fd >= 0) return static_cast<int>(fd);
#endif
  (void)pid;
  return -1;
}

void spawn_signal(pid_t pid, int sig) {
  take_terminal_back();
  kill(-pid, sig);
  kill(-pid, SIGCONT);  // a stopped child must see it now
}

bool spawn_reap(pid_t pid, int& code) {
  int status = 0;
  if (!reap_status(pid, status)) return false;
  if (WIFSTOPPED(status) || WIFCONTINUED(status)) return false;  // still running
  take_terminal_back();
  code = WIFSIGNALED(status) ? 128 + WTERMSIG(status) : WEXITSTATUS(status);
  return true;
}

int spawn_detached(const char* path, char* const argv[], char* const envp[], int out_fd, pid_t& pid) {
  // It starts with SIGPIPE ignored (an ignored signal stays so across exec), so
  // its writes after the door, the reader of its output, has gone fail with EPIPE
  // instead of killing it.
  struct sigaction ignore {}, old_pipe {};
  ignore.sa_handler = SIG_IGN;
  sigemptyset(&ignore.sa_mask);
  int own = -1;
  const int fd = above_stdio(out_fd, O_WRONLY, own);
  if (fd < 0) return errno;
  sigaction(SIGPIPE, &ignore, &old_pipe);
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_adddup2(&fa, fd, 1);
  posix_spawn_file_actions_adddup2(&fa, fd, 2);
  posix_spawn_file_actions_addclosefrom_np(&fa, 3);

  // A session of its own: no controlling terminal, so no job control, no
  // terminal signals and no way into the foreground.
  posix_spawnattr_t attr;
  shell_like_attributes(attr, POSIX_SPAWN_SETSID, false);

  const int rc = posix_spawn(&pid, path, &fa, &attr, argv, envp);
  posix_spawnattr_destroy(&attr);
  posix_spawn_file_actions_destroy(&fa);
  if (own >= 0) close(own);
  sigaction(SIGPIPE, &old_pipe, nullptr);
  return rc;
}

bool spawn_reap_detached(pid_t pid, child_end& end) {
  int status = 0;
  if (!reap_status(pid, status)) return false;
  if (WIFSTOPPED(status) || WIFCONTINUED(status)) return false;
  end.signal = WIFSIGNALED(status) ? WTERMSIG(status) : 0;
  end.status = WIFEXITED(status) ? WEXITSTATUS(status) : 0;
  return true;
}

}  // namespace pc::host
