// The nodes serving a console, as tolvane-web sees them: the search of
// tolvane-console (its directories, trust checks and status query).
#pragma once
#include <cstddef>
#include <string>
#include <vector>

namespace web {

struct node_status {
  std::string path;
  std::string node;
  std::string caller;
  std::string reason;
  bool ringing = false;
};

std::vector<node_status> nodes_list();
int nodes_connect(const char* path, char* err, size_t err_size);

}  // namespace web
