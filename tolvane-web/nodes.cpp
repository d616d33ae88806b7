// The node search, shared with tolvane-console.
#include "tolvane-web/nodes.h"

#include "tolvane-console/sockets.h"

namespace web {

// Copies the console's socket search into this namespace's own node_status, with reason left
// empty, and hands connects straight on.
std::vector<node_status> nodes_list() {
  std::vector<node_status> out;
  for (const ::node_status& n : sockets_list()) out.push_back(node_status{n.path, n.node, n.caller, "", n.ringing});
  return out;
}

int nodes_connect(const char* path, char* err, size_t err_size) { return sockets_connect(path, err, err_size); }

}  // namespace web
