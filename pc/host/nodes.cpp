// Console sockets of running doors: search, trust, connect, status query.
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
#include "pc/host/cp437.h"
#include "pc/host/socket_trust.h"

namespace pc::host {
namespace {

// Finds the consoles of running doors through Unix sockets and either connects to one named path
// or lists the doors that answer a status query. Both routes check the directory, then the socket
// file's owner against it, then the connected peer against that owner, and no byte is sent before
// the last check passes. Listing goes directory by directory, turning each reply into a
// node_status; sockets that stay silent are left out, and refused ones go to an optional list of
// skip lines.
constexpr int QUERY_MS = 1000;
constexpr size_t WHY_MAX = 512;

struct query_result {
  attach_status st;
  bool got;
};

void on_status(void* ctx, attach_type t, const uint8_t* p, size_t n) {
  auto& q = *static_cast<query_result*>(ctx);
  if (t == attach_type::status && !q.got) q.got = attach_read_status(p, n, q.st);
}

int connect_path(const char* path, char* err, size_t err_size);

// silent covers a failed connection, a failed send, a timeout and a reply that ends or cannot be
// parsed. untrusted is kept apart because it is reported and not retried.
enum class asked { answered, silent, untrusted };

// One QUERY asking for the given STATUS layout (0: an empty payload, as every
// door takes), of a door that must run as owner.
asked query_once(const std::string& path, uid_t owner, uint8_t layout, attach_status& st, char* why, size_t why_size) {
  const int fd = connect_path(path.c_str(), why, why_size);
  if (fd < 0) return asked::silent;  // a stale socket: no door there
  if (!trust_peer(fd, owner, why, why_size)) {
    close(fd);
    return asked::untrusted;
  }
  std::string f;
  attach_put(f, attach_type::query, &layout, layout ? 1 : 0);
  // MSG_NOSIGNAL turns a peer that has already closed into an error return; without it SIGPIPE
  // could end the process.
  if (send(fd, f.data(), f.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(f.size())) {
    close(fd);
    return asked::silent;
  }
  attach_parser p;
  attach_reset(p, attach_side::client);
  query_result q{{}, false};
  // A status may arrive in pieces, so the parser keeps its state across reads. QUERY_MS limits
  // each wait for data, not the whole exchange.
  while (!q.got) {
    pollfd pf{fd, POLLIN, 0};
    if (poll(&pf, 1, QUERY_MS) <= 0) break;
    uint8_t buf[1024];
    const ssize_t n = recv(fd, buf, sizeof buf, 0);
    if (n <= 0 || !attach_feed(p, buf, static_cast<size_t>(n), on_status, &q)) break;
  }
  close(fd);
  if (q.got) st = q.st;
  return q.got ? asked::answered : asked::silent;
}

// A door that only knows the first layout drops a QUERY with a payload: it is
// asked again plainly.
asked query(const std::string& path, uid_t owner, node_status& ns, char* why, size_t why_size) {
  attach_status st;
  asked a = query_once(path, owner, ATTACH_STATUS_VERSION, st, why, why_size);
  // Any silent result is retried, so a door that accepts but never replies costs two waits, about
  // 2 s, and a stale socket two connection attempts.
  if (a == asked::silent) a = query_once(path, owner, 0, st, why, why_size);
  if (a != asked::answered) return a;
  ns.path = path;
  ns.node = st.node;
  ns.caller = st.caller;
  ns.ringing = st.ringing;
  ns.reason = st.reason;
  ns.summary = st.summary;
  ns.seconds = st.seconds;
  return asked::answered;
}

bool ends_with(const char* s, const char* tail) {
  // The length test comes first so that the pointer never starts before s: for "a.sock" and
  // ".sock" the comparison starts at 6 - 5 = 1.
  const size_t a = std::strlen(s), b = std::strlen(tail);
  return a >= b && std::strcmp(s + a - b, tail) == 0;
}

void add_dir(std::vector<std::string>& dirs, const std::string& d) {
  // Relative paths are dropped, so the search never depends on the current directory. A repeated
  // path keeps its first place.
  if (d.empty() || d[0] != '/') return;
  if (std::find(dirs.begin(), dirs.end(), d) == dirs.end()) dirs.push_back(d);
}

int connect_path(const char* path, char* err, size_t err_size) {
  sockaddr_un a{};
  a.sun_family = AF_UNIX;
  std::memcpy(a.sun_path, path, std::strlen(path));
  const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) {
    std::snprintf(err, err_size, "%s: %s", path, std::strerror(errno));
    return -1;
  }
  if (connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
    // Saved before close, which may overwrite errno.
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

}  // namespace

int nodes_connect(const char* path, char* err, size_t err_size) {
  // The >= keeps room for the terminating zero: with a 108-byte sun_path, as on Linux, the longest
  // accepted path has 107 characters.
  if (std::strlen(path) >= sizeof(sockaddr_un::sun_path)) {
    std::snprintf(err, err_size, "%s: path too long for a socket", path);
    return -1;
  }
  struct stat sock;
  // lstat does not follow a symbolic link, so a link to a socket is refused below as not a socket.
  if (lstat(path, &sock) != 0) {
    std::snprintf(err, err_size, "%s: %s", path, std::strerror(errno));
    return -1;
  }
  if (!S_ISSOCK(sock.st_mode)) {
    std::snprintf(err, err_size, "%s: not a socket", path);
    return -1;
  }
  char dir[sizeof(sockaddr_un::sun_path)], why[WHY_MAX];
  trust_dir_of(path, dir, sizeof dir);
  struct stat dst;
  const trust_result t = trust_dir(dir, true, dst, why, sizeof why);
  // The order matters: dst is used only once trust_dir has reported the directory trusted.
  if (t != trust_result::trusted || !trust_dir_holds(dir, dst, sock.st_uid, why, sizeof why)) {
    if (t == trust_result::missing) std::snprintf(why, sizeof why, "its directory %s is not there", dir);
    std::snprintf(err, err_size, "%s: not trusted: %s", path, why);
    return -1;
  }
  const int fd = connect_path(path, err, err_size);
  if (fd < 0) return -1;
  if (!trust_peer(fd, sock.st_uid, why, sizeof why)) {
    close(fd);
    std::snprintf(err, err_size, "%s: not trusted: %s", path, why);
    return -1;
  }
  // The caller owns the connected descriptor and must close it; every failure path returns -1 with
  // the message in err.
  return fd;
}

std::vector<std::string> nodes_search_dirs() {
  std::vector<std::string> dirs;
  if (const char* d = std::getenv("TOLVANE_RUNTIME_DIR")) add_dir(dirs, d);
  add_dir(dirs, "/run/tolvane");
  const char* xdg = std::getenv("XDG_RUNTIME_DIR");
  // An unset, empty or relative value falls back to a directory per effective user, such as
  // /tmp/tolvane-1000 for uid 1000.
  if (xdg && *xdg == '/') {
    add_dir(dirs, std::string(xdg) + "/tolvane");
  } else {
    add_dir(dirs, "/tmp/tolvane-" + std::to_string(geteuid()));
  }
  return dirs;
}

std::vector<node_status> nodes_list_dir(const char* dir, std::vector<std::string>* skipped) {
  std::vector<node_status> out;
  char why[WHY_MAX];
  auto skip = [&](const std::string& line) {
    if (skipped) skipped->push_back(line);
  };
  struct stat dst;
  const trust_result t = trust_dir(dir, false, dst, why, sizeof why);
  // A missing directory is normal, since several places are searched, and gives an empty list
  // without a skip line.
  if (t == trust_result::missing) return out;
  if (t != trust_result::trusted) {
    skip(std::string(dir) + ": skipped, not trusted: " + why);
    return out;
  }
  DIR* d = opendir(dir);
  if (!d) {
    skip(std::string(dir) + ": " + std::strerror(errno));
    return out;
  }
  std::vector<std::string> names;
  while (const dirent* e = readdir(d)) {
    if (ends_with(e->d_name, ".sock")) names.emplace_back(e->d_name);
  }
  closedir(d);
  // readdir gives no useful order; sorting by name makes the query order, and the order of equal
  // nodes below, repeatable.
  std::sort(names.begin(), names.end());
  for (const std::string& name : names) {
    const std::string path = std::string(dir) + "/" + name;
    struct stat st;
    // An entry that has vanished since the directory was read, or is not a socket, is passed over
    // without a skip line.
    if (lstat(path.c_str(), &st) != 0 || !S_ISSOCK(st.st_mode)) continue;
    if (!trust_dir_holds(dir, dst, st.st_uid, why, sizeof why)) {
      skip(path + ": skipped, not trusted: " + why);
      continue;
    }
    node_status ns;
    const asked a = query(path, st.st_uid, ns, why, sizeof why);
    if (a == asked::answered) out.push_back(ns);
    if (a == asked::untrusted) skip(path + ": skipped, not trusted: " + why);
  }
  // Compares nodes as numbers, so "2" comes before "10"; text without a leading number counts as
  // 0. Stability keeps equal nodes in file name order.
  std::stable_sort(out.begin(), out.end(), [](const node_status& a, const node_status& b) {
    return std::atoi(a.node.c_str()) < std::atoi(b.node.c_str());
  });
  return out;
}

std::vector<node_status> nodes_list(std::vector<std::string>* skipped) {
  std::vector<node_status> all;
  for (const std::string& d : nodes_search_dirs()) {
    std::vector<node_status> some = nodes_list_dir(d.c_str(), skipped);
    // Sorting holds only within a directory: the combined list follows the search order and is not
    // sorted again.
    all.insert(all.end(), some.begin(), some.end());
  }
  return all;
}

std::string nodes_text(const std::string& cp437) {
  std::string out;
  for (const char c : cp437) {
    char g[4];
    // The conversion returns how many bytes it wrote, so g needs no terminator: 82h (é) becomes
    // the two bytes C3h A9h. The cast keeps bytes from 80h up from being negative where char is
    // signed.
    out.append(g, static_cast<size_t>(cp437_to_utf8(static_cast<uint8_t>(c), g)));
  }
  return out;
}

}  // namespace pc::host
