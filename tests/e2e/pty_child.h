// A built program run on a pseudo-terminal, as a sysop would run it: keys are
// written to the master side, the screen bytes read back from it.
#pragma once
#include <sys/types.h>
#include <termios.h>

#include <string>
#include <vector>

namespace e2e {

struct pty_child {
  pid_t pid = -1;
  int master = -1;
  std::string output;  // everything read so far
  termios at_exit{};   // the terminal's modes when the child had ended
  bool modes_read = false;
};

// Starts program with args in directory dir, the environment extended by env
// ("NAME=value" entries), on a new 80x25 pty that is its controlling terminal.
bool pty_start(pty_child& c, const std::string& program, const std::vector<std::string>& args,
               const std::string& dir, const std::vector<std::string>& env);

void pty_send(pty_child& c, const std::string& keys);

// Reads what the child writes within wait_ms; false once the pty has closed.
bool pty_read(pty_child& c, int wait_ms);

// Reads until the output (from offset from) holds text, or timeout_ms pass
// without it. True when it was found.
bool pty_expect(pty_child& c, const std::string& text, size_t from = 0, int timeout_ms = 20000);

// Waits for the child's end (reading its output meanwhile); the exit status,
// 128 + signal when killed, -1 on timeout (the child is then killed).
int pty_wait(pty_child& c, int timeout_ms = 20000);

// A fresh temporary directory.
std::string make_temp_dir();

}  // namespace e2e
