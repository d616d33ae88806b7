// A scratch directory for the tests: made fresh per test, removed with everything
// in it afterwards, when the test passed and when it failed. Small file helpers
// beside it.
//
// TOLVANE_TEST_KEEP=1 in the environment keeps every scratch directory for a
// person to look at; each kept one is named on standard error.
#pragma once
#include <stdlib.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

namespace testing_pc {

inline bool keep_test_files() {
  const char* v = getenv("TOLVANE_TEST_KEEP");
  return v && std::strcmp(v, "1") == 0;
}

class scratch_dir {
 public:
  // The directory is $TMPDIR (or /tmp) / name-XXXXXX.
  explicit scratch_dir(const char* name = "tolvane-dos") {
    const char* tmp = getenv("TMPDIR");
    std::string pattern = std::string(tmp && tmp[0] ? tmp : "/tmp") + "/" + name + "-XXXXXX";
    if (mkdtemp(pattern.data())) path_ = pattern;
  }
  ~scratch_dir() {
    if (path_.empty()) return;
    if (keep_test_files()) {
      std::fprintf(stderr, "kept %s\n", path_.c_str());
      return;
    }
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
  }
  scratch_dir(const scratch_dir&) = delete;
  scratch_dir& operator=(const scratch_dir&) = delete;

  const std::string& path() const { return path_; }
  std::string operator/(const std::string& rel) const { return path_ + "/" + rel; }

  // Writes bytes to a file below the directory, making parent directories.
  void put(const std::string& rel, const std::string& bytes) const {
    const std::filesystem::path p = *this / rel;
    std::filesystem::create_directories(p.parent_path());
    std::ofstream(p, std::ios::binary) << bytes;
  }

 private:
  std::string path_;
};

inline std::string file_bytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

}  // namespace testing_pc
