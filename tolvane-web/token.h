// The page's token: 256 bits from getrandom(2), kept as 64 hex digits in a
// file of its own (mode 0600, in a directory only its owner may enter), so a
// restart keeps the sysop's link working. Who calls: main (--url, --new-token,
// the default path) and the server (read at each authentication, compared in
// constant time). What it must never do: print or log the token, follow a
// symbolic link, or take a file that others may read.
#pragma once
#include <cstddef>
#include <string>
#include <string_view>

namespace web {

constexpr size_t TOKEN_HEX = 64;

// The default token file: $STATE_DIRECTORY (a systemd unit's StateDirectory=),
// else $XDG_STATE_HOME/tolvane, else ~/.local/state/tolvane; "" when none can be named.
std::string token_default_path();

// The token held in path, made (with its directory) when the file is missing.
// False with one line in err when it cannot be read or made, or is not safe.
bool token_load(const std::string& path, bool create, std::string& token, std::string& err);

// Replaces the file's token with a new one (the old one stops opening the page).
bool token_renew(const std::string& path, std::string& token, std::string& err);

// Compares a presented token with the held one in time that does not depend on
// where they differ.
bool token_equal(std::string_view presented, std::string_view held);

}  // namespace web
