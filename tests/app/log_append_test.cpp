// Two nodes appending to one activity log at once: every line arrives whole,
// none is lost, and nothing is ever truncated.
#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "app/page_end.h"
#include "app/config.h"
#include "app/door_printf.h"
#include "page_harness.h"
#include "pc/machine.h"
#include "pc/tstream.h"

namespace {

constexpr int PAGES = 150;

[[noreturn]] void node(const std::string& path, int id) {
  pc::machine_boot(pc::machine_options{true, 1.0});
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
  const std::string path = "/tmp/tolvane-append-" + std::to_string(getpid()) + ".log";
  std::remove(path.c_str());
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
  std::remove(path.c_str());
}

}  // namespace
