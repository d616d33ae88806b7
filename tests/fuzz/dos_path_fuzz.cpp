// Fuzz target: DOS path resolution (pc/dos_path.cpp) of arbitrary text, as a drop
// file, the config or a caller could name it. Runs in a scratch directory with a
// few names that differ in case, with drives C: and D: mapped into it.
// Input: a flags byte (bit 0 must_exist, bit 1 a zero-size output), a size byte
// (0 means PATH_MAX) for an output buffer of exactly that size, then the path.
// Checks: no overflow of the output; a success is a non-empty string that fits;
// it names the path asked for but for the case of letters (after the drive is
// mapped and backslashes turned into slashes, "." and ".." of a drive path walked
// as DOS does, never above the drive's root); with must_exist, it exists; an
// unmapped drive never resolves, and a mapped one never outside its directory.
#include <limits.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "fuzz_support.h"
#include "pc/dos.h"

namespace {

const std::string& setup() {
  static std::string root;
  if (!root.empty()) return root;
  root = fuzz::scratch_dir();
  std::filesystem::create_directories(root + "/Sub/Deeper");
  std::filesystem::create_directories(root + "/SUB");
  for (const char* name : {"DOOR.SYS", "door.sys", "Door.Sys", "PCBOARD.SYS", "Sub/Deeper/file.txt",
                           "SUB/README", "a b", "x\\y"})
    std::ofstream(root + "/" + name) << "x";
  symlink("missing-target", (root + "/dangling").c_str());
  setenv("TOLVANE_DRIVE_C", root.c_str(), 1);
  setenv("TOLVANE_DRIVE_D", (root + "/Sub/").c_str(), 1);
  unsetenv("TOLVANE_DRIVE_E");
  if (chdir(root.c_str()) != 0) std::abort();
  return root;
}

// A drive's part of a path as DOS walks it: "." dropped, ".." up to the root.
std::string walked(const std::string& rest) {
  std::vector<std::string> names;
  size_t i = 0;
  while (i <= rest.size()) {
    const size_t end = std::min(rest.find_first_of("\\/", i), rest.size());
    const std::string name = rest.substr(i, end - i);
    if (name == "..") {
      if (!names.empty()) names.pop_back();
    } else if (!name.empty() && name != ".") {
      names.push_back(name);
    }
    i = end + 1;
  }
  std::string out;
  for (const std::string& n : names) out += "/" + n;
  return out;
}

bool is_drive_path(const char* path) {
  return std::isalpha(static_cast<unsigned char>(path[0])) && path[1] == ':';
}

const std::string drive_root(const std::string& root, char drive) {
  return std::toupper(static_cast<unsigned char>(drive)) == 'C' ? root : root + "/Sub";
}

// The path as the resolver should see it: drive mapped, \\ as /, repeated and
// trailing slashes dropped, letters upper-cased. False for an unmapped drive.
bool folded(const std::string& root, const char* path, std::string& out) {
  std::string p = path;
  if (is_drive_path(path)) {
    const char d = static_cast<char>(std::toupper(static_cast<unsigned char>(p[0])));
    if (d != 'C' && d != 'D') return false;
    p = drive_root(root, d) + walked(p.substr(2));
  }
  out.clear();
  for (char c : p) {
    if (c == '\\') c = '/';
    if (c == '/' && !out.empty() && out.back() == '/') continue;
    out += static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  }
  if (out.size() > 1 && out.back() == '/') out.pop_back();
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string& root = setup();
  fuzz::reader in{data, size};
  const uint8_t flags = in.byte();
  const uint8_t size_byte = in.byte();
  const bool must_exist = flags & 1;
  const size_t out_size = flags & 2 ? 0 : size_byte ? size_byte : PATH_MAX;

  std::string path(reinterpret_cast<const char*>(in.p), in.n);  // stops at a NUL when used
  char* out = static_cast<char*>(std::malloc(out_size ? out_size : 1));
  out[0] = 'Z';
  const bool ok = pc::dos_resolve_path(path.c_str(), out, out_size, must_exist);
  if (out_size == 0) {
    FUZZ_CHECK(!ok && out[0] == 'Z');
  } else if (ok) {
    const size_t len = strnlen(out, out_size);
    FUZZ_CHECK(len > 0 && len < out_size);
    std::string want, got;
    FUZZ_CHECK(folded(root, path.c_str(), want));
    folded(root, out, got);
    FUZZ_CHECK(got == want);
    if (is_drive_path(path.c_str())) {
      const std::string top = drive_root(root, path[0]);
      FUZZ_CHECK(std::strncmp(out, top.c_str(), top.size()) == 0 && (out[top.size()] == '\0' || out[top.size()] == '/'));
    }
    // Only names in our own directory are stable enough to look at again.
    struct stat st;
    if (must_exist && (out[0] != '/' || std::strncmp(out, root.c_str(), root.size()) == 0))
      FUZZ_CHECK(lstat(out, &st) == 0);
  } else {
    FUZZ_CHECK(out[0] == '\0');
  }
  std::string ignored;
  if (!folded(root, path.c_str(), ignored)) FUZZ_CHECK(!ok);
  std::free(out);
  return 0;
}
