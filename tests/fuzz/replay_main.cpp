// The replay driver: stands in for libFuzzer's main in the normal (GCC) build, so
// every fuzz target runs over its seed corpus under CTest, also in the ASan/UBSan
// build. It feeds each file named on the command line (each regular file of a
// named directory, in name order) to LLVMFuzzerTestOneInput, then, with -m N, N
// deterministic mutations of it: cheap extra reach without a fuzzing engine.
// It never writes anything; a failed check in a target aborts the whole run. A
// target that takes over a signal the fuzzing engine relies on (its -timeout
// alarm, its crash and stop handlers) fails too: under libFuzzer it would end
// the run early or lose the input that crashed.
#include <dirent.h>
#include <signal.h>
#include <limits.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size);
extern "C" __attribute__((weak)) int LLVMFuzzerInitialize(int* argc, char*** argv);

namespace {

constexpr size_t INPUT_LIMIT = 1 << 20;  // libFuzzer's default -max_len is far below

bool read_file(const std::string& path, std::vector<uint8_t>& out) {
  FILE* f = std::fopen(path.c_str(), "rb");
  if (!f) return false;
  out.clear();
  uint8_t buf[4096];
  size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, f)) > 0 && out.size() < INPUT_LIMIT) out.insert(out.end(), buf, buf + n);
  std::fclose(f);
  if (out.size() > INPUT_LIMIT) out.resize(INPUT_LIMIT);
  return true;
}

// Absolute names, since a target may change the current directory.
void collect(const std::string& name, std::vector<std::string>& files) {
  struct stat st;
  char* real = realpath(name.c_str(), nullptr);
  const std::string path = real ? real : name;
  std::free(real);
  if (stat(path.c_str(), &st) != 0) {
    std::fprintf(stderr, "replay: cannot read %s\n", path.c_str());
    std::exit(2);
  }
  if (!S_ISDIR(st.st_mode)) {
    files.push_back(path);
    return;
  }
  std::vector<std::string> names;
  if (DIR* d = opendir(path.c_str())) {
    while (const dirent* e = readdir(d)) {
      const std::string full = path + "/" + e->d_name;
      if (e->d_name[0] != '.' && stat(full.c_str(), &st) == 0 && S_ISREG(st.st_mode)) names.push_back(full);
    }
    closedir(d);
  }
  std::sort(names.begin(), names.end());
  files.insert(files.end(), names.begin(), names.end());
}

// xorshift64: the same mutations on every run and every machine.
struct rng {
  uint64_t s;
  uint64_t next() {
    s ^= s << 13;
    s ^= s >> 7;
    s ^= s << 17;
    return s;
  }
  size_t below(size_t n) { return n ? static_cast<size_t>(next() % n) : 0; }
};

// Bytes that matter to our parsers: ESC, CSI parts, separators, line ends, IAC.
constexpr uint8_t SPECIAL[] = {0x00, 0x1B, '[', ';', ':', '~', 'O', '\r', '\n', ' ', '"', '\\',
                               0xFF, 0xFE, 0xFD, 0xFB, 0xFA, 0xF0, 0x7F, 0x80, 0xC3, '0', '9', 'H'};

void mutate(std::vector<uint8_t>& v, rng& r) {
  const int steps = 1 + static_cast<int>(r.below(4));
  for (int i = 0; i < steps; ++i) {
    switch (r.below(7)) {
      case 0:
        if (!v.empty()) v[r.below(v.size())] ^= static_cast<uint8_t>(1u << r.below(8));
        break;
      case 1:
        if (!v.empty()) v[r.below(v.size())] = SPECIAL[r.below(sizeof SPECIAL)];
        break;
      case 2:
        v.insert(v.begin() + static_cast<long>(r.below(v.size() + 1)), SPECIAL[r.below(sizeof SPECIAL)]);
        break;
      case 3:
        if (!v.empty()) v.erase(v.begin() + static_cast<long>(r.below(v.size())));
        break;
      case 4:
        v.resize(r.below(v.size() + 1));
        break;
      case 5: {  // copy a chunk elsewhere (repeats sequences, makes long lines)
        if (v.empty()) break;
        const size_t from = r.below(v.size());
        const size_t len = 1 + r.below(std::min<size_t>(v.size() - from, 64));
        std::vector<uint8_t> chunk(v.begin() + static_cast<long>(from), v.begin() + static_cast<long>(from + len));
        v.insert(v.begin() + static_cast<long>(r.below(v.size() + 1)), chunk.begin(), chunk.end());
        break;
      }
      default:
        v.insert(v.begin() + static_cast<long>(r.below(v.size() + 1)), static_cast<uint8_t>(r.next()));
        break;
    }
  }
  if (v.size() > INPUT_LIMIT) v.resize(INPUT_LIMIT);
}

// Exactly size bytes on the heap, so ASan sees a read one past the end.
void run_one(const std::vector<uint8_t>& v) {
  uint8_t* copy = static_cast<uint8_t*>(std::malloc(v.empty() ? 1 : v.size()));
  if (!v.empty()) std::memcpy(copy, v.data(), v.size());
  LLVMFuzzerTestOneInput(copy, v.size());
  std::free(copy);
}

// The signals libFuzzer handles itself.
constexpr int ENGINE_SIGNALS[] = {SIGALRM, SIGINT, SIGTERM, SIGUSR1, SIGUSR2, SIGXFSZ,
                                  SIGSEGV, SIGBUS,  SIGABRT, SIGILL,  SIGFPE};
constexpr int ENGINE_SIGNAL_COUNT = sizeof ENGINE_SIGNALS / sizeof ENGINE_SIGNALS[0];

void* handler_of(int sig) {
  struct sigaction sa {};
  sigaction(sig, nullptr, &sa);
  return (sa.sa_flags & SA_SIGINFO) ? reinterpret_cast<void*>(sa.sa_sigaction) : reinterpret_cast<void*>(sa.sa_handler);
}

}  // namespace

int main(int argc, char** argv) {
  void* before[ENGINE_SIGNAL_COUNT];
  for (int i = 0; i < ENGINE_SIGNAL_COUNT; ++i) before[i] = handler_of(ENGINE_SIGNALS[i]);
  if (LLVMFuzzerInitialize) LLVMFuzzerInitialize(&argc, &argv);
  long mutations = 0;
  std::vector<std::string> files;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "-m") == 0 && i + 1 < argc) {
      mutations = std::strtol(argv[++i], nullptr, 10);
    } else {
      collect(argv[i], files);
    }
  }
  if (files.empty()) {
    std::fprintf(stderr, "usage: %s [-m N] FILE_OR_DIR...\n", argv[0]);
    return 2;
  }
  long inputs = 0;
  std::vector<uint8_t> seed, v;
  for (size_t f = 0; f < files.size(); ++f) {
    if (!read_file(files[f], seed)) {
      std::fprintf(stderr, "replay: cannot read %s\n", files[f].c_str());
      return 2;
    }
    run_one(seed);
    ++inputs;
    rng r{0x9E3779B97F4A7C15ull ^ (f + 1) * 0xD1B54A32D192ED03ull};
    for (long m = 0; m < mutations; ++m) {
      v = seed;
      mutate(v, r);
      run_one(v);
      ++inputs;
    }
  }
  for (int i = 0; i < ENGINE_SIGNAL_COUNT; ++i) {
    if (handler_of(ENGINE_SIGNALS[i]) == before[i]) continue;
    std::fprintf(stderr, "replay: the target took over SIG%s, which the fuzzing engine handles\n",
                 sigabbrev_np(ENGINE_SIGNALS[i]));
    return 1;
  }
  std::printf("replayed %ld inputs from %zu files\n", inputs, files.size());
  return 0;
}
