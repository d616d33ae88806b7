// Opening a file for writing without being led elsewhere by a planted symbolic
// link. A door often runs as root (or as the BBS user) and writes into
// directories other users can write: whoever can write such a directory could
// otherwise point the door's log at /etc/passwd. Who calls: the DOS file services
// for every open that writes (the activity log, PCBOARD.SYS, anything named through
// a mapped drive) and any host code that appends to a file of the sysop's.
//
// The rule: every symbolic link met on the way (in any component of the path,
// and in the targets of links followed) is followed only when the link is owned
// by root or by the effective uid, and the directory that holds it is owned by
// root or by the effective uid and writable by neither its group nor others.
// Otherwise the open is refused. The walk holds each directory open as it goes
// (openat), so nothing can be swapped between the check and the open.
// What it must never do: follow an untrusted link, block, or allocate.
#pragma once
#include <sys/types.h>

namespace pc::host {

// The text of a refusal, for the sysop's one diagnostic line.
constexpr const char* WRITE_OPEN_LINK_REFUSED =
    "it is reached through a symbolic link that another user could have planted";

// As open(2) (flags and mode as for open; O_CLOEXEC is always added): a
// descriptor, or -1 with errno set. A refused link gives -1 with errno ELOOP and
// *link_refused set true (when given); other failures leave it false.
int open_for_writing(const char* path, int flags, mode_t mode, bool* link_refused = nullptr);

}  // namespace pc::host
