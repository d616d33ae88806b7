// The man pages against the tree: every variable the programs read is documented,
// both pages format without a warning, they carry the project's version, and the
// examples they mark for it run as written; tolvane --help names every setting.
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
#include <sys/wait.h>
#include <vector>

#include "support/scratch_dir.h"

namespace {

namespace fs = std::filesystem;

// TOLVANE_SOURCE_DIR is fixed at compile time, so the tests find the tree whatever directory they
// run from.
std::string source(const std::string& relative) { return std::string(TOLVANE_SOURCE_DIR) + "/" + relative; }

// A file that cannot be opened gives an empty string and no failure here, so callers that search
// the text need a check that fails on empty input.
std::string file_text(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// The name that starts at text[at]: upper-case letters, digits and underscores.
std::string name_at(const std::string& text, size_t at) {
  size_t end = at;
  // The casts matter because isupper and isdigit are undefined for negative char values. If
  // text[at] is no name character the result is empty, which callers must expect.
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
        // The first marker loses only its quote, so the prefix stays in the name: "TOLVANE_COM%d"
        // gives TOLVANE_COM. The getenv marker is skipped whole, so getenv("HOME") gives HOME. A
        // TOLVANE_ name inside getenv matches both markers, and the set keeps it once.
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
  // An empty set would let the loops below pass without checking anything, so one known name must
  // have been found first.
  ASSERT_TRUE(door.count("TOLVANE_SPEAKER")) << "the scan found nothing";
  const std::string page = file_text(source("docs/tolvane.1"));
  // This is a plain substring search, which is what lets the fixed part TOLVANE_COM be satisfied
  // by a page that lists TOLVANE_COM1.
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
    // With -z groff formats the page but prints none of it, and 2>&1 sends its warnings into the
    // pipe, so whatever is read below is a complaint.
    const std::string command = "groff -man -Tutf8 -ww -z " + source(page) + " 2>&1";
    FILE* p = popen(command.c_str(), "r");
    ASSERT_NE(p, nullptr);
    std::string out;
    char buf[512];
    // The pipe is read to its end before pclose, so groff cannot block on a full pipe while this
    // side waits for it to exit.
    for (size_t n; (n = std::fread(buf, 1, sizeof buf, p)) > 0;) out.append(buf, n);
    EXPECT_EQ(pclose(p), 0) << page << ": " << out;
    EXPECT_EQ(out, "") << page;
  }
}

TEST(ManPage, CarriesTheProjectVersion) {
  for (const char* page : {"docs/tolvane.1", "docs/belltest.1", "docs/tolvane-console.1", "docs/tolvane-web.1"}) {
    const std::string text = file_text(source(page));
    const std::string th = text.substr(0, text.find('\n'));
    // The title must be the page's first line. The closing quote is part of the search, so version
    // 1.2 would not match a page that says 1.20.
    EXPECT_NE(th.find("\"Tolvane " TOLVANE_VERSION "\""), std::string::npos) << page << ": " << th;
  }
}

// What a command prints on standard output, and its exit status.
std::string run(const std::string& command, int& status) {
  FILE* p = popen(command.c_str(), "r");
  std::string out;
  if (!p) {
    status = -1;
    return out;
  }
  char buf[512];
  for (size_t n; (n = std::fread(buf, 1, sizeof buf, p)) > 0;) out.append(buf, n);
  const int st = pclose(p);
  // A death by signal is reported the way a shell does it, 128 plus the signal number, so it
  // cannot be taken for a small exit status. A failed popen gives -1 above.
  status = WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
  return out;
}

// The search resumes after the inserted text, so a replacement may itself contain the searched
// string, as in shell_quoted, without being replaced again. The searched string must not be empty,
// or the loop could go on forever.
std::string replace_all(std::string text, const std::string& from, const std::string& to) {
  for (size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
    text.replace(at, from.size(), to);
  return text;
}

// Inside single quotes the shell expands nothing, so only the single quote needs care: it closes
// the string, adds an escaped quote and reopens it. For example, it's becomes 'it'\''s'.
std::string shell_quoted(const std::string& s) { return "'" + replace_all(s, "'", "'\\''") + "'"; }

struct example {
  std::string commands;  // as a reader types them
  int status;            // the status the page's mark expects
};

// The EXAMPLES blocks (.EX to .EE) after a `.\" run: N` mark, with roff's escapes undone.
std::vector<example> marked_examples(const std::string& page) {
  std::vector<example> found;
  std::istringstream in(page);
  std::string line;
  bool in_section = false, in_block = false;
  int status = -1;
  while (std::getline(in, line)) {
    // Any other .SH heading ends the section, so marks and blocks elsewhere on the page are
    // ignored.
    if (line.rfind(".SH", 0) == 0) in_section = line == ".SH EXAMPLES";
    if (!in_section) continue;
    if (line.rfind(".\\\" run: ", 0) == 0) {
      // The mark's prefix is nine characters long, so the number starts at index 9. std::stoi
      // throws if no number follows.
      status = std::stoi(line.substr(9));
    } else if (line == ".EX" && status >= 0) {
      in_block = true;
      found.push_back({"", status});
    } else if (line == ".EE") {
      in_block = false;
      // A mark covers one block only: back at -1, the next .EX is skipped unless it has a mark of
      // its own.
      status = -1;
    } else if (in_block) {
      // The \e escape is undone last. Done first, the text \e- would turn into \- and then lose
      // its backslash to the other replacement.
      line = replace_all(replace_all(replace_all(line, "\\-", "-"), "\\(aq", "'"), "\\e", "\\");
      found.back().commands += line + "\n";
    }
  }
  return found;
}

// Every program a man page is about, from the build tree: a directory per program.
std::string program_path_dirs() {
  std::string dirs;
  for (const auto& page : fs::directory_iterator(source("docs"))) {
    if (page.path().extension() != ".1") continue;
    const std::string name = page.path().stem().string();
    for (const auto& dir : fs::directory_iterator(TOLVANE_BINARY_DIR)) {
      const fs::path program = dir.path() / name;
      // Each directory ends in a colon, so the list can be put straight in front of an existing
      // PATH.
      if (dir.is_directory() && fs::is_regular_file(program)) dirs += program.parent_path().string() + ":";
    }
  }
  return dirs;
}

TEST(ManPage, MarkedExamplesRunAsWritten) {
  const std::string path_dirs = program_path_dirs();
  ASSERT_NE(path_dirs.find("/app:"), std::string::npos) << "tolvane is not built: " << path_dirs;
  int pages_with_runs = 0, pages = 0;
  for (const auto& entry : fs::directory_iterator(source("docs"))) {
    if (entry.path().extension() != ".1") continue;
    ++pages;
    const std::string text = file_text(entry.path());
    EXPECT_NE(text.find("\n.SH EXAMPLES\n"), std::string::npos) << entry.path() << " has no EXAMPLES";
    const std::vector<example> examples = marked_examples(text);
    if (!examples.empty()) ++pages_with_runs;
    for (const example& ex : examples) {
      SCOPED_TRACE(entry.path().filename().string() + ":\n" + ex.commands);
      // Each example gets its own directory as HOME and working directory, so files it leaves
      // there cannot affect the next one.
      testing_pc::scratch_dir home;
      // What an install of the default prefix puts there, as this tree has it.
      std::string commands = replace_all(ex.commands, "/usr/local/share/doc/tolvane/examples", source("examples"));
      commands = replace_all(commands, "/usr/local/share/tolvane/notify", source("docs/notify"));
      commands = replace_all(commands, "/usr/local/share/tolvane/listener", source("examples/listener"));
      // The built programs come before the inherited PATH, which the outer shell expands in its
      // double quotes. With sh -e the status is that of the first failing command, and timeout
      // turns a hang into status 124. Input from /dev/null keeps an example from waiting for a
      // key.
      const std::string command = "cd " + shell_quoted(home.path()) + " && env -u TOLVANE_COM1 HOME=" +
                                  shell_quoted(home.path()) + " PATH=" + shell_quoted(path_dirs) +
                                  "\"$PATH\" timeout 60 sh -e -c " + shell_quoted(commands) +
                                  " </dev/null >/dev/null 2>&1";
      int status = 0;
      run(command, status);
      EXPECT_EQ(status, ex.status);
    }
  }
  EXPECT_EQ(pages_with_runs, pages) << "a page without an example the tests run";
}

// The variables of the settings table in pc/host/settings.h (its first column).
std::set<std::string> settings_table_names() {
  std::set<std::string> names;
  std::istringstream in(file_text(source("pc/host/settings.h")));
  for (std::string line; std::getline(in, line);) {
    // The name starts at index 5, after the two slashes and three spaces; a line indented
    // differently is not taken as a row of the table.
    if (line.rfind("//   TOLVANE_", 0) == 0) names.insert(name_at(line, 5));
  }
  return names;
}

TEST(Help, NamesEverySettingOfTheTable) {
  const std::set<std::string> names = settings_table_names();
  ASSERT_TRUE(names.count("TOLVANE_COM1") && names.count("TOLVANE_RUNTIME_DIR")) << "the table was not found";
  int status = 0;
  const std::string help = run(std::string(TOLVANE_BINARY_DIR) + "/app/tolvane --help", status);
  EXPECT_EQ(status, 0);
  for (const std::string& name : names) {
    if (name == "TOLVANE_CLOCK_RATE") {
      EXPECT_EQ(help.find(name), std::string::npos) << "a setting for tests only";
    } else {
      EXPECT_NE(help.find(name), std::string::npos) << name << " is not in tolvane --help";
    }
  }
  std::istringstream lines(help);
  // size() counts bytes, so a character outside ASCII uses up more than one of the 80.
  for (std::string line; std::getline(lines, line);) EXPECT_LE(line.size(), 80u) << line;
}

// The single-word values in a refusal's "(NAME takes a, b or c)", the words a
// sysop would type: "auto", "fd:N", "none"; phrases such as "a tty path" are left out.
std::vector<std::string> values_taken(const std::string& refusal, const std::string& name) {
  std::vector<std::string> words;
  const std::string marker = name + " takes ";
  const size_t at = refusal.find(marker);
  if (at == std::string::npos) return words;
  // Traced for "(X takes auto, fd:N or a tty path)": the text after the marker is cut at the last
  // parenthesis, both separators become line ends, and of the three items auto and fd:N are kept
  // while the phrase with spaces is dropped.
  std::string list = refusal.substr(at + marker.size());
  list = list.substr(0, list.rfind(')'));
  for (const std::string& sep : {std::string(" or "), std::string(", ")}) list = replace_all(list, sep, "\n");
  std::istringstream items(list);
  for (std::string item; std::getline(items, item);)
    if (!item.empty() && item.find(' ') == std::string::npos) words.push_back(item);
  return words;
}

TEST(Help, GivesEveryValueASettingTakes) {
  testing_pc::scratch_dir dir("tolvane-help");
  int status = 0;
  const std::string help = run(std::string(TOLVANE_BINARY_DIR) + "/app/tolvane --help", status);
  int lists = 0;
  for (const std::string& name : settings_table_names()) {
    // The clock rate must be absent from the help, as the test above checks, so looking up its
    // entry here would fail.
    if (name == "TOLVANE_CLOCK_RATE" || name == "TOLVANE_DRIVE_X") continue;
    // The door's own refusal of a bad value says what the setting takes.
    const std::string& variable = name;
    // env -i clears inherited settings, so the bad value is the only one given besides the runtime
    // directory. When the runtime directory is itself under test, the later assignment wins. The
    // refusal is read from both output streams, and the status is not checked.
    const std::string refusal = run("env -i TOLVANE_RUNTIME_DIR=" + dir.path() + " " + variable + "=bad%value " +
                                        TOLVANE_BINARY_DIR + "/app/tolvane " + dir.path() + "/none.cfg 2>&1",
                                    status);
    const size_t from = help.find(variable);
    ASSERT_NE(from, std::string::npos) << variable;
    // The entry runs to the next line that starts a setting, or to the end of the help, so a value
    // named only under another setting does not count.
    const size_t to = help.find("\n  TOLVANE_", from);
    const std::string entry = help.substr(from, to == std::string::npos ? std::string::npos : to - from);
    const std::vector<std::string> values = values_taken(refusal, variable);
    if (!values.empty()) ++lists;
    for (const std::string& value : values)
      EXPECT_NE(entry.find(value), std::string::npos) << variable << " takes " << value << ", --help says: " << entry;
  }
  // Refusals without a list add no checks, so this minimum keeps the test from passing emptily if
  // their wording changes.
  EXPECT_GE(lists, 5) << "the refusals name no values";
}

}  // namespace
