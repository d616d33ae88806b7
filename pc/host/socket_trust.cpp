// The trust rule of console sockets and their directories. Who calls: the door's
// console socket (pc/console_socket.cpp, pc/boot.cpp) and the node search
// (pc/host/nodes.cpp). Every answer that is not "trusted" comes with one line.
#include "pc/host/socket_trust.h"

#include <errno.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace pc::host {

// Judges a console socket by who owns and can write its directory and by who serves it. A path
// goes through trust_dir_of to trust_dir, whose stat result trust_dir_holds then compares with the
// socket's owner; trust_peer checks the program behind a connected descriptor. No state is kept
// between calls, and a refusal leaves its reason in the caller's buffer.
void trust_dir_of(const char* path, char* out, size_t size) {
  const char* slash = std::strrchr(path, '/');
  if (!slash) {
    std::snprintf(out, size, ".");
  } else if (slash == path) {
    // For "/sock" the general case would print zero characters, so the root directory is written
    // out.
    std::snprintf(out, size, "/");
  } else {
    std::snprintf(out, size, "%.*s", static_cast<int>(slash - path), path);
  }
}

long trust_named_owner(const char* dir) {
  static constexpr char TMP[] = "/tmp/tolvane-";
  if (std::strncmp(dir, TMP, sizeof TMP - 1) == 0) {
    const char* d = dir + sizeof TMP - 1;
    // strtoul alone would take a sign, leading blanks or a trailing "/x", so only one to ten
    // digits pass.
    if (!*d || std::strspn(d, "0123456789") != std::strlen(d) || std::strlen(d) > 10) return -1;
    const unsigned long uid = std::strtoul(d, nullptr, 10);
    // 4294967295 is uid_t's -1, no real user; larger numbers are refused here too, before a cast
    // could wrap them onto another uid.
    return uid < static_cast<uid_t>(-1) ? static_cast<long>(uid) : -1;
  }
  const char* xdg = std::getenv("XDG_RUNTIME_DIR");
  if (xdg && *xdg == '/') {
    const size_t n = std::strlen(xdg);
    if (std::strncmp(dir, xdg, n) == 0 && std::strcmp(dir + n, "/tolvane") == 0) return static_cast<long>(geteuid());
  }
  return -1;
}

trust_result trust_dir(const char* dir, bool follow, struct stat& st, char* why, size_t why_size) {
  // lstat describes a link itself, so without follow a link fails the directory test below.
  if ((follow ? stat(dir, &st) : lstat(dir, &st)) != 0) {
    if (errno == ENOENT) return trust_result::missing;
    std::snprintf(why, why_size, "%s: %s", dir, std::strerror(errno));
    return trust_result::untrusted;
  }
  if (!S_ISDIR(st.st_mode)) {
    std::snprintf(why, why_size, "%s is not a directory", dir);
    return trust_result::untrusted;
  }
  // Mode 0755 passes and 0775 does not; the sticky bit makes no difference, so 1777 fails too.
  if (st.st_mode & (S_IWGRP | S_IWOTH)) {
    std::snprintf(why, why_size, "%s can be written by others than its owner", dir);
    return trust_result::untrusted;
  }
  // With -1 the owner goes unchecked here and is left to trust_dir_holds.
  const long named = trust_named_owner(dir);
  if (named >= 0 && st.st_uid != static_cast<uid_t>(named)) {
    std::snprintf(why, why_size, "%s belongs to uid %u, not to uid %ld whose directory it is", dir,
                  static_cast<unsigned>(st.st_uid), named);
    return trust_result::untrusted;
  }
  return trust_result::trusted;
}

bool trust_dir_holds(const char* dir, const struct stat& st, uid_t uid, char* why, size_t why_size) {
  if (st.st_uid == 0 || st.st_uid == uid) return true;
  std::snprintf(why, why_size, "its directory %s belongs to uid %u, neither root nor the socket's owner (uid %u)", dir,
                static_cast<unsigned>(st.st_uid), static_cast<unsigned>(uid));
  return false;
}

bool trust_peer(int fd, uid_t uid, char* why, size_t why_size) {
  ucred cred{};
  socklen_t len = sizeof cred;
  if (getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &len) != 0) {
    std::snprintf(why, why_size, "whoever serves it cannot be told (%s)", std::strerror(errno));
    return false;
  }
  if (cred.uid == uid) return true;
  std::snprintf(why, why_size, "it is served by uid %u, not by the socket's owner (uid %u)",
                static_cast<unsigned>(cred.uid), static_cast<unsigned>(uid));
  return false;
}

}  // namespace pc::host
