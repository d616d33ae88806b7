// Finding the console sockets of running doors and asking them who is there, for
// tolvane-console and tolvane-web: the directories searched (TOLVANE_RUNTIME_DIR,
// /run/tolvane, then this user's own runtime directory), a connect with a clear
// reason when it fails, and the status query of --list. Each query waits at most
// a second for a door to answer.
#pragma once
#include <cstddef>
#include <string>
#include <vector>

namespace pc::host {

struct node_status {
  std::string path;
  std::string node;
  std::string caller;
  bool ringing = false;
};

// A connected socket, or -1 with one line in err.
int nodes_connect(const char* path, char* err, size_t err_size);

// The doors answering on the sockets (*.sock) of one directory, or of every
// directory searched, in node order.
std::vector<node_status> nodes_list_dir(const char* dir);
std::vector<node_status> nodes_list();

// The directories searched, in order, without repeats.
std::vector<std::string> nodes_search_dirs();

}  // namespace pc::host
