// Fuzz target: DOS path resolution (pc/dos_path.cpp) of arbitrary text, as a drop
// file, the config or a caller could name it. Runs in a scratch directory with a
// few names that differ in case, with drives C: and D: mapped into it.
// Input: a flags byte (bit 0 must_exist, bit 1 a zero-size output), a size byte
// (0 means PATH_MAX) for an output buffer of exactly that size, then the path.
// Checks: no overflow of the output; a success is a non-empty string that fits;
// it names the path asked for but for the case of letters (after the drive is
// mapped and backslashes turned into slashes); with must_exist, it exists; an
// unmapped drive never resolves.
#include <limits.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>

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

// The path as the resolver should see it: drive mapped, \\ as /, repeated and
// trailing slashes dropped, letters upper-cased. False for an unmapped drive.
bool folded(const std::string& root, const char* path, std::string& out) {
  std::string p = path;
  if (p.size() >= 2 && std::isalpha(static_cast<unsigned char>(p[0])) && p[1] == ':') {
    const char d = static_cast<char>(std::toupper(static_cast<unsigned char>(p[0])));
    if (d != 'C' && d != 'D') return false;
    p = (d == 'C' ? root : root + "/Sub") + "/" + p.substr(2);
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
