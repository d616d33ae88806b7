// The trust rule of console sockets: which directories may hold one (their mode,
// their kind, the owner their name gives), whose sockets a directory may hold,
// and that the program at the other end runs as the socket's owner.
#include "pc/host/socket_trust.h"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

#include "support/scratch_dir.h"

using namespace pc::host;

namespace {

// A file directly under the root keeps "/" rather than an empty name, and a path without a slash
// means the current directory, ".".
TEST(SocketTrust, TheDirectoryOfAPath) {
  const struct {
    const char* path;
    const char* dir;
  } rows[] = {
      {"/run/tolvane/node-1.sock", "/run/tolvane"}, {"/x.sock", "/"}, {"node-1.sock", "."}, {"a/b.sock", "a"}};
  for (const auto& r : rows) {
    char dir[64];
    trust_dir_of(r.path, dir, sizeof dir);
    EXPECT_STREQ(dir, r.dir) << r.path;
  }
}

// An owner is read from a name only when the whole name fits: digits right to the end after
// "/tmp/tolvane-", or exactly the tolvane directory under XDG_RUNTIME_DIR. Otherwise the result is
// -1, as for "12x" or a subdirectory.
TEST(SocketTrust, ThePerUserDirectoryNamesItsOwner) {
  const char* saved = std::getenv("XDG_RUNTIME_DIR");
  // Copied before setenv, which may invalidate the pointer from getenv. Afterwards saved serves
  // only to tell an unset variable from an empty one.
  const std::string keep = saved ? saved : "";
  // The 1000 in this path is not what counts: the expected owner is the effective uid of the test,
  // whatever number the path holds.
  setenv("XDG_RUNTIME_DIR", "/run/user/1000", 1);
  const struct {
    const char* dir;
    long owner;
  } rows[] = {
      {"/tmp/tolvane-0", 0},
      {"/tmp/tolvane-65534", 65534},
      {"/tmp/tolvane-", -1},
      {"/tmp/tolvane-12x", -1},
      {"/tmp/tolvane-page-a1b2", -1},
      {"/tmp/tolvane-1/sub", -1},
      {"/run/tolvane", -1},
      {"/run/user/1000/tolvane", static_cast<long>(geteuid())},
      {"/run/user/1000/tolvane/x", -1},
  };
  for (const auto& r : rows) EXPECT_EQ(trust_named_owner(r.dir), r.owner) << r.dir;
  if (saved) setenv("XDG_RUNTIME_DIR", keep.c_str(), 1);
  else unsetenv("XDG_RUNTIME_DIR");
}

// Write permission for group or others is refused even with the sticky bit, while read permission
// for them is accepted. A directory that does not exist gives missing, a result separate from
// untrusted.
TEST(SocketTrust, OnlyADirectoryWritableByItsOwnerAloneIsTrusted) {
  testing_pc::scratch_dir scratch;
  const struct {
    const char* name;
    mode_t mode;  // 0: not made
    bool follow;
    trust_result want;
    const char* why;
  } rows[] = {
      {"private", 0700, false, trust_result::trusted, ""},
      {"readable", 0755, false, trust_result::trusted, ""},
      {"group-writable", 0770, false, trust_result::untrusted, "can be written by others than its owner"},
      {"world-writable", 0777, false, trust_result::untrusted, "can be written by others than its owner"},
      {"sticky", 01777, false, trust_result::untrusted, "can be written by others than its owner"},
      {"absent", 0, false, trust_result::missing, ""},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.name);
    const std::string d = scratch / r.name;
    if (r.mode) {
      ASSERT_EQ(mkdir(d.c_str(), 0700), 0);
      // mkdir masks its mode with the umask, so 0770 under umask 022 would give 0750 and the row
      // would test the wrong thing; chmod sets the exact bits.
      ASSERT_EQ(chmod(d.c_str(), r.mode), 0);
    }
    struct stat st;
    char why[256] = "";
    EXPECT_EQ(trust_dir(d.c_str(), r.follow, st, why, sizeof why), r.want);
    // An empty r.why is found in any string, so rows with "" do not check the reason.
    EXPECT_NE(std::string(why).find(r.why), std::string::npos) << why;
  }
  // A link to a good directory is one only where links are followed; a file never is.
  const std::string link = scratch / "link";
  // Uses the "private" directory that the loop above made with mode 0700, so only the link itself
  // can cause a refusal.
  ASSERT_EQ(symlink((scratch / "private").c_str(), link.c_str()), 0);
  scratch.put("file", "x");
  struct stat st;
  char why[256] = "";
  EXPECT_EQ(trust_dir(link.c_str(), true, st, why, sizeof why), trust_result::trusted);
  EXPECT_EQ(trust_dir(link.c_str(), false, st, why, sizeof why), trust_result::untrusted);
  EXPECT_NE(std::string(why).find("is not a directory"), std::string::npos) << why;
  EXPECT_EQ(trust_dir((scratch / "file").c_str(), true, st, why, sizeof why), trust_result::untrusted);
}

TEST(SocketTrust, APerUserDirectoryMadeByAnotherUserIsNotTrusted) {
  // A uid nobody has: its /tmp/tolvane-UID, made here, belongs to someone else.
  const std::string d = "/tmp/tolvane-" + std::to_string(2000000000u + static_cast<unsigned>(getpid()));
  // Mode 0755 passes the permission rule, which leaves the owner as the reason for refusal.
  ASSERT_EQ(mkdir(d.c_str(), 0755), 0);
  struct stat st;
  char why[256] = "";
  const trust_result r = trust_dir(d.c_str(), false, st, why, sizeof why);
  // Removed before the checks, so a failing expectation leaves nothing behind in /tmp.
  rmdir(d.c_str());
  EXPECT_EQ(r, trust_result::untrusted);
  EXPECT_NE(std::string(why).find("belongs to uid " + std::to_string(geteuid()) + ", not to uid"), std::string::npos)
      << why;
}

// The stat is filled in by hand, with st_uid as the directory's owner, so no root privileges are
// needed. The third argument is the uid that owns the socket.
TEST(SocketTrust, ADirectoryHoldsSocketsOfRootAndOfItsOwnerOnly) {
  struct stat st{};
  char why[256] = "";
  st.st_uid = 0;
  EXPECT_TRUE(trust_dir_holds("/run/tolvane", st, 1000, why, sizeof why)) << "root's directory";
  st.st_uid = 1000;
  EXPECT_TRUE(trust_dir_holds("/srv/bbs/run", st, 1000, why, sizeof why)) << "the socket owner's own";
  // The rule does not work in reverse: whoever owns a directory can replace the entries in it, so
  // uid 1000 could swap a socket of root's.
  EXPECT_FALSE(trust_dir_holds("/srv/bbs/run", st, 0, why, sizeof why)) << "root's socket in a user's directory";
  EXPECT_STREQ(why, "its directory /srv/bbs/run belongs to uid 1000, neither root nor the socket's owner (uid 0)");
}

// This process creates both ends of the pair, so the peer of sv[0] has the test's own uid, and
// that uid plus one stands for a different owner.
TEST(SocketTrust, ThePeerMustRunAsTheSocketsOwner) {
  int sv[2];
  ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, sv), 0);
  char why[256] = "";
  EXPECT_TRUE(trust_peer(sv[0], geteuid(), why, sizeof why));
  EXPECT_FALSE(trust_peer(sv[0], geteuid() + 1, why, sizeof why));
  // The first uid in the message is the one found at the other end, the second the one expected.
  EXPECT_EQ(std::string(why), "it is served by uid " + std::to_string(geteuid()) + ", not by the socket's owner (uid " +
                                  std::to_string(geteuid() + 1) + ")");
  close(sv[0]);
  close(sv[1]);
}

}  // namespace
