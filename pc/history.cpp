// The page history file and its syslog copy.
#include "pc/history.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "pc/dos.h"
#include "pc/host/diagnostics.h"
#include "pc/host/settings.h"
#include "pc/host/write_open.h"
#include "pc/tstream.h"

namespace pc {

namespace {

struct history_state {
  char path[host::SETTINGS_PATH_MAX];
  bool trouble_told;
};
history_state hs;

void tell_trouble(const char* why) {
  if (hs.trouble_told) return;
  hs.trouble_told = true;
  host::diag_printf("tolvane: page history %s cannot be written: %s", hs.path, why);
}

// The file is made here when missing, so that it is made 0640 (the DOS create
// behind the append stream knows no modes); a file already there is left as it is.
bool create_if_missing() {
  bool refused = false;
  const int fd = host::open_for_writing(hs.path, O_WRONLY | O_CREAT | O_EXCL, 0640, &refused);
  if (fd >= 0) {
    close(fd);
    return true;
  }
  if (errno == EEXIST) return true;
  tell_trouble(refused ? host::WRITE_OPEN_LINK_REFUSED : std::strerror(errno));
  return false;
}

}  // namespace

void history_set_path(const char* path) {
  hs = history_state{};
  if (path) std::snprintf(hs.path, sizeof hs.path, "%s", path);
}

const char* history_path() { return hs.path[0] ? hs.path : nullptr; }

bool history_append(const char* line) {
  host::diag_syslog(line);
  if (!hs.path[0]) return true;
  if (!create_if_missing()) return false;
  tstream* s = ts_open(hs.path, "a");
  if (!s) {
    tell_trouble(dos_last_error_text());
    return false;
  }
  // The line and its end in one buffer: the append stream writes it with one write.
  const bool written = ts_puts(line, s) == 0 && ts_puts("\n", s) == 0;
  const bool closed = ts_close(s) == 0;
  if (written && closed) return true;
  tell_trouble(dos_last_error_text());
  return false;
}

}  // namespace pc
