// The token file: made, read, renewed; the constant-time compare.
#include "tolvane-web/token.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>

namespace web {
namespace {

// Makes, loads, renews and compares the secret that opens the page. Loading opens the file, checks
// the open descriptor and accepts only lowercase hex digits of the right length; when the file is
// missing and creation is allowed, it hands over to the same writer that renewal uses. That writer
// makes the directories, draws random bytes, spells them in hex and stores them. Nothing is cached
// between calls: the token travels in the caller's string, and file errors come back as false with
// a line in err.
bool fill_random(uint8_t* p, size_t n) {
  size_t at = 0;
  while (at < n) {
    const ssize_t r = getrandom(p + at, n - at, 0);
    if (r < 0 && errno == EINTR) continue;
    if (r <= 0) return false;
    at += static_cast<size_t>(r);
  }
  return true;
}

bool new_token(std::string& token) {
  uint8_t raw[TOKEN_HEX / 2];
  if (!fill_random(raw, sizeof raw)) return false;
  static constexpr char H[] = "0123456789abcdef";
  token.clear();
  // High nibble first, two digits a byte: 0xA7 becomes "a7", so TOKEN_HEX / 2 bytes fill TOKEN_HEX
  // digits.
  for (uint8_t b : raw) {
    token += H[b >> 4];
    token += H[b & 15];
  }
  return true;
}

// Works on the text alone: "/a/b" gives "/a", "/a" gives "/", a bare name gives ".". Both "/" and
// "." are their own parent, which ends the recursion in make_dirs.
std::string parent(const std::string& path) {
  const size_t slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? "/" : path.substr(0, slash);
}

// Makes the directory (and its missing parents, as mkdir -p) 0700.
bool make_dirs(const std::string& dir, std::string& err) {
  struct stat st;
  if (stat(dir.c_str(), &st) == 0) return true;
  const std::string up = parent(dir);
  if (up != dir && !make_dirs(up, err)) return false;
  // EEXIST passes because another process may have made the directory since the stat above.
  if (mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) {
    err = dir + ": " + std::strerror(errno);
    return false;
  }
  return true;
}

bool write_new(const std::string& path, std::string& token, std::string& err, bool replace) {
  if (!make_dirs(parent(path), err)) return false;
  if (!new_token(token)) {
    err = "no random bytes from getrandom: " + std::string(std::strerror(errno));
    return false;
  }
  // A new file beside it, renamed over the old: never half a token.
  const std::string tmp = replace ? path + ".new" : path;
  // A leftover from an interrupted renewal would make the O_EXCL open below fail.
  if (replace) unlink(tmp.c_str());
  const int fd = open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) {
    err = tmp + ": " + std::strerror(errno);
    return false;
  }
  const std::string line = token + "\n";
  const bool ok = write(fd, line.data(), line.size()) == static_cast<ssize_t>(line.size()) && fsync(fd) == 0;
  // Kept before close and unlink, which may overwrite errno.
  const int e = errno;
  close(fd);
  if (!ok) {
    unlink(tmp.c_str());
    err = tmp + ": " + std::strerror(e);
    return false;
  }
  if (replace && rename(tmp.c_str(), path.c_str()) != 0) {
    err = path + ": " + std::strerror(errno);
    unlink(tmp.c_str());
    return false;
  }
  return true;
}

}  // namespace

std::string token_default_path() {
  if (const char* d = std::getenv("STATE_DIRECTORY"); d && *d == '/') {
    // systemd may name several, separated by colons: the first is ours.
    std::string first(d);
    // "/a:/b" gives "/a"; without a colon, find returns npos and the whole value stays.
    first = first.substr(0, first.find(':'));
    return first + "/web-token";
  }
  if (const char* x = std::getenv("XDG_STATE_HOME"); x && *x == '/') return std::string(x) + "/tolvane/web-token";
  if (const char* h = std::getenv("HOME"); h && *h == '/') return std::string(h) + "/.local/state/tolvane/web-token";
  return "";
}

bool token_load(const std::string& path, bool create, std::string& token, std::string& err) {
  const int fd = open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) {
    // Without replace, O_EXCL makes this fail rather than overwrite a token written in the
    // meantime.
    if (errno == ENOENT && create) return write_new(path, token, err, false);
    err = path + ": " + (errno == ELOOP ? "is a symbolic link" : std::strerror(errno));
    return false;
  }
  struct stat st;
  // Asks the descriptor, not the path, so the file checked is the file read.
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    close(fd);
    err = path + ": not a regular file";
    return false;
  }
  // One group or other bit is enough to refuse: 0640 & 077 leaves 040, 0600 leaves 0.
  if (st.st_uid != geteuid() || (st.st_mode & 077)) {
    close(fd);
    err = path + ": others may read it or it is not ours (chmod 600, or renew it with --new-token)";
    return false;
  }
  char buf[TOKEN_HEX + 2];
  const ssize_t n = read(fd, buf, sizeof buf);
  close(fd);
  size_t len = n > 0 ? static_cast<size_t>(n) : 0;
  while (len && (buf[len - 1] == '\n' || buf[len - 1] == '\r')) --len;
  bool hex = len == TOKEN_HEX;
  // strchr also finds the string's terminating NUL, so a zero byte needs the second test.
  for (size_t i = 0; hex && i < len; ++i) hex = std::strchr("0123456789abcdef", buf[i]) && buf[i];
  if (!hex) {
    err = path + ": holds no token (renew it with --new-token)";
    return false;
  }
  token.assign(buf, len);
  return true;
}

bool token_renew(const std::string& path, std::string& token, std::string& err) {
  return write_new(path, token, err, true);
}

// The loop's length follows held alone; missing bytes of presented count as 0. A length mismatch
// sets diff at the start and no later OR can clear it. An empty held token matches nothing, not
// even an empty one.
bool token_equal(std::string_view presented, std::string_view held) {
  // Every byte of the held token is looked at whatever was presented.
  unsigned diff = presented.size() != held.size();
  for (size_t i = 0; i < held.size(); ++i) {
    const unsigned char p = i < presented.size() ? presented[i] : 0;
    diff |= p ^ static_cast<unsigned char>(held[i]);
  }
  return diff == 0 && !held.empty();
}

}  // namespace web
