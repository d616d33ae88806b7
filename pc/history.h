// The page history of the host: a file (TOLVANE_HISTORY) to which the program
// appends one line of its own per call, and the same line to syslog (ident
// tolvane). Who calls: boot (the path), the application (a line per page). The
// file is created 0640 (its lines name callers), opened for writing under the
// symbolic-link rule of pc/host/write_open.h, and each line goes out with one
// write under the append-turn lock of pc/tstream, so nodes sharing the file
// never interleave inside a line. A line that cannot be written costs the run
// nothing but one diagnostic (once per run). Knows nothing of doors or pages.
#pragma once

namespace pc {

// The file's absolute host path; null or empty: no history file.
void history_set_path(const char* path);
const char* history_path();  // null when none

// Appends line (UTF-8, no line end) to the file and sends it to syslog. False
// when the file was set and could not be written.
bool history_append(const char* line);

}  // namespace pc
