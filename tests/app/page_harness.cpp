// Scripted pages in a child process. The child boots the machine, opens the
// door on the files of a temporary BBS directory, and runs the page; the idle
// wait's test hook gives the next key whenever the page would block. At exit
// (end_page exits the process) the child leaves its screens, key times and the
// caller's bytes in files for the parent.
#include "page_harness.h"

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>

#include "app/page.h"
#include "app/config.h"
#include "app/door_printf.h"
#include "app/start.h"
#include "door/console/console.h"
#include "door/door.h"
#include "pc/clock.h"
#include "pc/console.h"
#include "pc/history.h"
#include "pc/host/diagnostics.h"
#include "pc/idle.h"
#include "pc/keyboard.h"
#include "pc/machine.h"
#include "pc/speaker.h"
#include "pc/uart.h"
#include "pc/video.h"
#include "support/drop_files.h"
#include "support/fake_wire.h"
#include "support/machine_fixture.h"

namespace page_test {
namespace {

// Runs one scripted page per call in a forked child and gathers what it left behind. run_script
// writes the BBS files, forks, waits, and builds a page_run from the files in the run's directory.
// In the child, child_main sets up machine, sinks and door, then hands control to the page, and
// give_key supplies the script one event at a time through the idle hook. The child's functions
// share one child_state through cs, which must be set before any of them runs. Screens, key times
// and caller bytes reach the parent only when the child ends through std::exit, which runs
// save_results.
constexpr double SCRIPT_IDLE_LIMIT_MS = 20 * 60 * 1000.0;  // a page stuck without keys ends the child
// Exit status that tells a script that ran out of keys from any status a test expects. It goes
// through std::exit, so the screens are still saved for a look at where the page stood.
constexpr int STUCK_STATUS = 97;

struct child_state {
  std::vector<key_event> keys;
  size_t next = 0;
  std::string screens;  // 2000 bytes per screen
  std::string key_times;
  testing_pc::fake_wire wire;
  bool remote = false;
  double last_key_ms = 0;
  int sysop_master = -1;  // the sysop's pty, when the console is drawn on one
};
child_state* cs = nullptr;

// Machine time, not wall time: 2,500,000,000 ns on the machine's clock reads as 2500.0 ms.
double now_ms() { return static_cast<double>(pc::clock_now_ns()) / 1e6; }

// Each row is padded or cut to exactly VIDEO_COLS characters, so the dumps need no separators: the
// parent cuts them apart by size alone.
void snap_screen() {
  for (int r = 0; r < pc::VIDEO_ROWS; ++r) {
    std::string text = pc::video_row_text(r);
    text.resize(pc::VIDEO_COLS, ' ');
    cs->screens += text;
  }
}

void write_file(const char* name, const std::string& data) {
  std::ofstream f(name, std::ios::binary);
  f << data;
}

// Runs as an atexit handler. Its own snapshot comes after those taken before each key, so the last
// entry of screens is the final screen and the one before it is what the last key met.
void save_results() {
  snap_screen();
  char end[64];
  std::snprintf(end, sizeof end, "%.3f\n", now_ms());
  write_file("harness.screens", cs->screens);
  write_file("harness.keys", cs->key_times);
  write_file("harness.end", end);
  write_file("harness.caller", cs->wire.output());
  pc::speaker_close();
}

// Lines of record that would go to syslog.
void record_line(const char* line) {
  // The temporary stream closes at the end of the statement, so each line is in the file at once
  // and survives even an end that skips the exit handlers.
  std::ofstream("harness.syslog", std::ios::binary | std::ios::app) << line << "\n";
}

void diagnostic_line(const char* line) {
  std::ofstream("harness.diag", std::ios::binary | std::ios::app) << line << "\n";
}

// What the console draws on the sysop's pty is read and dropped, so its writes never wait.
void drain_sysop_terminal() {
  if (cs->sysop_master < 0) return;
  char buf[4096];
  // The master side is opened with O_NONBLOCK, so read returns -1 when nothing is left and the
  // loop ends instead of waiting.
  while (read(cs->sysop_master, buf, sizeof buf) > 0) {
  }
}

// Idle hook: returns true after handing over one event, false when none is due yet. Events go
// strictly in script order, and next moves on only once an event was delivered.
bool give_key(void*) {
  drain_sysop_terminal();
  if (cs->next >= cs->keys.size()) {
    // The limit counts from the last delivered event, in machine time: 20 minutes with no key left
    // in the script means the page will not end by itself.
    if (now_ms() - cs->last_key_ms > SCRIPT_IDLE_LIMIT_MS) std::exit(STUCK_STATUS);
    return false;
  }
  const key_event& k = cs->keys[cs->next];
  // The delay counts from the moment the previous event was given: with the last one at 1000 ms
  // and after_ms 500, this one is held back until 1500 ms. The first event counts from clock zero.
  if (now_ms() < cs->last_key_ms + k.after_ms) return false;
  // Taken before the event acts, so screens[i] shows what the page displayed while it waited for
  // event i.
  snap_screen();
  char line[32];
  std::snprintf(line, sizeof line, "%.3f\n", now_ms());
  cs->key_times += line;
  // One event does one thing, and the first flag that matches decides. For disturb and hang_up the
  // key value is ignored.
  if (k.disturb) {
    screen_disturbed_mark();  // as after the runtime's own chat or a program run
  } else if (k.hang_up) {
    cs->wire.lines = 0;
  } else if (k.remote) {
    cs->wire.feed(std::string(1, static_cast<char>(k.key & 0xFF)));
  } else if (!pc::kbd_push(k.key)) {
    // The keyboard did not take the key: next stays where it is, so the same key is offered again
    // at the next call.
    return false;
  }
  cs->next++;
  cs->last_key_ms = now_ms();
  return true;
}

// The caller of these tests: the values the Ctrl-U panel and the status rows show.
testing_pc::caller_info caller_of(const page_setup& s) {
  testing_pc::caller_info c;
  // Splits at the first blank only: "JOHN Q PUBLIC" becomes "JOHN" and "Q PUBLIC". A name without
  // a blank is all first name, with an empty last name.
  const size_t blank = s.caller.find(' ');
  c.first_name = s.caller.substr(0, blank);
  c.last_name = blank == std::string::npos ? "" : s.caller.substr(blank + 1);
  // Must agree with the port that child_main attaches for a remote caller; 0 means local mode.
  c.com_port = s.remote ? 2 : 0;
  c.ansi = s.ansi;
  c.security = 30;
  c.minutes_left = 45;
  c.page_length = 23;
  c.record = 7;
  c.protocol = "ZMODEM";
  c.uploads = 12;
  c.downloads = 34;
  c.messages = 56;
  c.birthday = "01/02/70";
  c.bbs_name = "HARBOUR LIGHT BBS";
  c.sysop_first = "SAM";
  c.sysop_last = "SYSOP";
  return c;
}

// Never returns to the fork in run_script: it ends by std::exit after body, or inside run_page.
[[noreturn]] void child_main(const page_setup& s, const std::vector<key_event>& keys,
                             const std::function<void()>& body) {
  // Static and built before save_results is registered, so it is destroyed after that handler has
  // run. A local object would not outlive an exit from deep inside the page.
  static child_state state;
  cs = &state;
  cs->keys = keys;
  cs->remote = s.remote;
  pc::machine_boot(testing_pc::test_machine());
  pc::speaker_attach(pc::speaker_backend::wav, "speaker.wav");
  if (s.remote) pc::uart_attach(2, 0x2F8, 3, pc::uart_chip::ns16550a, cs->wire.as_wire());
  // Registered before the terminal setup, so its failure exits also leave their results.
  std::atexit(save_results);
  if (s.sysop_terminal) {
    cs->sysop_master = posix_openpt(O_RDWR | O_NOCTTY | O_NONBLOCK);
    // 123 and 124 mark a failed terminal setup, as 125 and 126 in run_script mark a failed start,
    // so the status alone tells where the child stopped.
    if (cs->sysop_master < 0 || grantpt(cs->sysop_master) != 0 || unlockpt(cs->sysop_master) != 0) std::exit(124);
    if (!pc::console_open(pc::console_mode::full_screen, ptsname(cs->sysop_master))) std::exit(123);
  }
  // The sinks go in before the configuration is read and the door starts, so lines from those
  // steps are caught as well.
  pc::host::diag_record_for_tests(record_line);
  pc::host::diag_reset_for_tests(diagnostic_line);
  pc::host::diag_set_stderr(pc::host::diag_stderr::caller_line);  // lines to the sink only
  char cwd[4096];
  // The absolute path starts from the BBS directory, which is already the working directory here;
  // history_name may climb out of it with "..".
  if (s.history && getcwd(cwd, sizeof cwd)) pc::history_set_path((std::string(cwd) + "/" + s.history_name).c_str());
  read_config("tolvane.cfg");
  start_door();
  // Depends on what start_door has filled in, so it must follow it. The caller is plain only if
  // both ANSI flags are off.
  page_state.plain_caller = !(door.caller_ansi || door.ansi_capable);
  // Installed after start_door, so no script key is used up by a wait during startup.
  pc::idle_set_test_hook(give_key, nullptr);
  if (body) {
    body();
    std::exit(0);
  }
  run_page();
}

}  // namespace

std::vector<key_event> local_keys(const std::string& text) {
  std::vector<key_event> out;
  // unsigned char keeps high bytes positive: 0x82 becomes key word 0x0082, not 0xFF82.
  for (unsigned char c : text) {
    uint16_t k = c;
    // These three need their full BIOS key words. Other characters go in with a zero high byte, so
    // 'q' is 0x0071 and Ctrl-X stays 0x0018.
    if (c == '\r') k = pc::KEY_ENTER;
    if (c == 27) k = pc::KEY_ESC;
    if (c == 8) k = pc::KEY_BACKSPACE;
    out.push_back({k, false, 0});
  }
  return out;
}

std::vector<key_event> remote_keys(const std::string& text) {
  std::vector<key_event> out;
  for (unsigned char c : text) out.push_back({c, true, 0});
  return out;
}

std::vector<key_event> operator+(std::vector<key_event> a, const std::vector<key_event>& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

std::vector<key_event> hang_up() {
  key_event e{0, false, 0};
  e.hang_up = true;
  return {e};
}

std::vector<key_event> after(double ms, std::vector<key_event> keys) {
  // Sets the delay rather than adding to it, and only on the first key; the rest follow without
  // delay.
  if (!keys.empty()) keys[0].after_ms = ms;
  return keys;
}

std::vector<std::string> default_config() {
  return {
      "Harbour Light BBS",  // 2
      "Sam Sysop",          // 3
      "",                   // 4
      "",                   // 5: the log, filled in by run_script
      "1",                  // 6
      "SPLIT",              // 7
      "BELL,1",             // 8
      "NOBELL",             // 9
      "",                   // 10
      "",                   // 11
      "",                   // 12
      "",                   // 13
      "Hello *USER*, what can I do for you?",  // 14
      "Bye for now!",       // 15
      "",                   // 16
  };
}

// A missing file gives an empty list, just as an empty one does. A carriage return stays at the
// end of its line.
std::vector<std::string> read_lines(const std::string& path) {
  std::vector<std::string> out;
  std::ifstream f(path, std::ios::binary);
  std::string line;
  while (std::getline(f, line)) out.push_back(line);
  return out;
}

std::string without_ansi(const std::string& bytes) {
  std::string out;
  for (size_t i = 0; i < bytes.size(); ++i) {
    if (bytes[i] == '\x1b' && i + 1 < bytes.size() && bytes[i + 1] == '[') {
      // For "\x1b[1;33mHi" this moves i to the '1', the scan stops on the 'm', and the loop's own
      // ++i steps over it, leaving "Hi". A sequence cut off by the end of the data is dropped.
      i += 2;
      while (i < bytes.size() && !((bytes[i] >= 'A' && bytes[i] <= 'Z') || (bytes[i] >= 'a' && bytes[i] <= 'z'))) ++i;
      continue;
    }
    out += bytes[i];
  }
  return out;
}

std::string row(const std::string& screen, int r) {
  // A row outside the dump gives an empty string, so a test on a missing screen fails its
  // comparison instead of throwing. Row 9 is bytes 640 to 719.
  if (r < 1 || static_cast<size_t>(r * pc::VIDEO_COLS) > screen.size()) return "";
  std::string text = screen.substr(static_cast<size_t>((r - 1) * pc::VIDEO_COLS), pc::VIDEO_COLS);
  while (!text.empty() && text.back() == ' ') text.pop_back();
  return text;
}

// body runs in the forked child: what it changes in memory, captured variables included, is not
// seen by the caller.
page_run run_script(const page_setup& setup, const std::vector<key_event>& keys, const std::function<void()>& body) {
  page_run run;
  run.dir_owner = std::make_shared<testing_pc::scratch_dir>("tolvane-page");
  run.dir = run.dir_owner->path();
  std::vector<std::string> config = setup.config.empty() ? default_config() : setup.config;
  config.resize(15);
  if (config[3].empty()) config[3] = setup.log_path;
  {
    // The enclosing block closes this stream before the fork, so the child finds the whole file.
    std::ofstream cfg(run.dir + "/tolvane.cfg", std::ios::binary);
    cfg << run.dir << (setup.door_sys ? "/DOOR.SYS\r\n" : "/DORINFO1.DEF\r\n");
    for (const auto& l : config) cfg << l << "\r\n";
    if (setup.door_sys) {
      std::ofstream(run.dir + "/DOOR.SYS", std::ios::binary) << testing_pc::door_sys(caller_of(setup));
    } else {
      std::ofstream(run.dir + "/DORINFO1.DEF", std::ios::binary) << testing_pc::dorinfo_def(caller_of(setup));
    }
    if (!setup.reasons.empty()) std::ofstream(run.dir + "/REASONS.DAT", std::ios::binary) << setup.reasons;
    if (setup.comment_ans)
      std::ofstream(run.dir + "/comment.ans", std::ios::binary)
          << "\x1b[1;33mLEAVE A COMMENT FOR THE SYSOP\x1b[0m\r\n";
  }
  // Buffered output would otherwise be copied into the child by fork and come out twice.
  std::fflush(nullptr);
  const pid_t pid = fork();
  if (pid == 0) {
    // _exit skips the exit handlers the child inherited from the test process.
    if (chdir(run.dir.c_str()) != 0) _exit(126);
    // The door's own stdout lines must not mix with the test's report.
    if (!std::freopen("harness.stdout", "w", stdout)) _exit(125);
    child_main(setup, keys, body);
  }
  int status = 0;
  waitpid(pid, &status, 0);
  // An end by signal maps to 128 plus its number, as in a shell: signal 11 gives 139.
  run.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  std::ifstream f(run.dir + "/harness.screens", std::ios::binary);
  std::stringstream ss;
  ss << f.rdbuf();
  const std::string all = ss.str();
  const size_t size = static_cast<size_t>(pc::VIDEO_ROWS * pc::VIDEO_COLS);
  for (size_t at = 0; at + size <= all.size(); at += size) run.screens.push_back(all.substr(at, size));
  for (const auto& l : read_lines(run.dir + "/harness.keys")) run.key_ms.push_back(std::atof(l.c_str()));
  const auto end = read_lines(run.dir + "/harness.end");
  // end_ms stays 0 when the child left no end file, for instance after a signal.
  if (!end.empty()) run.end_ms = std::atof(end[0].c_str());
  std::ifstream c(run.dir + "/harness.caller", std::ios::binary);
  std::stringstream cs_text;
  cs_text << c.rdbuf();
  run.caller_output = cs_text.str();
  const std::string log = setup.log_path.empty() || setup.log_path[0] == '/' ? setup.log_path
                                                                             : run.dir + "/" + setup.log_path;
  if (!log.empty()) run.log = read_lines(log);
  // Reads the default name only; a test with another history_name finds run.history empty.
  run.history = read_lines(run.dir + "/history.tsv");
  run.syslog = read_lines(run.dir + "/harness.syslog");
  run.diagnostics = read_lines(run.dir + "/harness.diag");
  return run;
}

}  // namespace page_test
