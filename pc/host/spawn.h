// Starting host children: for the virtual PC's load and execute (posix_spawn with
// exactly fds 0-2 given, all three the same descriptor, the terminal's foreground
// handed over while it runs), and detached ones that nobody waits for (notifiers:
// a session of their own, never the terminal). Both get every other descriptor
// closed, default signal dispositions and an empty signal mask. Knows nothing of
// the machine; never waits.
#pragma once
#include <sys/types.h>

namespace pc::host {

// Starts path with argv (null-terminated) and stdio_fd as fds 0, 1 and 2 (-1:
// /dev/null). Returns 0 and the child's pid, or an errno value (the exec error
// of the child, e.g. ENOENT, EACCES, ENOEXEC).
int spawn_child(const char* path, char* const argv[], int stdio_fd, pid_t& pid);

// The same for a child that works in a pty of its own: it starts a new session
// and opens tty_path (the pty's slave) as fds 0-2, which makes it the session's
// controlling terminal, so a shell's job control and Ctrl-C stay inside the pty.
int spawn_child_session(const char* path, char* const argv[], const char* tty_path, pid_t& pid);

// A descriptor that becomes readable when the child ends (pidfd), or -1 when the
// kernel has none.
int spawn_pidfd(pid_t pid);

// Takes the terminal back from the child (so it cannot touch it any more), then
// sends sig, and SIGCONT, to the child's process group.
void spawn_signal(pid_t pid, int sig);

// Reaps the child if it has ended, without blocking: true and its exit code
// (the exit status, or 128 + signal for a child killed by a signal).
bool spawn_reap(pid_t pid, int& code);

// Starts path detached: argv and envp as given, /dev/null on fd 0, out_fd on fds 1
// and 2 (-1: /dev/null), every other descriptor closed, a new session (so its own
// process group, no controlling terminal, never the foreground), SIGPIPE ignored.
// Returns 0 and the pid, or an errno value as spawn_child does.
int spawn_detached(const char* path, char* const argv[], char* const envp[], int out_fd, pid_t& pid);

// How a child ended.
struct child_end {
  int status;  // exit status, when signal is 0
  int signal;  // the signal that killed it, or 0
};

// Reaps a detached child if it has ended, without blocking and without touching
// the terminal (its foreground stays with whoever holds it).
bool spawn_reap_detached(pid_t pid, child_end& end);

}  // namespace pc::host
