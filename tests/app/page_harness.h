// Scripted pages for the application's tests: a temporary BBS directory (the
// configuration, a DOOR.SYS, REASONS.DAT, comment.ans; kept only under
// TOLVANE_TEST_KEEP=1, see support/scratch_dir.h), a fresh machine on the
// manual clock in a child process, keys from the sysop's keyboard or from the
// caller's line fed whenever the page waits, and what came out: the exit
// status, the screen before each key and at the end, the log, the caller's
// bytes and the speaker's recording.
#pragma once
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "support/scratch_dir.h"

namespace page_test {

struct key_event {
  uint16_t key;         // a BIOS key word (sysop) or a byte (caller)
  bool remote = false;  // typed by the caller
  double after_ms = 0;  // machine time since the previous key (or the start)
  bool disturb = false;  // instead of a key: the runtime's screen_disturbed is raised
  bool hang_up = false;  // instead of a key: the caller's line drops DCD, DSR and CTS
};

// Keys typed by the sysop (local) or the caller (remote), one per character.
std::vector<key_event> local_keys(const std::string& text);
std::vector<key_event> remote_keys(const std::string& text);
std::vector<key_event> operator+(std::vector<key_event> a, const std::vector<key_event>& b);
// The first key of keys no sooner than ms after the one before.
std::vector<key_event> after(double ms, std::vector<key_event> keys);
// The caller hangs up (a remote caller's line loses its modem lines).
std::vector<key_event> hang_up();

struct page_setup {
  std::vector<std::string> config;  // lines 2 to 16 as given; line 1 is the drop file
  bool ansi = true;                 // the caller's terminal takes ANSI
  bool remote = false;              // a caller on COM2 (else local mode)
  bool door_sys = true;
  std::string caller = "JOHN Q PUBLIC";
  std::string reasons;  // REASONS.DAT, written when not empty
  bool comment_ans = false;
  std::string log_path = "ACTIVITY.LOG";  // relative to the BBS directory
  bool sysop_terminal = false;  // the console is drawn on a terminal (a pty), so a sysop can press keys
  bool history = false;         // a page history file (history.tsv in the BBS directory)
  std::string history_name = "history.tsv";  // its name there
};

// The sample configuration's lines 2 to 16.
std::vector<std::string> default_config();

struct page_run {
  int status = -1;                   // the child's exit status
  std::vector<std::string> screens;  // 25 rows each, before each key and at the end
  std::vector<std::string> log;      // lines of the activity log
  std::vector<std::string> history;  // lines of the page history file
  std::vector<std::string> syslog;   // lines of record sent to syslog
  std::vector<std::string> diagnostics;  // the sysop's diagnostic lines
  std::string caller_output;         // bytes the caller received
  std::string dir;                   // the BBS directory, removed with the last copy of the run
  std::shared_ptr<testing_pc::scratch_dir> dir_owner;
  std::vector<double> key_ms;        // machine time at which each key was given
  double end_ms = 0;                 // machine time at the end
  std::string screen(size_t i) const { return i < screens.size() ? screens[i] : std::string(); }
  std::string final_screen() const { return screens.empty() ? std::string() : screens.back(); }
};

// Runs body (default: the whole page after the door is open) in a child.
page_run run_script(const page_setup& setup, const std::vector<key_event>& keys,
                    const std::function<void()>& body = {});

// Row r (1-based) of a screen dump, trailing blanks removed.
std::string row(const std::string& screen, int r);

std::vector<std::string> read_lines(const std::string& path);

// The caller's bytes without their ANSI sequences (colours come between keys).
std::string without_ansi(const std::string& bytes);

}  // namespace page_test
