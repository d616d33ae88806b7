// Fuzz target: the TOLVANE_* settings (pc/host/settings.cpp), text a BBS's door
// script puts in the environment. Input: an error-room byte, then values separated
// by newlines, one per variable in the order below (a missing one is unset).
// A TOLVANE_CONSOLE value naming a path is replaced by a harmless one, since the
// parser opens it to see if it is a terminal.
// Checks: the error text always ends inside its buffer (exactly the size given) and
// is set on a failure; on success the values are within their documented ranges;
// each line setting is also parsed alone, with the same checks.
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "fuzz_support.h"
#include "pc/host/settings.h"

using namespace pc::host;

namespace {

constexpr const char* NAMES[] = {"TOLVANE_COM1",   "TOLVANE_COM2",    "TOLVANE_COM3",   "TOLVANE_COM4",
                                 "TOLVANE_UART",   "TOLVANE_FOSSIL",  "TOLVANE_CONSOLE", "TOLVANE_SPEAKER",
                                 "TOLVANE_CLOCK_RATE"};
constexpr int NNAMES = sizeof NAMES / sizeof NAMES[0];

struct env {
  std::string values[NNAMES];
  bool present[NNAMES] = {};
};

const char* lookup(const char* name, void* ctx) {
  const env& e = *static_cast<const env*>(ctx);
  for (int i = 0; i < NNAMES; ++i)
    if (std::strcmp(name, NAMES[i]) == 0) return e.present[i] ? e.values[i].c_str() : nullptr;
  return nullptr;
}

void check_line(const line_setting& l) {
  FUZZ_CHECK(strnlen(l.path, SETTINGS_PATH_MAX) < SETTINGS_PATH_MAX);
  FUZZ_CHECK(l.irq == -1 || (l.irq >= 2 && l.irq <= 7));
  FUZZ_CHECK(l.base == 0 || (l.base >= 0x100 && l.base <= 0xFFF8));
  if (l.kind == line_kind::fds) FUZZ_CHECK(l.in_fd >= 0 && l.out_fd >= 0);
  if (l.kind == line_kind::tcp) FUZZ_CHECK(l.tcp_port > 0 && l.host[0] != '\0');
  FUZZ_CHECK(strnlen(l.host, SETTINGS_HOST_MAX) < SETTINGS_HOST_MAX);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz::reader in{data, size};
  const size_t err_size = in.byte();
  env e;
  const char* p = reinterpret_cast<const char*>(in.p);
  const char* end = p + in.n;
  for (int i = 0; i < NNAMES && p < end; ++i) {
    const char* nl = static_cast<const char*>(std::memchr(p, '\n', static_cast<size_t>(end - p)));
    const char* stop = nl ? nl : end;
    e.values[i].assign(p, stop);
    e.present[i] = true;
    p = nl ? nl + 1 : end;
  }
  std::string& console = e.values[6];
  if (console.find('/') != std::string::npos) console = console.size() % 2 ? "/dev/null" : "/nonexistent/tty";

  char* err = static_cast<char*>(std::malloc(err_size ? err_size : 1));
  settings s;
  const bool ok = settings_parse(lookup, &e, s, err_size ? err : nullptr, err_size);
  if (err_size) {
    FUZZ_CHECK(strnlen(err, err_size) < err_size);
    if (!ok && err_size > 1) FUZZ_CHECK(err[0] != '\0');
  }
  if (ok) {
    for (const line_setting& l : s.com) check_line(l);
    FUZZ_CHECK(s.clock_rate > 0 && s.clock_rate <= 10000 && std::isfinite(s.clock_rate));
    FUZZ_CHECK(strnlen(s.console_path, SETTINGS_PATH_MAX) < SETTINGS_PATH_MAX);
    FUZZ_CHECK(strnlen(s.wav_path, SETTINGS_PATH_MAX) < SETTINGS_PATH_MAX);
    if (s.speaker == speaker_choice::wav) FUZZ_CHECK(s.wav_path[0] != '\0');
  }
  for (int i = 0; i < 4; ++i) {
    if (!e.present[i]) continue;
    line_setting l;
    const bool line_ok = settings_parse_line(NAMES[i], e.values[i].c_str(), l, err_size ? err : nullptr, err_size);
    if (err_size) FUZZ_CHECK(strnlen(err, err_size) < err_size);
    if (line_ok) check_line(l);
  }
  std::free(err);
  return 0;
}
