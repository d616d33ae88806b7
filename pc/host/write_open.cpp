// The guarded open for writing (see the header): the path is walked one
// component at a time from a held directory descriptor, as the kernel would walk
// it, except that each symbolic link is judged before it is followed.
#include "pc/host/write_open.h"

#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>

namespace pc::host {
namespace {

// As the kernel's own limit on links followed in one lookup.
constexpr int LINKS_MAX = 40;

bool ours(uid_t uid) { return uid == 0 || uid == geteuid(); }

// A link nobody else could have made or changed: ours, in a directory only we
// (or root) can write.
bool trusted_link(int dir, const struct stat& link) {
  struct stat d;
  if (!ours(link.st_uid) || fstat(dir, &d) != 0) return false;
  return ours(d.st_uid) && !(d.st_mode & (S_IWGRP | S_IWOTH));
}

int open_dir(const char* path) { return open(path, O_PATH | O_DIRECTORY | O_CLOEXEC); }

int fail(int dir, int e) {
  if (dir >= 0) close(dir);
  errno = e;
  return -1;
}

}  // namespace

int open_for_writing(const char* path, int flags, mode_t mode, bool* link_refused) {
  if (link_refused) *link_refused = false;
  if (!path || !*path) return fail(-1, ENOENT);
  char rest[PATH_MAX];  // what is left to walk
  const size_t path_len = std::strlen(path);
  if (path_len >= sizeof rest) return fail(-1, ENAMETOOLONG);
  std::memcpy(rest, path, path_len + 1);
  int dir = open_dir(rest[0] == '/' ? "/" : ".");
  if (dir < 0) return -1;
  size_t pos = 0;
  int links = 0;
  for (;;) {
    while (rest[pos] == '/') ++pos;
    if (!rest[pos]) return fail(dir, EISDIR);  // the path names a directory
    size_t end = pos;
    while (rest[end] && rest[end] != '/') ++end;
    char name[NAME_MAX + 1];
    if (end - pos > NAME_MAX) return fail(dir, ENAMETOOLONG);
    std::memcpy(name, rest + pos, end - pos);
    name[end - pos] = '\0';
    size_t next = end;
    while (rest[next] == '/') ++next;
    const bool last = rest[next] == '\0';

    struct stat st;
    if (fstatat(dir, name, &st, AT_SYMLINK_NOFOLLOW) != 0) {
      if (errno != ENOENT || !last) return fail(dir, errno);
    } else if (S_ISLNK(st.st_mode)) {
      if (++links > LINKS_MAX) return fail(dir, ELOOP);
      if (!trusted_link(dir, st)) {
        if (link_refused) *link_refused = true;
        return fail(dir, ELOOP);
      }
      char target[PATH_MAX];
      const ssize_t n = readlinkat(dir, name, target, sizeof target);
      if (n < 0) return fail(dir, errno);
      // The link's target takes its place in what is left to walk.
      const size_t tail = std::strlen(rest + end);
      if (n == 0 || static_cast<size_t>(n) + tail + 1 > sizeof rest) return fail(dir, n == 0 ? ENOENT : ENAMETOOLONG);
      std::memmove(rest + n, rest + end, tail + 1);
      std::memcpy(rest, target, static_cast<size_t>(n));
      pos = 0;
      if (rest[0] == '/') {
        close(dir);
        dir = open_dir("/");
        if (dir < 0) return -1;
      }
      continue;
    }
    if (!last) {
      const int sub = openat(dir, name, O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
      if (sub < 0) {
        // A link put there since the look: judge it as one.
        if (errno == ELOOP && ++links <= LINKS_MAX) continue;
        return fail(dir, errno);
      }
      close(dir);
      dir = sub;
      pos = next;
      continue;
    }
    const int fd = openat(dir, name, flags | O_NOFOLLOW | O_CLOEXEC, mode);
    if (fd < 0 && errno == ELOOP && ++links <= LINKS_MAX) continue;
    const int e = errno;
    close(dir);
    errno = e;
    return fd;
  }
}

}  // namespace pc::host
