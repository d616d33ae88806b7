// Small helpers shared by the fuzz targets: a check that aborts with a message
// (libFuzzer keeps the input, the replay driver fails its test), the machine booted
// once per process on the manual clock, a scratch directory removed at exit, and
// a reader that takes control values off the front of an input.
// Header-only, so each target stays one .cpp linked with libFuzzer or replay_main.
#pragma once
#include <stdlib.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <string>

#include "pc/machine.h"
#include "tests/support/scratch_dir.h"

#define FUZZ_CHECK(cond)                                                              \
  do {                                                                                \
    if (!(cond)) {                                                                    \
      std::fprintf(stderr, "%s:%d: fuzz check failed: %s\n", __FILE__, __LINE__, #cond); \
      std::abort();                                                                   \
    }                                                                                 \
  } while (0)

namespace fuzz {

// The manual clock, the DOS clock at a fixed moment: an input runs the same on any day.
inline pc::machine_options fixed_machine() {
  pc::machine_options o;
  o.manual_clock = true;
  o.start = {2026, 12, 22, 10, 30, 0};
  o.host_signals = false;  // the engine keeps its signals: its -timeout alarm, its crash handlers
  return o;
}

// Booting per input would dominate the run; targets reset what they touch instead.
inline void boot_once() {
  static bool booted = false;
  if (booted) return;
  pc::machine_boot(fixed_machine());
  booted = true;
}

// A directory made once per process, removed (with what is in it) at exit
// unless TOLVANE_TEST_KEEP=1 keeps it.
inline const std::string& scratch_dir() {
  static std::string path;
  if (path.empty()) {
    const char* tmp = getenv("TMPDIR");
    std::string pattern = std::string(tmp && tmp[0] ? tmp : "/tmp") + "/tolvane-fuzz-XXXXXX";
    if (!mkdtemp(pattern.data())) std::abort();
    path = pattern;
    std::atexit([] {
      if (testing_pc::keep_test_files()) {
        std::fprintf(stderr, "kept %s\n", path.c_str());
        return;
      }
      std::error_code ec;
      std::filesystem::remove_all(path, ec);
    });
  }
  return path;
}

// Takes bytes off the front of the input; past the end it yields zeros.
struct reader {
  const uint8_t* p;
  size_t n;
  uint8_t byte() {
    if (!n) return 0;
    --n;
    return *p++;
  }
  uint16_t word() { return static_cast<uint16_t>(byte() | byte() << 8); }
};

}  // namespace fuzz
