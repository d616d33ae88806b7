// The man pages against the tree: every variable the programs read is documented,
// both pages format without a warning, and they carry the project's version.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <regex>
#include <set>
#include <sstream>
#include <string>

namespace {

namespace fs = std::filesystem;

std::string source(const std::string& relative) { return std::string(TOLVANE_SOURCE_DIR) + "/" + relative; }

std::string file_text(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// Names the programs look up: TOLVANE_* literals (a printf-built name such as
// TOLVANE_COM%d counts by its fixed part) and every getenv argument.
std::set<std::string> variables_read() {
  const std::regex tolvane("\"(TOLVANE_[A-Z0-9_]+)");
  const std::regex getenv_call("getenv\\(\"([A-Z0-9_]+)\"\\)");
  std::set<std::string> names;
  for (const char* dir : {"app", "door", "pc", "belltest"}) {
    for (const auto& entry : fs::recursive_directory_iterator(source(dir))) {
      const std::string ext = entry.path().extension().string();
      if (ext != ".cpp" && ext != ".h") continue;
      const std::string text = file_text(entry.path());
      for (const std::regex* re : {&tolvane, &getenv_call})
        for (std::sregex_iterator m(text.begin(), text.end(), *re), end; m != end; ++m) names.insert((*m)[1]);
    }
  }
  return names;
}

TEST(ManPage, DocumentsEveryVariableTheProgramsRead) {
  const std::set<std::string> names = variables_read();
  ASSERT_TRUE(names.count("TOLVANE_SPEAKER")) << "the scan found nothing";
  const std::string page = file_text(source("docs/tolvane.1"));
  for (const std::string& name : names) EXPECT_NE(page.find(name), std::string::npos) << name << " is not in tolvane(1)";
}

TEST(ManPage, FormatsWithoutWarnings) {
  for (const char* page : {"docs/tolvane.1", "docs/belltest.1"}) {
    const std::string command = "groff -man -Tutf8 -ww -z " + source(page) + " 2>&1";
    FILE* p = popen(command.c_str(), "r");
    ASSERT_NE(p, nullptr);
    std::string out;
    char buf[512];
    for (size_t n; (n = std::fread(buf, 1, sizeof buf, p)) > 0;) out.append(buf, n);
    EXPECT_EQ(pclose(p), 0) << page << ": " << out;
    EXPECT_EQ(out, "") << page;
  }
}

TEST(ManPage, CarriesTheProjectVersion) {
  for (const char* page : {"docs/tolvane.1", "docs/belltest.1"}) {
    const std::string text = file_text(source(page));
    const std::string th = text.substr(0, text.find('\n'));
    EXPECT_NE(th.find("\"Tolvane " TOLVANE_VERSION "\""), std::string::npos) << page << ": " << th;
  }
}

}  // namespace
