// Fuzz target: splitting a DOS command tail into argv (pc::exec_split_tail), the
// text a sysop's config line hands to a program run. Input: a storage-size byte
// (0 means the size dos_exec uses), a max-args byte, then the tail text.
// Checks: the count is within max_args; every argument is a NUL-terminated string
// inside the storage, after the one before it; the storage is never overrun
// (it is exactly the size given, so ASan sees one byte past it); a tail without
// quotes or backslashes, given room, splits into its blank-separated words.
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "fuzz_support.h"
#include "pc/exec.h"

namespace {
constexpr size_t EXEC_STORAGE = 2 * 126 + 2;

// The words of a plain tail, split at blanks (space and tab) as a DOS C runtime does.
std::vector<std::string> words(const std::string& tail) {
  std::vector<std::string> out;
  std::string w;
  for (char c : tail.substr(0, tail.find('\0'))) {
    if (c == ' ' || c == '\t') {
      if (!w.empty()) out.push_back(w);
      w.clear();
    } else {
      w += c;
    }
  }
  if (!w.empty()) out.push_back(w);
  return out;
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz::reader in{data, size};
  const uint8_t size_byte = in.byte();
  const int max_args = in.byte() % 64;
  const size_t storage_size = size_byte ? size_byte : EXEC_STORAGE;
  const std::string tail(reinterpret_cast<const char*>(in.p), in.n);

  char* storage = static_cast<char*>(std::malloc(storage_size));
  char** args = static_cast<char**>(std::malloc(sizeof(char*) * (max_args ? max_args : 1)));
  const int count = pc::exec_split_tail(tail.c_str(), storage, storage_size, args, max_args);
  FUZZ_CHECK(count >= 0 && count <= max_args);
  const char* end = storage + storage_size;
  const char* prev_end = storage;
  for (int i = 0; i < count; ++i) {
    FUZZ_CHECK(args[i] >= prev_end && args[i] < end);
    const size_t len = strnlen(args[i], static_cast<size_t>(end - args[i]));
    FUZZ_CHECK(args[i] + len < end);
    prev_end = args[i] + len + 1;
  }

  const std::string text = tail.substr(0, tail.find('\0'));
  if (text.find_first_of("\"\\") == std::string::npos && storage_size > 2 * text.size() + 1) {
    const std::vector<std::string> want = words(text);
    if (want.size() <= static_cast<size_t>(max_args)) {
      FUZZ_CHECK(count == static_cast<int>(want.size()));
      for (int i = 0; i < count; ++i) FUZZ_CHECK(want[static_cast<size_t>(i)] == args[i]);
    }
  }
  std::free(args);
  std::free(storage);
  return 0;
}
