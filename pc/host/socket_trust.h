// Whether a console socket is the one it claims to be: the rule the door applies to
// where it serves its socket and every client applies before it attaches. A socket
// is trusted only in a directory that nobody but its owner can write, owned by root
// or by the socket's owner (and by the user its name says, for a per-user directory
// such as /tmp/tolvane-UID), and only when the program serving it runs as the
// socket's owner. Anyone who can write the directory could put their own socket
// there, or swap the door's; anyone can make /tmp/tolvane-UID before UID does.
#pragma once
#include <sys/stat.h>
#include <sys/types.h>

#include <cstddef>

namespace pc::host {

enum class trust_result { trusted, missing, untrusted };

// The directory part of path ("." when it has none) in out.
void trust_dir_of(const char* path, char* out, size_t size);

// The owner a directory's name says it has: /tmp/tolvane-UID is UID's and
// $XDG_RUNTIME_DIR/tolvane this user's; -1 when the name says none.
long trust_named_owner(const char* dir);

// A directory that may hold console sockets: a directory (a symbolic link to one
// only when follow), writable by its owner alone, owned as its name says. st gets
// what it is. missing: it is not there (nothing in why). untrusted: why says why.
trust_result trust_dir(const char* dir, bool follow, struct stat& st, char* why, size_t why_size);

// A socket of uid may be trusted in directory dir (st from trust_dir): the
// directory belongs to root or to uid.
bool trust_dir_holds(const char* dir, const struct stat& st, uid_t uid, char* why, size_t why_size);

// The program at the other end of the connected socket fd runs as uid.
bool trust_peer(int fd, uid_t uid, char* why, size_t why_size);

}  // namespace pc::host
