// DOS path resolution: turns the path a DOS program names into a host path.
//
// A host path is used as it is; a component not found under its exact name is
// looked up case-insensitively in its directory (the exact name always wins), so
// the door's upper-cased C:\BBS\DOOR.SYS finds a Linux BBS's door.sys. A drive path
// X:\... goes through TOLVANE_DRIVE_X, where ".." stops at the drive's root as it
// does in DOS; backslashes are separators everywhere.
// Called by the file services of int 21h (dos_file.cpp) and by tests. Works in
// fixed PATH_MAX buffers: a path that does not fit is "path not found", never an
// overflow; it never creates or changes anything on disk.
#include <dirent.h>
#include <errno.h>
#include <limits.h>
#include <sys/stat.h>

#include <cctype>
#include <cstdlib>
#include <cstring>

#include "pc/dos.h"
#include "pc/dos_file.h"

namespace pc {
namespace {

// A failed lookup keeps its host reason for the sysop's diagnostics.
uint16_t fail(uint16_t err, int reason) {
  dos_set_last_error(reason);
  return err;
}

// Appends "/" (unless at a root or empty) and name; false when it does not fit.
bool append_component(char* out, size_t size, size_t& len, const char* name, size_t name_len) {
  const bool need_slash = len > 0 && out[len - 1] != '/';
  if (len + (need_slash ? 1 : 0) + name_len + 1 > size) return false;
  if (need_slash) out[len++] = '/';
  std::memcpy(out + len, name, name_len);
  len += name_len;
  out[len] = '\0';
  return true;
}

bool same_ignoring_case(const char* a, const char* b, size_t b_len) {
  for (size_t i = 0; i < b_len; ++i) {
    const unsigned char x = static_cast<unsigned char>(a[i]);
    const unsigned char y = static_cast<unsigned char>(b[i]);
    if (x == '\0' || std::toupper(x) != std::toupper(y)) return false;
  }
  return a[b_len] == '\0';
}

// Looks name up in dir case-insensitively. Of several matches the smallest by
// byte order is taken, so the choice never depends on directory order.
bool find_folded(const char* dir, const char* name, size_t name_len, char* found, size_t found_size) {
  DIR* d = opendir(dir[0] ? dir : ".");
  if (!d) return false;
  bool have = false;
  while (const dirent* e = readdir(d)) {
    if (!same_ignoring_case(e->d_name, name, name_len)) continue;
    if (have && std::strcmp(e->d_name, found) >= 0) continue;
    if (std::strlen(e->d_name) >= found_size) continue;
    std::strcpy(found, e->d_name);
    have = true;
  }
  closedir(d);
  return have;
}

bool exists(const char* path) {
  struct stat st;
  return lstat(path, &st) == 0;
}

bool is_directory(const char* path) {
  struct stat st;
  return stat(path[0] ? path : ".", &st) == 0 && S_ISDIR(st.st_mode);
}

// Appends the drive's part of a path to its root, component by component as
// DOS walks it: "." stays where it is and ".." goes up, but never above the
// drive's root (C:\..\X is C:\X), so no drive path names a file outside its
// directory. No current directory per drive: X:NAME starts at the root too.
uint16_t walk_drive_path(const char* rest, char* out, size_t size, size_t len) {
  const size_t root_len = len;
  const char* p = rest;
  while (*p) {
    while (*p == '\\' || *p == '/') ++p;
    if (!*p) break;
    const char* end = p;
    while (*end && *end != '\\' && *end != '/') ++end;
    const size_t n = static_cast<size_t>(end - p);
    if (n == 2 && p[0] == '.' && p[1] == '.') {
      while (len > root_len && out[len - 1] != '/') --len;  // drop the last name
      if (len > root_len) --len;                            // and its slash
      out[len] = '\0';
    } else if (!(n == 1 && p[0] == '.')) {
      if (!append_component(out, size, len, p, n)) return fail(DOSERR_PATH_NOT_FOUND, ENAMETOOLONG);
    }
    p = end;
  }
  return 0;
}

// The path with the drive mapped and backslashes turned into slashes.
uint16_t map_drive(const char* dos_path, char* out, size_t size) {
  if (std::isalpha(static_cast<unsigned char>(dos_path[0])) && dos_path[1] == ':') {
    char var[] = "TOLVANE_DRIVE_X";
    var[sizeof var - 2] = static_cast<char>(std::toupper(static_cast<unsigned char>(dos_path[0])));
    const char* root = std::getenv(var);
    if (!root || !root[0]) return fail(DOSERR_FILE_NOT_FOUND, DOS_REASON_DRIVE_UNMAPPED);
    const size_t len = std::strlen(root);
    if (len + 1 > size) return fail(DOSERR_PATH_NOT_FOUND, ENAMETOOLONG);
    std::memcpy(out, root, len + 1);
    return walk_drive_path(dos_path + 2, out, size, len);
  }
  size_t len = 0;
  for (const char* rest = dos_path; *rest; ++rest) {
    if (len + 1 >= size) return fail(DOSERR_PATH_NOT_FOUND, ENAMETOOLONG);
    out[len++] = *rest == '\\' ? '/' : *rest;
  }
  out[len] = '\0';
  return 0;
}

}  // namespace

uint16_t dos_resolve(const char* dos_path, char* host_path, size_t size, bool must_exist) {
  if (!dos_path || !host_path || size == 0) return fail(DOSERR_PATH_NOT_FOUND, EINVAL);
  host_path[0] = '\0';
  const size_t in_len = strnlen(dos_path, PATH_MAX);
  if (in_len == 0 || in_len >= PATH_MAX) return fail(DOSERR_PATH_NOT_FOUND, ENAMETOOLONG);

  char mapped[PATH_MAX];
  if (const uint16_t err = map_drive(dos_path, mapped, sizeof mapped)) return err;
  if (!mapped[0]) return fail(DOSERR_PATH_NOT_FOUND, ENOENT);

  // The common case: the path exists as written.
  if (exists(mapped)) {
    if (std::strlen(mapped) >= size) return fail(DOSERR_PATH_NOT_FOUND, ENAMETOOLONG);
    std::strcpy(host_path, mapped);
    return 0;
  }

  char built[PATH_MAX];
  size_t len = 0;
  built[0] = '\0';
  if (mapped[0] == '/') {
    built[0] = '/';
    built[1] = '\0';
    len = 1;
  }
  const char* p = mapped;
  while (*p) {
    while (*p == '/') ++p;
    if (!*p) break;
    const char* end = std::strchr(p, '/');
    const size_t n = end ? static_cast<size_t>(end - p) : std::strlen(p);
    const char* next = p + n;
    while (*next == '/') ++next;
    const bool last = *next == '\0';

    const size_t before = len;
    if (!append_component(built, sizeof built, len, p, n)) return fail(DOSERR_PATH_NOT_FOUND, ENAMETOOLONG);
    if (!exists(built)) {
      built[before] = '\0';
      len = before;
      char found[NAME_MAX + 1];
      if (!is_directory(built)) return fail(DOSERR_PATH_NOT_FOUND, ENOTDIR);
      if (find_folded(built, p, n, found, sizeof found)) {
        if (!append_component(built, sizeof built, len, found, std::strlen(found))) return fail(DOSERR_PATH_NOT_FOUND, ENAMETOOLONG);
      } else if (last && !must_exist) {
        if (!append_component(built, sizeof built, len, p, n)) return fail(DOSERR_PATH_NOT_FOUND, ENAMETOOLONG);
      } else {
        return fail(last ? DOSERR_FILE_NOT_FOUND : DOSERR_PATH_NOT_FOUND, ENOENT);
      }
    }
    p = next;
  }
  if (len == 0 || len >= size) return fail(DOSERR_PATH_NOT_FOUND, ENAMETOOLONG);
  std::strcpy(host_path, built);
  return 0;
}

bool dos_resolve_path(const char* dos_path, char* host_path, size_t size, bool must_exist) {
  return dos_resolve(dos_path, host_path, size, must_exist) == 0;
}

}  // namespace pc
