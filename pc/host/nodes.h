// Finding the console sockets of running doors and asking them who is there, for
// tolvane-console and tolvane-web: the directories searched (TOLVANE_RUNTIME_DIR,
// /run/tolvane, then this user's own runtime directory), a connect with a clear
// reason when it fails, and the status query of --list. Every socket is held to
// the trust rule of pc/host/socket_trust.h first: one that fails it is never
// connected to (a search skips it, a connect refuses it), with one line saying
// why. Each query waits at most a second for a door to answer.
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
  // Of a door that answers in STATUS version 2 (else empty and -1). Texts are the
  // door's CP437 bytes: show them through nodes_text.
  std::string reason;
  std::string summary;
  long seconds = -1;  // how long its page has rung (0 before it rang)
};

// A connected socket to a door the trust rule allows, or -1 with one line in err.
int nodes_connect(const char* path, char* err, size_t err_size);

// The doors answering on the sockets (*.sock) of one directory, or of every
// directory searched, in node order. What was skipped, one line each, is added to
// skipped when it is given (a directory that is not there is not mentioned).
std::vector<node_status> nodes_list_dir(const char* dir, std::vector<std::string>* skipped = nullptr);
std::vector<node_status> nodes_list(std::vector<std::string>* skipped = nullptr);

// The directories searched, in order, without repeats.
std::vector<std::string> nodes_search_dirs();

// A door's text (CP437) for a UTF-8 terminal: control bytes as their glyphs, so
// that nothing in a caller's name can move the cursor or retitle a window.
std::string nodes_text(const std::string& cp437);

}  // namespace pc::host
