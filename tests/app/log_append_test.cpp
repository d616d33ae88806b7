// The activity log: two nodes appending to one log at once (every line arrives
// whole, none is lost, nothing is ever truncated), and a log that cannot be
// opened or written (the page goes on; the sysop is told once, with the reason).
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "app/page_end.h"
#include "app/config.h"
#include "app/door_printf.h"
#include "page_harness.h"
#include "pc/host/diagnostics.h"
#include "pc/host/write_open.h"
#include "pc/machine.h"
#include "pc/tstream.h"
#include "support/machine_fixture.h"
#include "support/scratch_dir.h"

namespace {

constexpr int PAGES = 150;

[[noreturn]] void node(const std::string& path, int id) {
  pc::machine_boot(testing_pc::test_machine());
  page_state_reset();
  std::snprintf(page_state.line[5], sizeof page_state.line[5], "%s", path.c_str());
  for (int i = 0; i < PAGES; ++i) {
    write_log_header();
    if (!page_state.log) _exit(3);
    page_log("  NODE %d PAGE %d %s\n", id, i, std::string(100, static_cast<char>('a' + id)).c_str());
    pc::ts_close(page_state.log);
    page_state.log = nullptr;
  }
  _exit(0);
}

TEST(LogAppend, TwoNodesAtOnceNeverInterleaveOrLose) {
  const testing_pc::scratch_dir dir;
  const std::string path = dir / "append.log";
  std::FILE* f = std::fopen(path.c_str(), "w");
  std::fputs("an older block\n", f);
  std::fclose(f);
  pid_t pids[2];
  for (int id = 0; id < 2; ++id) {
    pids[id] = fork();
    if (pids[id] == 0) node(path, id);
  }
  for (pid_t p : pids) {
    int status = 0;
    waitpid(p, &status, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  }
  const auto lines = page_test::read_lines(path);
  ASSERT_EQ(lines.size(), 1u + 2u * PAGES * 7u);
  EXPECT_EQ(lines[0], "an older block");
  int per_node[2] = {0, 0};
  for (size_t i = 1; i < lines.size(); ++i) {
    const std::string& l = lines[i];
    int id = -1, n = -1;
    if (std::sscanf(l.c_str(), "  NODE %d PAGE %d", &id, &n) == 2) {
      ASSERT_TRUE(id == 0 || id == 1) << l;
      EXPECT_EQ(l.substr(l.size() - 100), std::string(100, static_cast<char>('a' + id))) << l;
      per_node[id]++;
    } else {
      EXPECT_TRUE(l == std::string(60, '=') || l.rfind("Caller:  ", 0) == 0 || l.rfind("Time of page: ", 0) == 0 ||
                  l.rfind("Page Screen Type: ", 0) == 0 || l.rfind("Node (if applicable): ", 0) == 0 ||
                  l.rfind("Security level: ", 0) == 0)
          << l;
    }
  }
  EXPECT_EQ(per_node[0], PAGES);
  EXPECT_EQ(per_node[1], PAGES);
}

int diag_pipe = -1;
void diag_to_pipe(const char* line) {
  const std::string l = std::string(line) + "\n";
  if (write(diag_pipe, l.data(), l.size()) < 0) _exit(5);
}

struct trouble_case {
  const char* name;
  std::string log;        // configuration line 5; "@" at the start is the scratch directory
  bool as_nobody;         // run without root's right to write anything
  rlim_t size_limit;      // the file size limit (RLIM_INFINITY: none)
  std::string reason;     // the system's reason the line gives; empty: no line
};

// One page's log lines in a child: header, two lines, the end. Gives the
// diagnostic lines the child sent and its exit status.
std::string diagnostics_of_a_page(const trouble_case& c, const std::string& root, int& status) {
  int p[2];
  if (pipe(p) != 0) return "<no pipe>";
  const pid_t pid = fork();
  if (pid == 0) {
    close(p[0]);
    diag_pipe = p[1];
    pc::host::diag_reset_for_tests(diag_to_pipe);
    pc::host::diag_set_stderr(pc::host::diag_stderr::caller_line);  // the sink only
    if (c.as_nobody && geteuid() == 0 && (setgid(65534) != 0 || setuid(65534) != 0)) _exit(6);
    pc::machine_boot(testing_pc::test_machine());
    // A write past the limit then fails with EFBIG, as one on a full disk fails.
    signal(SIGXFSZ, SIG_IGN);
    const rlimit lim{c.size_limit, c.size_limit};
    if (c.size_limit != RLIM_INFINITY && setrlimit(RLIMIT_FSIZE, &lim) != 0) _exit(7);
    page_state_reset();
    const std::string log = c.log[0] == '@' ? root + c.log.substr(1) : c.log;
    std::snprintf(page_state.line[5], sizeof page_state.line[5], "%s", log.c_str());
    write_log_header();
    page_log("Reason for Page: Normal Chit Chat\n");
    page_log("  A SUMMARY\n");
    end_page(page_outcome::quit);
  }
  close(p[1]);
  std::string lines;
  char buf[512];
  for (ssize_t n; (n = read(p[0], buf, sizeof buf)) > 0;) lines.append(buf, static_cast<size_t>(n));
  close(p[0]);
  waitpid(pid, &status, 0);
  return lines;
}

TEST(LogTrouble, AnUnwritableLogIsToldOnceWithTheReasonAndThePageGoesOn) {
  testing_pc::scratch_dir dir;
  chmod(dir.path().c_str(), 0755);  // the unprivileged child must reach its files
  dir.put("sub/placeholder", "");
  dir.put("readonly.log", "an older block\n");
  chmod((dir / "readonly.log").c_str(), 0444);
  mkfifo((dir / "fifo.log").c_str(), 0666);
  // A link anyone could have planted (a directory anyone can write) is not followed.
  dir.put("linked.log", "not the log\n");
  dir.put("open/placeholder", "");
  chmod((dir / "open").c_str(), 0777);
  ASSERT_EQ(symlink("../linked.log", (dir / "open/act.log").c_str()), 0);
  const trouble_case cases[] = {
      {"a link others could have planted", "@/open/act.log", false, RLIM_INFINITY, pc::host::WRITE_OPEN_LINK_REFUSED},
      {"missing directory", "@/nowhere/activity.log", false, RLIM_INFINITY, std::strerror(ENOENT)},
      {"a directory", "@/sub", false, RLIM_INFINITY, std::strerror(EISDIR)},
      {"a read-only file", "@/readonly.log", true, RLIM_INFINITY, std::strerror(EACCES)},
      {"a FIFO", "@/fifo.log", false, RLIM_INFINITY, "not a regular file"},
      {"a write that fails", "@/small.log", false, 100, std::strerror(EFBIG)},
      {"a good log", "@/good.log", false, RLIM_INFINITY, ""},
      {"no log at all", "", false, RLIM_INFINITY, ""},
  };
  for (const trouble_case& c : cases) {
    SCOPED_TRACE(c.name);
    int status = -1;
    const std::string got = diagnostics_of_a_page(c, dir.path(), status);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << (WIFEXITED(status) ? WEXITSTATUS(status) : 1000 + WTERMSIG(status));  // the page ran to its end
    const std::string path = c.log[0] == '@' ? dir.path() + c.log.substr(1) : c.log;
    const std::string want =
        c.reason.empty() ? "" : "tolvane: activity log " + path + " cannot be written: " + c.reason + "\n";
    EXPECT_EQ(got, want);
  }
  EXPECT_EQ(testing_pc::file_bytes(dir / "readonly.log"), "an older block\n");
  EXPECT_EQ(testing_pc::file_bytes(dir / "linked.log"), "not the log\n");
}

}  // namespace
