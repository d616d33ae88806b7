// Console sockets of running doors: search, connect, status query.
#include "pc/host/nodes.h"

#include <dirent.h>
#include <errno.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "pc/host/attach.h"

namespace pc::host {
namespace {

constexpr int QUERY_MS = 1000;

struct query_result {
  node_status* st;
  bool got;
};

void on_status(void* ctx, attach_type t, const uint8_t* p, size_t n) {
  auto& q = *static_cast<query_result*>(ctx);
  if (t != attach_type::status || q.got) return;
  // node NUL caller NUL ringing
  const char* s = reinterpret_cast<const char*>(p);
  const void* z1 = std::memchr(s, 0, n);
  if (!z1) return;
  const size_t a = static_cast<const char*>(z1) - s;
  const void* z2 = std::memchr(s + a + 1, 0, n - a - 1);
  if (!z2) return;
  const size_t b = static_cast<const char*>(z2) - s;
  if (b + 2 != n) return;
  q.st->node.assign(s, a);
  q.st->caller.assign(s + a + 1, b - a - 1);
  q.st->ringing = p[n - 1] != 0;
  q.got = true;
}

bool query(const std::string& path, node_status& st) {
  char err[256];
  const int fd = nodes_connect(path.c_str(), err, sizeof err);
  if (fd < 0) return false;
  std::string f;
  attach_put(f, attach_type::query, nullptr, 0);
  if (send(fd, f.data(), f.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(f.size())) {
    close(fd);
    return false;
  }
  attach_parser p;
  attach_reset(p, attach_side::client);
  st.path = path;
  query_result q{&st, false};
  while (!q.got) {
    pollfd pf{fd, POLLIN, 0};
    if (poll(&pf, 1, QUERY_MS) <= 0) break;
    uint8_t buf[512];
    const ssize_t n = recv(fd, buf, sizeof buf, 0);
    if (n <= 0 || !attach_feed(p, buf, static_cast<size_t>(n), on_status, &q)) break;
  }
  close(fd);
  return q.got;
}

bool ends_with(const char* s, const char* tail) {
  const size_t a = std::strlen(s), b = std::strlen(tail);
  return a >= b && std::strcmp(s + a - b, tail) == 0;
}

void add_dir(std::vector<std::string>& dirs, const std::string& d) {
  if (d.empty() || d[0] != '/') return;
  if (std::find(dirs.begin(), dirs.end(), d) == dirs.end()) dirs.push_back(d);
}

}  // namespace

int nodes_connect(const char* path, char* err, size_t err_size) {
  sockaddr_un a{};
  a.sun_family = AF_UNIX;
  if (std::strlen(path) >= sizeof a.sun_path) {
    std::snprintf(err, err_size, "%s: path too long for a socket", path);
    return -1;
  }
  std::memcpy(a.sun_path, path, std::strlen(path));
  const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) {
    std::snprintf(err, err_size, "%s: %s", path, std::strerror(errno));
    return -1;
  }
  if (connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
    const int e = errno;
    close(fd);
    if (e == ECONNREFUSED) {
      std::snprintf(err, err_size, "%s: no door is serving this socket", path);
    } else if (e == EACCES) {
      std::snprintf(err, err_size, "%s: permission denied (only its owner, root or its group may attach)", path);
    } else {
      std::snprintf(err, err_size, "%s: %s", path, std::strerror(e));
    }
    return -1;
  }
  return fd;
}

std::vector<std::string> nodes_search_dirs() {
  std::vector<std::string> dirs;
  if (const char* d = std::getenv("TOLVANE_RUNTIME_DIR")) add_dir(dirs, d);
  add_dir(dirs, "/run/tolvane");
  const char* xdg = std::getenv("XDG_RUNTIME_DIR");
  if (xdg && *xdg == '/') {
    add_dir(dirs, std::string(xdg) + "/tolvane");
  } else {
    add_dir(dirs, "/tmp/tolvane-" + std::to_string(geteuid()));
  }
  return dirs;
}

std::vector<node_status> nodes_list_dir(const char* dir) {
  std::vector<node_status> out;
  DIR* d = opendir(dir);
  if (!d) return out;
  std::vector<std::string> names;
  while (const dirent* e = readdir(d)) {
    if (ends_with(e->d_name, ".sock")) names.emplace_back(e->d_name);
  }
  closedir(d);
  std::sort(names.begin(), names.end());
  for (const std::string& name : names) {
    const std::string path = std::string(dir) + "/" + name;
    struct stat st;
    if (lstat(path.c_str(), &st) != 0 || !S_ISSOCK(st.st_mode)) continue;
    node_status ns;
    if (query(path, ns)) out.push_back(ns);
  }
  std::stable_sort(out.begin(), out.end(), [](const node_status& a, const node_status& b) {
    return std::atoi(a.node.c_str()) < std::atoi(b.node.c_str());
  });
  return out;
}

std::vector<node_status> nodes_list() {
  std::vector<node_status> all;
  for (const std::string& d : nodes_search_dirs()) {
    std::vector<node_status> some = nodes_list_dir(d.c_str());
    all.insert(all.end(), some.begin(), some.end());
  }
  return all;
}

}  // namespace pc::host
