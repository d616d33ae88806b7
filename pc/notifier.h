// Notifiers: a host program the machine starts to tell someone outside what is
// happening, and never waits for. It learns everything from its environment (the
// variables given here, over the door's own environment), never from its command
// line, so no text it is given can become a command or an option. It starts
// without a shell, detached (a session of its own, /dev/null as input, SIGPIPE
// ignored, nothing else open) with its output and errors on a pipe the door reads
// into diagnostic lines while it runs (never the door's own standard output or
// error, which a BBS may read to their end), and is reaped in the idle wait
// through a pidfd. Nothing it
// does, fails to do or takes long to do changes the run: a program that cannot
// start, ends with a failure or is still running after NOTIFIER_HANG_MS is
// reported once per run and kind by a diagnostic line. Who calls: boot (the
// program), the application (each event). Knows nothing of doors or pages.
#pragma once
#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <span>

namespace pc {

// Machine time after which a notifier that has not ended is reported (it is left
// to run: a slow mail or web request may still get through).
constexpr uint64_t NOTIFIER_HANG_MS = 30000;
constexpr int NOTIFIER_CHILDREN_MAX = 4;  // running at once; more are refused
constexpr int NOTIFIER_ENV_MAX = 1024;     // entries of the child's environment
constexpr size_t NOTIFIER_TEXT_MAX = 2048;  // bytes of the variables set here
constexpr size_t NOTIFIER_OUTPUT_LINE_MAX = 200;  // longer output lines are cut in pieces
constexpr int NOTIFIER_OUTPUT_LINES = 100;        // lines of output passed on per run

enum class notifier_text : uint8_t {
  cp437,  // a text of the machine: passed as the UTF-8 of its CP437 glyphs
  host,   // a host path or name: passed as it is
};

// One variable of the child's environment. A null value removes the variable, so
// an inherited one never passes for a value of this event.
struct notifier_var {
  const char* name;
  const char* value;
  notifier_text text = notifier_text::cp437;
};

// The program to start (a path, or a name looked for on PATH; null or empty: none)
// and the setting it came from, for diagnostics. Called after the machine boots:
// forgets every child of an earlier machine.
void notifier_set_program(const char* setting, const char* program);
bool notifier_configured();

// Starts the program with vars set over the door's environment. False when there
// is no program or it could not be started (reported once).
bool notifier_start(std::span<const notifier_var> vars);

// The child's environment: vars first (converted, cut to fit NOTIFIER_TEXT_MAX at
// a character boundary), then every entry of base whose name is not among vars.
struct notifier_env {
  char* envp[NOTIFIER_ENV_MAX + 1];  // null-terminated
  char text[NOTIFIER_TEXT_MAX];
};
void notifier_environment(char* const* base, std::span<const notifier_var> vars, notifier_env& out);

// The program file: program itself when it holds a '/', else the first
// executable regular file of that name in the directories of path_list (':'
// separated; an empty entry is the current directory, as execvp has it). Returns 0
// and the path, or ENOENT, EACCES or ENAMETOOLONG.
int notifier_find_program(const char* program, const char* path_list, char* out, size_t size);

}  // namespace pc
