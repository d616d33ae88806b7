// A real terminal emulator (libvterm) fed with a program's bytes, so tests read
// the sysop's screen as rows of text the way a terminal would show them.
#pragma once
#include <string>

struct VTerm;

namespace e2e {

class terminal_screen {
 public:
  terminal_screen(int rows = 25, int cols = 80);
  ~terminal_screen();
  terminal_screen(const terminal_screen&) = delete;
  terminal_screen& operator=(const terminal_screen&) = delete;

  void feed(const std::string& bytes);
  // Row r (1-based) as UTF-8, trailing blanks removed.
  std::string row(int r) const;
  std::string text() const;  // all rows, one per line

 private:
  VTerm* vt_;
  int rows_, cols_;
};

}  // namespace e2e
