// tolvane's start as a BBS sees it: the usage text, the configuration messages and
// every start-up failure with its message on standard output and exit status 1.
#include <fcntl.h>
#include <poll.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "support/scratch_dir.h"

namespace {

struct run_result {
  std::string out;
  int status;
  std::string err;  // standard error: the diagnostic lines
};

// Runs the built tolvane in dir with the given arguments; stdin is /dev/null and
// no sysop console, as under a BBS that logs the door's output. Nobody types, so a
// door that starts waits at the menu until its inactivity limit: the machine clock
// runs fast enough for that to take a fraction of a second (exit status 1).
run_result run_program(const char* program, const std::string& dir, const std::vector<std::string>& args) {
  const std::string exe = std::string(TOLVANE_BINARY_DIR) + "/" + program;
  int out[2], err[2];
  if (pipe(out) != 0) return {"", -1, ""};
  if (pipe(err) != 0) return {"", -1, ""};
  const pid_t pid = fork();
  if (pid == 0) {
    dup2(out[1], 1);
    dup2(err[1], 2);
    for (int fd : {out[0], out[1], err[0], err[1]}) close(fd);
    const int null = open("/dev/null", O_RDWR);
    dup2(null, 0);
    if (chdir(dir.c_str()) != 0) _exit(126);
    setenv("TOLVANE_CONSOLE", "none", 1);
    setenv("TOLVANE_SPEAKER", "none", 1);
    setenv("TOLVANE_CLOCK_RATE", "2000", 1);
    setenv("TOLVANE_RUNTIME_DIR", (dir + "/run").c_str(), 1);  // diagnostics.log stays in the test's directory
    unsetenv("TOLVANE_FOSSIL");
    std::vector<char*> argv{const_cast<char*>(exe.c_str())};
    for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    execv(exe.c_str(), argv.data());
    _exit(127);
  }
  close(out[1]);
  close(err[1]);
  // Both streams at once, so neither can fill up while the other is read.
  std::string text[2];
  pollfd fds[2] = {{out[0], POLLIN, 0}, {err[0], POLLIN, 0}};
  for (int open_fds = 2; open_fds > 0;) {
    if (poll(fds, 2, -1) < 0) break;
    for (int i = 0; i < 2; ++i) {
      if (fds[i].fd < 0 || !(fds[i].revents & (POLLIN | POLLHUP))) continue;
      char buf[4096];
      const ssize_t n = read(fds[i].fd, buf, sizeof buf);
      if (n > 0) {
        text[i].append(buf, static_cast<size_t>(n));
        continue;
      }
      close(fds[i].fd);
      fds[i].fd = -1;
      --open_fds;
    }
  }
  int status = 0;
  waitpid(pid, &status, 0);
  return {text[0], WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status), text[1]};
}

run_result run_tolvane(const std::string& dir, const std::vector<std::string>& args) {
  return run_program("app/tolvane", dir, args);
}

std::string config(const std::string& drop, const std::string& line16 = "", int lines = 16) {
  std::vector<std::string> l = {drop, "Test BBS", "Sysop", "", "tolvane.log", "3", "", "BELL,1", "",
                                "",   "",         "",      "", "",            "",  line16};
  std::string s;
  for (int i = 0; i < lines; ++i) s += l[static_cast<size_t>(i)] + "\r\n";
  return s;
}

std::string example(const char* name) {
  return testing_pc::file_bytes(std::string(TOLVANE_SOURCE_DIR) + "/examples/" + name);
}

TEST(Start, UsageWithoutArgument) {
  testing_pc::scratch_dir dir;
  const run_result r = run_tolvane(dir.path(), {});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out,
            "\n\nThe proper syntax is tolvane <config file>\n"
            "<config file> is the complete path and name of the tolvane config file\n");
}

struct option_case {
  const char* program;
  std::vector<std::string> args;
  int status;
  std::string out;  // standard output exactly, or its start when the case says so
  bool out_is_prefix;
};

TEST(Start, HelpAndVersionAreTheOnlyOptions) {
  const std::string version = TOLVANE_VERSION;
  const std::vector<option_case> cases = {
      {"app/tolvane", {"--help"}, 0, "Usage: tolvane CONFIG-FILE\n", true},
      {"app/tolvane", {"--help", "tolvane.cfg"}, 0, "Usage: tolvane CONFIG-FILE\n", true},
      {"app/tolvane", {"--version"}, 0, "tolvane " + version + "\n", false},
      // Anything else is still the configuration path.
      {"app/tolvane", {"./--help"}, 1, "./--help does not exist in this directory\nError opening ./--help for reading\n", false},
      {"app/tolvane", {"-h"}, 1, "-h does not exist in this directory\nError opening -h for reading\n", false},
      {"app/tolvane", {"--versions"}, 1, "--versions does not exist in this directory\nError opening --versions for reading\n", false},
      {"belltest/belltest", {"--help"}, 0, "Usage: belltest\n", true},
      {"belltest/belltest", {"--version"}, 0, "belltest (tolvane) " + version + "\n", false},
      // Other arguments are ignored: with no terminal it refuses to start, as without any.
      {"belltest/belltest", {"--verbose"}, 1, "", false},
      {"tolvane-console/tolvane-console", {"--help"}, 0, "usage: tolvane-console [SOCKET|NODE]", true},
      {"tolvane-console/tolvane-console", {"--version"}, 0, "tolvane-console (tolvane) " + version + "\n", false},
  };
  for (const auto& c : cases) {
    testing_pc::scratch_dir dir;
    const run_result r = run_program(c.program, dir.path(), c.args);
    const std::string what = std::string(c.program) + " " + c.args[0];
    EXPECT_EQ(r.status, c.status) << what;
    if (c.out_is_prefix)
      EXPECT_EQ(r.out.substr(0, c.out.size()), c.out) << what;
    else
      EXPECT_EQ(r.out, c.out) << what;
  }
}

struct failure_case {
  const char* name;
  const char* drop_name;  // written into the directory, unless null
  std::string drop_bytes;
  const char* line1;
  const char* line16;
  const char* message;
  const char* diagnostic;  // the line on standard error
};

void expect_failures(const std::vector<failure_case>& cases) {
  for (const auto& c : cases) {
    testing_pc::scratch_dir dir;
    if (c.drop_name) dir.put(c.drop_name, c.drop_bytes);
    dir.put("tolvane.cfg", config(c.line1, c.line16));
    const run_result r = run_tolvane(dir.path(), {"tolvane.cfg"});
    EXPECT_EQ(r.status, 1) << c.name;
    EXPECT_EQ(r.out, std::string("\n\n       ") + c.message + "\n") << c.name;
    // Beside it, a line for the sysop: which file, and why.
    EXPECT_EQ(r.err, std::string(c.diagnostic) + "\n") << c.name;
  }
}

TEST(Start, DropFileFailuresPrintTheirMessageAndExitWithOne) {
  expect_failures({
      {"missing drop file", nullptr, "", "DOOR.SYS", "", "Unable to open BBS door information file ",
       "DOOR.SYS: the drop file cannot be opened: No such file or directory"},
      // Named as the sysop wrote it, not as the door upper-cases it for the lookup.
      {"missing in lower case", nullptr, "", "node1/door.sys", "", "Unable to open BBS door information file ",
       "node1/door.sys: the drop file cannot be opened: No such file or directory"},
      {"a directory", "DOOR.SYS/x", "", "DOOR.SYS", "", "Unable to open BBS door information file ",
       "DOOR.SYS: the drop file cannot be opened: Is a directory"},
      {"empty drop file", "DOOR.SYS", "", "DOOR.SYS", "", "Error reading system file -> ",
       "DOOR.SYS: the drop file is empty"},
      {"unknown kind", "USERS.DAT", "x\r\n", "USERS.DAT", "", "Unknown BBS file type -> ",
       "USERS.DAT: not a drop-file name the door knows (PCBOARD.SYS, DOOR.SYS, DORINFOx.DEF, CALLINFO.BBS, "
       "GENERIC.SYS, DOOR32.SYS)"},
      {"pcboard missing", nullptr, "", "PCBOARD.SYS", "", "Unable to open BBS door information file ",
       "PCBOARD.SYS: the drop file cannot be opened: No such file or directory"},
      {"pcboard too short", "PCBOARD.SYS", "-1 0", "PCBOARD.SYS", "", "Error reading system file -> ",
       "PCBOARD.SYS: no PCBOARD.SYS record (empty, too short for its layout, or no caller's name)"},
  });
}

TEST(Start, PortOverrideFailuresPrintTheirMessageAndExitWithOne) {
  const std::string remote = example("DOOR.SYS");
  expect_failures({
      {"port syntax", "DOOR.SYS", remote, "DOOR.SYS", "PORT:3E8", "Port syntax error: USAGE: PORT:AAAA:X AAAA=COMBASE X=IRQ",
       "configuration line 16 \"PORT:3E8\": a port override is PORT:AAAA:X (UART base in hex, IRQ 2-7) or PORT:F:n "
       "(FOSSIL port n)"},
      {"no fossil", "DOOR.SYS", remote, "DOOR.SYS", "PORT:F:1", "Fossil driver not installed",
       "configuration line 16 \"PORT:F:1\": no FOSSIL driver answers (TOLVANE_FOSSIL=1 installs it)"},
  });
}

TEST(Start, MissingConfiguration) {
  testing_pc::scratch_dir dir;
  const run_result r = run_tolvane(dir.path(), {"none.cfg"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "none.cfg does not exist in this directory\nError opening none.cfg for reading\n");
}

// Beside the message a BBS logs, a line for the sysop: which file, and the
// system's reason.
TEST(Start, ConfigurationThatCannotBeOpenedSaysWhichFileAndWhy) {
  struct case_t {
    const char* what;
    const char* path;
    const char* diagnostic;
  };
  const case_t cases[] = {
      {"missing", "none.cfg", "none.cfg: the configuration file cannot be opened: No such file or directory\n"},
      {"in a missing directory", "etc/tolvane.cfg",
       "etc/tolvane.cfg: the configuration file cannot be opened: No such file or directory\n"},
      {"a directory", "node1", "node1: the configuration file cannot be opened: Is a directory\n"},
  };
  for (const auto& c : cases) {
    testing_pc::scratch_dir dir;
    dir.put("node1/DOOR.SYS", "");
    const run_result r = run_tolvane(dir.path(), {c.path});
    EXPECT_EQ(r.status, 1) << c.what;
    EXPECT_NE(r.out.find(std::string("Error opening ") + c.path + " for reading"), std::string::npos) << c.what;
    EXPECT_EQ(r.err, c.diagnostic) << c.what;
  }
}

// A FIFO held open by a writer who sends nothing, in place of a file the door
// reads, is a missing file: that file's own result, never a read that blocks.
TEST(Start, FifoInPlaceOfAFileIsAMissingFile) {
  struct fifo_case {
    const char* fifo;
    const char* line1;
    int status;
    std::string out;  // what the BBS's log gets (found in it; empty: nothing)
  };
  const fifo_case cases[] = {
      {"tolvane.cfg", "DOOR.SYS", 1, "tolvane.cfg does not exist in this directory\nError opening tolvane.cfg for reading"},
      {"DOOR.SYS", "DOOR.SYS", 1, "Unable to open BBS door information file "},
      {"PCBOARD.SYS", "PCBOARD.SYS", 1, "Unable to open BBS door information file "},
      {"REASONS.DAT", "DOOR.SYS", 1, ""},  // the built-in reasons; the menu then times out
  };
  for (const fifo_case& c : cases) {
    SCOPED_TRACE(c.fifo);
    testing_pc::scratch_dir dir;
    dir.put("DOOR.SYS", example("local/DOOR.SYS"));
    if (std::string(c.fifo) != "tolvane.cfg") dir.put("tolvane.cfg", config(c.line1));
    const std::string fifo = dir / c.fifo;
    std::filesystem::remove(fifo);
    ASSERT_EQ(mkfifo(fifo.c_str(), 0644), 0);
    const int silent_writer = open(fifo.c_str(), O_RDWR | O_CLOEXEC);
    ASSERT_GE(silent_writer, 0);
    const run_result r = run_tolvane(dir.path(), {"tolvane.cfg"});
    close(silent_writer);
    EXPECT_EQ(r.status, c.status);
    if (c.out.empty()) {
      EXPECT_EQ(r.out, "");
    } else {
      EXPECT_NE(r.out.find(c.out), std::string::npos) << r.out;
    }
  }
}

TEST(Start, ShortConfigurationSaysSoOnceByItsName) {
  testing_pc::scratch_dir dir;
  dir.put("DOOR.SYS", example("local/DOOR.SYS"));
  dir.put("tolvane.cfg", config("DOOR.SYS", "", 10));
  const run_result r = run_tolvane(dir.path(), {"tolvane.cfg"});
  // Once, by its own name, on a line of its own.
  EXPECT_EQ(r.out, "tolvane.cfg ended after only 10 line...It should have 16\n");
  EXPECT_EQ(r.status, 1);  // started, then timed out at the menu
}

TEST(Start, LocalDropFileOfALinuxBbsStartsTheDoor) {
  testing_pc::scratch_dir dir;
  // Written in lower case with LF line ends, named as the BBS wrote it.
  std::string lf = example("local/DOOR.SYS");
  for (size_t p; (p = lf.find("\r\n")) != std::string::npos;) lf.erase(p, 1);
  dir.put("node1/door.sys", lf);
  dir.put("tolvane.cfg", config(dir / "node1/door.sys"));
  const run_result r = run_tolvane(dir.path(), {"tolvane.cfg"});
  EXPECT_EQ(r.status, 1) << r.out;  // started, then timed out at the menu
  EXPECT_EQ(r.out, "");  // after a good start nothing reaches the BBS's log
  EXPECT_NE(testing_pc::file_bytes(dir / "tolvane.log").find("Caller:  "), std::string::npos);
}

TEST(Start, TheSampleSetupStarts) {
  // A copy, so the run's log never lands in the source tree.
  testing_pc::scratch_dir dir;
  std::filesystem::copy(std::string(TOLVANE_SOURCE_DIR) + "/examples/local", dir.path(),
                        std::filesystem::copy_options::recursive);
  const run_result r = run_tolvane(dir.path(), {"tolvane.cfg"});
  EXPECT_EQ(r.status, 1) << r.out;  // started, then timed out at the menu
  EXPECT_NE(testing_pc::file_bytes(dir / "tolvane.log").find("Page Ended: "), std::string::npos);
}

}  // namespace
