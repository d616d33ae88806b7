// Load and execute of host programs: the command-tail split of a DOS C runtime,
// the program search with its .COM/.EXE rule, exit codes, the child's
// descriptors, and IRQs delivered while the door waits for the child.
#include "pc/exec.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "pc/clock.h"
#include "pc/cpu.h"
#include "pc/dos.h"
#include "pc/machine.h"
#include "support/machine_fixture.h"
#include "support/scratch_dir.h"

using namespace pc;

namespace {

std::vector<std::string> split(const char* tail) {
  char storage[256];
  char* args[32];
  const int n = exec_split_tail(tail, storage, sizeof storage, args, 32);
  return std::vector<std::string>(args, args + n);
}

TEST(ExecSplitTail, AsTheDosCRuntimeDoes) {
  using v = std::vector<std::string>;
  struct row {
    const char* tail;
    v args;
  };
  const row rows[] = {
      {"", v{}},
      {"   \t ", v{}},
      {"a b  c", v{"a", "b", "c"}},
      {"\ta\tb ", v{"a", "b"}},
      {R"("a b" c)", v{"a b", "c"}},
      {R"(a"b c"d)", v{"ab cd"}},
      {R"("" x)", v{"", "x"}},
      {R"(C:\DOS\X.TXT a\\b)", v{R"(C:\DOS\X.TXT)", R"(a\\b)"}},  // literal unless before a quote
      {R"(a\"b)", v{R"(a"b)"}},                // 2n+1 backslashes: n and a literal quote
      {R"(a\\"b c")", v{R"(a\b c)"}},          // 2n backslashes: n and a grouping quote
      {R"(a\\\"b)", v{R"(a\"b)"}},
      {R"(x\\\\" y")", v{R"(x\\ y)"}},
      {R"("open to the end)", v{"open to the end"}},
      {R"(x;rm -rf $HOME `id` |cat)", v{"x;rm", "-rf", "$HOME", "`id`", "|cat"}},  // no shell
  };
  for (const row& r : rows) EXPECT_EQ(split(r.tail), r.args) << "tail: " << r.tail;
}

TEST(ExecSplitTail, BoundedByStorageAndCount) {
  char storage[8];
  char* args[2];
  ASSERT_EQ(exec_split_tail("a b c d", storage, sizeof storage, args, 2), 2);
  EXPECT_STREQ(args[0], "a");
  EXPECT_STREQ(args[1], "b");
  const int n = exec_split_tail("abcdefghijkl mn", storage, sizeof storage, args, 2);
  ASSERT_GE(n, 1);
  EXPECT_STREQ(args[0], "abcdefg");  // cut to the storage, always terminated
}

// A DOS command tail: count byte, text, CR.
std::vector<uint8_t> tail_of(const std::string& text) {
  std::vector<uint8_t> t(text.size() + 2);
  t[0] = static_cast<uint8_t>(text.size());
  for (size_t i = 0; i < text.size(); ++i) t[1 + i] = static_cast<uint8_t>(text[i]);
  t.back() = '\r';
  return t;
}

class Exec : public testing_pc::MachineTest {
 protected:
  void SetUp() override {
    MachineTest::SetUp();
    const char* old = std::getenv("PATH");
    old_path_ = old ? old : "";
    dir_ = scratch_.path();
    ASSERT_FALSE(dir_.empty());
  }
  void TearDown() override {
    setenv("PATH", old_path_.c_str(), 1);
    MachineTest::TearDown();
  }
  std::string file(const std::string& name, const std::string& body, mode_t mode) {
    const std::string p = dir_ + "/" + name;
    std::ofstream(p) << body;
    chmod(p.c_str(), mode);
    return p;
  }
  uint16_t run(const char* program, const std::string& tail) {
    const auto t = tail_of(tail);
    return dos_exec(program, t.data(), false);
  }
  std::string read(const std::string& name) {
    std::ifstream in(dir_ + "/" + name);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  }
  testing_pc::scratch_dir scratch_{"tolvane-exec"};
  std::string dir_;
  std::string old_path_;
};

TEST_F(Exec, ExtensionRuleAndPathSearch) {
  for (const char* name : {"FOO", "BAR.COM", "BAZ.EXE"}) file(name, "#!/bin/sh\nexit 0\n", 0755);
  struct row {
    const char* name;
    const char* found;  // null: not found
  };
  const row rows[] = {
      {"FOO", "FOO"},         {"BAR", "BAR.COM"},     {"BAZ", "BAZ.EXE"},
      {"FOO.COM", "FOO"},     {"FOO.EXE", "FOO"},     {"BAR.COM", "BAR.COM"},
      {"BAZ.EXE", "BAZ.EXE"}, {"BAR.EXE", nullptr},   {"QUX", nullptr},
  };
  char out[512];
  for (const row& r : rows) {
    const std::string named = dir_ + "/" + r.name;
    const bool ok = exec_find_program(named.c_str(), false, out, sizeof out);
    EXPECT_EQ(ok, r.found != nullptr) << r.name;
    if (ok && r.found) {
      EXPECT_EQ(std::string(out), dir_ + "/" + r.found) << r.name;
    }
  }
  // The environment the door got is the one it was started with.
  setenv("PATH", ("/nonexistent-tolvane:" + dir_).c_str(), 1);
  machine_boot(testing_pc::test_machine());
  EXPECT_FALSE(exec_find_program("BAR", false, out, sizeof out));
  ASSERT_TRUE(exec_find_program("BAR", true, out, sizeof out));
  EXPECT_EQ(std::string(out), dir_ + "/BAR.COM");
  ASSERT_TRUE(exec_find_program("BAZ.EXE", true, out, sizeof out));
  EXPECT_EQ(std::string(out), dir_ + "/BAZ.EXE");
  EXPECT_FALSE(exec_find_program("QUX", true, out, sizeof out));
}

TEST_F(Exec, ProgramsThatCannotStartGiveTheDosError) {
  const std::string plain = file("PLAIN.COM", "#!/bin/sh\nexit 0\n", 0644);
  const std::string junk = file("JUNK.EXE", std::string("MZ\x01\x02 not a host program", 24), 0755);
  const std::string subdir = dir_ + "/SUB.EXE";
  mkdir(subdir.c_str(), 0755);
  EXPECT_EQ(run(plain.c_str(), ""), DOSERR_ACCESS_DENIED);
  EXPECT_EQ(run(junk.c_str(), ""), DOSERR_BAD_FORMAT);
  EXPECT_EQ(run(subdir.c_str(), ""), DOSERR_FILE_NOT_FOUND);  // only a regular file counts
  EXPECT_EQ(run((dir_ + "/NOTHERE").c_str(), ""), DOSERR_FILE_NOT_FOUND);
}

TEST_F(Exec, ExitCodeAndKilledChild) {
  ASSERT_EQ(run("/bin/sh", "-c \"exit 7\""), 0);
  EXPECT_EQ(dos_exec_return_code(), 7);
  ASSERT_EQ(run("/bin/sh", "-c \"kill -TERM $$\""), 0);
  EXPECT_EQ(dos_exec_return_code(), 128 + 15);
  ASSERT_EQ(dos_exec("/bin/true", nullptr, false), 0);  // no tail at all
  EXPECT_EQ(dos_exec_return_code(), 0);
}

TEST_F(Exec, ArgumentsArriveAsSplit) {
  const std::string out = dir_ + "/args";
  const std::string script = file("SHOWARGS", "#!/bin/sh\nfor a in \"$@\"; do printf '[%s]' \"$a\"; done > \"$OUT\"\n", 0755);
  setenv("OUT", out.c_str(), 1);
  ASSERT_EQ(run(script.c_str(), R"(one "two three" a\"b $HOME)"), 0);
  unsetenv("OUT");
  EXPECT_EQ(read("args"), R"([one][two three][a"b][$HOME])");
}

TEST_F(Exec, ChildGetsOnlyItsStandardDescriptors) {
  const int leak = dup2(open("/dev/null", O_RDONLY), 57);  // no close-on-exec on purpose
  ASSERT_EQ(leak, 57);
  const std::string cmd = "-c \"exec >" + dir_ + "/fds; ls /proc/$$/fd; readlink /proc/$$/fd/0\"";
  ASSERT_EQ(run("/bin/sh", cmd), 0);
  close(57);
  EXPECT_EQ(dos_exec_return_code(), 0);
  std::vector<std::string> lines;
  std::istringstream in(read("fds"));
  for (std::string l; std::getline(in, l);) lines.push_back(l);
  ASSERT_FALSE(lines.empty());
  EXPECT_EQ(lines.back(), "/dev/null");  // no console: fds 0-2 are /dev/null
  lines.pop_back();
  EXPECT_EQ(lines, (std::vector<std::string>{"0", "1", "2"}));
}

// Needs the host clock: the ticks that fall due while the child sleeps are
// delivered during the wait, even when the caller had interrupts disabled.
TEST(ExecHostClock, TicksAreDeliveredWhileTheChildRuns) {
  machine_boot(machine_options{false, 1.0});
  const uint32_t before = bios_tick_count_peek();
  disable();
  const auto t = tail_of("-c \"sleep 0.3\"");
  ASSERT_EQ(dos_exec("/bin/sh", t.data(), false), 0);
  const uint32_t during = bios_tick_count_peek() - before;
  EXPECT_FALSE(interrupts_enabled());  // the caller's flag is put back
  enable();
  EXPECT_GE(during, 4u);  // 0.3 s is about 5.5 ticks
  machine_shutdown();
}

}  // namespace
