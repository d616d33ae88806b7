// The notifier's environment and program search, the parts that decide what a
// notifier sees and which file runs (starting, reaping and reporting are end to
// end, in tests/e2e/notify_test.cpp).
#include "pc/notifier.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cerrno>
#include <string>
#include <vector>

#include "support/scratch_dir.h"

namespace {

std::vector<std::string> environment(std::vector<std::string> base, std::span<const pc::notifier_var> vars) {
  std::vector<char*> ptrs;
  for (std::string& e : base) ptrs.push_back(e.data());
  ptrs.push_back(nullptr);
  static pc::notifier_env env;
  pc::notifier_environment(ptrs.data(), vars, env);
  std::vector<std::string> out;
  for (char** e = env.envp; *e; ++e) out.emplace_back(*e);
  return out;
}

TEST(NotifierEnvironment, OursFirstConvertedInheritedOnesOfTheSameNameGone) {
  const pc::notifier_var vars[] = {
      {"TOLVANE_EVENT", "page"},
      {"TOLVANE_SUMMARY", "caf\x82 \x01 $(id)"},  // CP437 e acute and the smiley glyph of 01h
      {"TOLVANE_CONSOLE_SOCKET", nullptr, pc::notifier_text::host},
      {"TOLVANE_BBS", "", pc::notifier_text::cp437},
      {"TOLVANE_PATH", "/srv/bbs/\x82", pc::notifier_text::host},  // a host path: bytes as they are
  };
  const std::vector<std::string> got = environment(
      {"PATH=/bin", "TOLVANE_EVENT=stale", "TOLVANE_CONSOLE_SOCKET=/run/old.sock", "TOLVANE_EVENTS=kept",
       "TOLVANE_SUMMARY", "HOME=/home/sysop"},
      vars);
  const std::vector<std::string> want = {
      "TOLVANE_EVENT=page",
      "TOLVANE_SUMMARY=caf\xC3\xA9 \xE2\x98\xBA $(id)",
      "TOLVANE_BBS=",
      "TOLVANE_PATH=/srv/bbs/\x82",
      "PATH=/bin",
      "TOLVANE_EVENTS=kept",
      "TOLVANE_SUMMARY",  // not a NAME=value entry: not one of ours, passed on as it is
      "HOME=/home/sysop",
  };
  EXPECT_EQ(got, want);
}

TEST(NotifierEnvironment, ALongValueIsCutAtAGlyphAndTheRestStillFit) {
  const std::string long_text(pc::NOTIFIER_TEXT_MAX, '\xB0');  // each glyph three bytes in UTF-8
  const pc::notifier_var vars[] = {{"TOLVANE_SUMMARY", long_text.c_str()}, {"TOLVANE_EVENT", "ended"}};
  const std::vector<std::string> got = environment({"HOME=/"}, vars);
  ASSERT_EQ(got.size(), 2u);  // the second variable had no room left: left out, never half written
  const std::string prefix = "TOLVANE_SUMMARY=";
  ASSERT_EQ(got[0].rfind(prefix, 0), 0u);
  EXPECT_LT(got[0].size(), pc::NOTIFIER_TEXT_MAX);
  EXPECT_EQ((got[0].size() - prefix.size()) % 3, 0u);
  EXPECT_EQ(got[0].substr(got[0].size() - 3), "\xE2\x96\x91");
  EXPECT_EQ(got[1], "HOME=/");
}

TEST(NotifierProgram, PathOrSearchedLikeExecvp) {
  testing_pc::scratch_dir dir;
  dir.put("a/plain", "");
  dir.put("b/notify", "#!/bin/sh\n");
  dir.put("b/plain", "#!/bin/sh\n");
  dir.put("c/notify", "#!/bin/sh\n");
  std::filesystem::create_directories(dir / "d/notify");  // a directory is never the program
  chmod((dir / "b/notify").c_str(), 0755);
  chmod((dir / "c/notify").c_str(), 0755);
  chmod((dir / "a/plain").c_str(), 0644);
  chmod((dir / "b/plain").c_str(), 0644);
  const std::string a = dir / "a", b = dir / "b", c = dir / "c", d = dir / "d";
  struct row {
    std::string program, path_list;
    int err;
    std::string found;
  } rows[] = {
      {"notify", d + ":" + b + ":" + c, 0, b + "/notify"},       // the first executable in order
      {"notify", a + ":" + c, 0, c + "/notify"},
      {"plain", a + ":" + b, EACCES, ""},                        // there, but not executable
      {"missing", a + ":" + b, ENOENT, ""},
      {"/elsewhere/notify", a, 0, "/elsewhere/notify"},          // a path is taken as written
      {"rel/notify", a, 0, "rel/notify"},
      {"", b, ENOENT, ""},
  };
  for (const row& r : rows) {
    char out[512];
    EXPECT_EQ(pc::notifier_find_program(r.program.c_str(), r.path_list.c_str(), out, sizeof out), r.err)
        << r.program << " in " << r.path_list;
    if (r.err == 0) {
      EXPECT_EQ(std::string(out), r.found) << r.program;
    }
  }
}

}  // namespace
