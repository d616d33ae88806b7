// A notifier for the end-to-end tests: writes what it was started with to
// $NOTIFY_RECORD_DIR/<pid>.rec and ends with status 0. The file appears whole
// (written beside, then renamed), so a test that sees it can read it at once.
//
//   argc N            the number of arguments, the program's name included
//   arg N TEXT        each argument after the name
//   pid N / pgid N / sid N
//   tty NAME          what /dev/tty opens, or "none" without a controlling terminal
//   fd N TARGET       each open descriptor and what it refers to
//   env NAME=VALUE    every TOLVANE_* variable
#include <dirent.h>
#include <fcntl.h>
#include <limits.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

extern char** environ;

int main(int argc, char** argv) {
  const char* dir = std::getenv("NOTIFY_RECORD_DIR");
  if (!dir) return 2;
  std::string out = "argc " + std::to_string(argc) + "\n";
  for (int i = 1; i < argc; ++i) out += "arg " + std::to_string(i) + " " + argv[i] + "\n";
  out += "pid " + std::to_string(getpid()) + "\npgid " + std::to_string(getpgrp()) + "\nsid " +
         std::to_string(getsid(0)) + "\n";
  const int tty = open("/dev/tty", O_RDONLY | O_NOCTTY);
  out += std::string("tty ") + (tty >= 0 ? ttyname(tty) : "none") + "\n";
  if (tty >= 0) close(tty);

  // Descriptors before this program opened any of its own (the listing's own aside).
  DIR* fds = opendir("/proc/self/fd");
  if (!fds) return 3;
  for (dirent* e; (e = readdir(fds));) {
    if (e->d_name[0] == '.' || std::atoi(e->d_name) == dirfd(fds)) continue;
    char target[PATH_MAX];
    const ssize_t n = readlinkat(dirfd(fds), e->d_name, target, sizeof target - 1);
    target[n > 0 ? n : 0] = '\0';
    out += std::string("fd ") + e->d_name + " " + target + "\n";
  }
  closedir(fds);
  for (char** e = environ; *e; ++e)
    if (std::strncmp(*e, "TOLVANE_", 8) == 0) out += std::string("env ") + *e + "\n";

  const std::string base = std::string(dir) + "/" + std::to_string(getpid());
  FILE* f = std::fopen((base + ".tmp").c_str(), "w");
  if (!f) return 4;
  std::fwrite(out.data(), 1, out.size(), f);
  if (std::fclose(f) != 0) return 5;
  return std::rename((base + ".tmp").c_str(), (base + ".rec").c_str()) == 0 ? 0 : 6;
}
