// The man pages against the tree: every variable the programs read is documented,
// both pages format without a warning, and they carry the project's version.
#include <gtest/gtest.h>

#include <cctype>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <initializer_list>
#include <initializer_list>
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

// The name that starts at text[at]: upper-case letters, digits and underscores.
std::string name_at(const std::string& text, size_t at) {
  size_t end = at;
  while (end < text.size() && (std::isupper(static_cast<unsigned char>(text[end])) ||
                               std::isdigit(static_cast<unsigned char>(text[end])) || text[end] == '_'))
    ++end;
  return text.substr(at, end - at);
}

// Names the programs look up: TOLVANE_* literals (a printf-built name such as
// TOLVANE_COM%d counts by its fixed part) and every getenv argument.
std::set<std::string> variables_read(std::initializer_list<const char*> dirs) {
  std::set<std::string> names;
  for (const char* dir : dirs) {
    for (const auto& entry : fs::recursive_directory_iterator(source(dir))) {
      const std::string ext = entry.path().extension().string();
      if (ext != ".cpp" && ext != ".h") continue;
      const std::string text = file_text(entry.path());
      for (const std::string marker : {"\"TOLVANE_", "getenv(\""}) {
        const size_t skip = marker[0] == '"' ? 1 : marker.size();
        for (size_t at = text.find(marker); at != std::string::npos; at = text.find(marker, at + 1))
          if (const std::string name = name_at(text, at + skip); !name.empty()) names.insert(name);
      }
    }
  }
  return names;
}

TEST(ManPage, DocumentsEveryVariableTheProgramsRead) {
  const std::set<std::string> door = variables_read({"app", "door", "pc", "belltest"});
  ASSERT_TRUE(door.count("TOLVANE_SPEAKER")) << "the scan found nothing";
  const std::string page = file_text(source("docs/tolvane.1"));
  for (const std::string& name : door) EXPECT_NE(page.find(name), std::string::npos) << name << " is not in tolvane(1)";
  const std::string console_page = file_text(source("docs/tolvane-console.1"));
  for (const std::string& name : variables_read({"tolvane-console"}))
    EXPECT_NE(console_page.find(name), std::string::npos) << name << " is not in tolvane-console(1)";
  const std::string web_page = file_text(source("docs/tolvane-web.1"));
  for (const std::string& name : variables_read({"tolvane-web"}))
    EXPECT_NE(web_page.find(name), std::string::npos) << name << " is not in tolvane-web(1)";
}

TEST(ManPage, FormatsWithoutWarnings) {
  for (const char* page : {"docs/tolvane.1", "docs/belltest.1", "docs/tolvane-console.1", "docs/tolvane-web.1"}) {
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
  for (const char* page : {"docs/tolvane.1", "docs/belltest.1", "docs/tolvane-console.1", "docs/tolvane-web.1"}) {
    const std::string text = file_text(source(page));
    const std::string th = text.substr(0, text.find('\n'));
    EXPECT_NE(th.find("\"Tolvane " TOLVANE_VERSION "\""), std::string::npos) << page << ": " << th;
  }
}

}  // namespace
