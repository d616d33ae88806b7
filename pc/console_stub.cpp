// Stand-ins for the sysop console until pc/console.cpp lands: no terminal, so the
// speaker's bell and the child's stdio fall back to nothing and /dev/null. Weak,
// so the real console replaces them without a link clash; delete this file then.
#include "pc/console.h"

namespace pc {
[[gnu::weak]] int console_fd() { return -1; }
[[gnu::weak]] void console_suspend() {}
[[gnu::weak]] void console_resume() {}
[[gnu::weak]] void console_bell() {}
}  // namespace pc
