// DOS file handles: sharing modes between two processes and within one, the
// access a handle allows, the clean failures (directories, bad handles, things
// that are not files) and the host's reason kept behind a failure.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>

#include "pc/dos.h"
#include "pc/regs.h"
#include "pc/tstream.h"
#include "support/machine_fixture.h"
#include "support/scratch_dir.h"

using namespace pc;

namespace {

// Opens, locks, reads and writes a ten-byte file through DOS handles and checks the error code of
// each refusal. Sharing is tried between a parent and a forked child, whose exit status carries
// the DOS code back, and again between two handles of one process. Other tests look at the host
// side: which descriptors a handle uses, whether they would be inherited, and what kinds of file
// are accepted. The reason text is read straight after the failing call it belongs to.
class DosFiles : public testing_pc::MachineTest {
 protected:
  void SetUp() override {
    MachineTest::SetUp();
    dir.put("PCBOARD.SYS", "0123456789");
    file = dir / "PCBOARD.SYS";
  }
  testing_pc::scratch_dir dir;
  std::string file;
};

// Opens path in a forked child; the child's DOS error is its exit status.
int open_in_child(const std::string& path, uint8_t mode) {
  // The child inherits the parent's open handles, so the holder stays open on both sides while the
  // child makes an open of its own.
  const pid_t pid = fork();
  if (pid == 0) {
    uint16_t h = 0;
    // _exit skips exit handlers and does not flush the output buffers copied from the parent,
    // which would print twice. An exit status keeps eight bits, enough for the codes compared
    // here.
    _exit(dos_open(path.c_str(), mode, h));
  }
  int status = 0;
  waitpid(pid, &status, 0);
  // A child killed by a signal gives -1, which can't be mistaken for a DOS code.
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

struct share_case {
  const char* name;
  uint8_t holder;  // mode of the open held by the parent
  uint8_t other;   // mode the child asks for
  bool allowed;
};

// The check runs both ways. The newcomer's access must pass the holder's deny mode, and the
// newcomer's deny mode must not hit access the holder already has: a writer denying nothing still
// blocks a reader that asks for deny-write.
const share_case share_cases[] = {
    {"deny-all keeps readers out", DOS_READWRITE | DOS_DENY_ALL, DOS_READ | DOS_DENY_NONE, false},
    {"deny-all keeps deny-all out", DOS_READWRITE | DOS_DENY_ALL, DOS_READWRITE | DOS_DENY_ALL, false},
    {"deny-write lets readers in", DOS_READ | DOS_DENY_WRITE, DOS_READ | DOS_DENY_NONE, true},
    {"deny-write keeps writers out", DOS_READ | DOS_DENY_WRITE, DOS_WRITE | DOS_DENY_NONE, false},
    {"two read-only deny-write opens", DOS_READ | DOS_DENY_WRITE, DOS_READ | DOS_DENY_WRITE, true},
    {"deny-write refused while a writer holds it", DOS_WRITE | DOS_DENY_NONE, DOS_READ | DOS_DENY_WRITE, false},
    {"deny-read keeps readers out", DOS_WRITE | DOS_DENY_READ, DOS_READ | DOS_DENY_NONE, false},
    {"deny-read lets writers in", DOS_WRITE | DOS_DENY_READ, DOS_WRITE | DOS_DENY_NONE, true},
    {"deny-all refused while a reader holds it", DOS_READ | DOS_DENY_NONE, DOS_READ | DOS_DENY_ALL, false},
    {"compatibility is deny-none", DOS_READWRITE | DOS_SHARE_COMPAT, DOS_READWRITE | DOS_SHARE_COMPAT, true},
    {"compatibility next to deny-none", DOS_READ | DOS_SHARE_COMPAT, DOS_READWRITE | DOS_DENY_NONE, true},
    {"append writer vs deny-write", DOS_WRITE | DOS_DENY_NONE | DOS_APPEND, DOS_READ | DOS_DENY_WRITE, false},
};

TEST_F(DosFiles, SharingModesHoldBetweenProcesses) {
  for (const share_case& c : share_cases) {
    SCOPED_TRACE(c.name);
    uint16_t h = 0;
    ASSERT_EQ(dos_open(file.c_str(), c.holder, h), 0);
    EXPECT_EQ(open_in_child(file, c.other), c.allowed ? 0 : DOSERR_SHARING_VIOLATION);
    EXPECT_EQ(dos_close(h), 0);
    // The same request succeeds without a holder, so the refusal above came from sharing and not
    // from the mode or the file.
    EXPECT_EQ(open_in_child(file, c.other), 0);  // free again once closed
  }
}

// POSIX record locks do not conflict inside one process, so success between two processes would
// not prove this case.
TEST_F(DosFiles, SharingModesHoldWithinOneProcess) {
  uint16_t held = 0, other = 0;
  ASSERT_EQ(dos_open(file.c_str(), DOS_READWRITE | DOS_DENY_ALL, held), 0);
  EXPECT_EQ(dos_open(file.c_str(), DOS_READ | DOS_DENY_NONE, other), DOSERR_SHARING_VIOLATION);
  // Create must not truncate a file another open denies.
  EXPECT_EQ(dos_create(file.c_str(), other), DOSERR_SHARING_VIOLATION);
  // The refused create must fail before it truncates; checking the code alone would miss a file
  // already emptied.
  EXPECT_EQ(testing_pc::file_bytes(file), "0123456789");
  EXPECT_EQ(dos_close(held), 0);
  EXPECT_EQ(dos_open(file.c_str(), DOS_READ | DOS_DENY_NONE, other), 0);
  EXPECT_EQ(dos_close(other), 0);
}

TEST_F(DosFiles, ReadSeekWriteBack) {
  uint16_t h = 0;
  ASSERT_EQ(dos_open(file.c_str(), DOS_READWRITE | DOS_DENY_ALL, h), 0);
  char buf[32] = {};
  uint16_t got = 0;
  // Asking for 32 bytes of a ten-byte file is a short read, not an error, and got tells how much
  // arrived.
  EXPECT_EQ(dos_read(h, buf, sizeof buf, got), 0);
  EXPECT_EQ(std::string(buf, got), "0123456789");
  // Starts at a value no seek here returns, so the 0 below must have been stored by the call.
  uint32_t pos = 99;
  EXPECT_EQ(dos_seek(h, 0, DOS_SEEK_SET, pos), 0);
  EXPECT_EQ(pos, 0u);
  uint16_t written = 0;
  EXPECT_EQ(dos_write(h, "AB", 2, written), 0);
  EXPECT_EQ(written, 2);
  EXPECT_EQ(dos_seek(h, -1, DOS_SEEK_END, pos), 0);
  EXPECT_EQ(pos, 9u);
  // The position is 9, so this would land at -91; a seek before the start is refused.
  EXPECT_EQ(dos_seek(h, -100, DOS_SEEK_CUR, pos), DOSERR_INVALID_FUNCTION);
  EXPECT_EQ(dos_close(h), 0);
  // Only the first two bytes change, since the write began at 0 and an open does not truncate.
  EXPECT_EQ(testing_pc::file_bytes(file), "AB23456789");
}

TEST_F(DosFiles, HandleAccessAndCleanFailures) {
  uint16_t r = 0, w = 0, h = 0;
  char buf[4];
  uint16_t n = 0;
  ASSERT_EQ(dos_open(file.c_str(), DOS_READ, r), 0);
  EXPECT_EQ(dos_write(r, "x", 1, n), DOSERR_ACCESS_DENIED);
  // Neither open names a deny mode, so the reader and the writer can be held together.
  ASSERT_EQ(dos_open(file.c_str(), DOS_WRITE, w), 0);
  EXPECT_EQ(dos_read(w, buf, sizeof buf, n), DOSERR_ACCESS_DENIED);
  EXPECT_EQ(dos_close(r), 0);
  EXPECT_EQ(dos_close(r), DOSERR_INVALID_HANDLE);
  EXPECT_EQ(dos_read(77, buf, sizeof buf, n), DOSERR_INVALID_HANDLE);
  // The host allows a directory to be opened for reading, so this refusal can't be left to the
  // host's open as it can for writing.
  EXPECT_EQ(dos_open(dir.path().c_str(), DOS_READ, h), DOSERR_ACCESS_DENIED);
  EXPECT_EQ(dos_open(dir.path().c_str(), DOS_READWRITE, h), DOSERR_ACCESS_DENIED);
  EXPECT_EQ(dos_create(dir.path().c_str(), h), DOSERR_ACCESS_DENIED);
  // Access values run from 0 to 2 in the low bits, so 3 names none. The next line does the same
  // for the sharing bits, where 5 is past the last mode.
  EXPECT_EQ(dos_open(file.c_str(), 0x03, h), DOSERR_INVALID_ACCESS);
  EXPECT_EQ(dos_open(file.c_str(), 0x50, h), DOSERR_INVALID_ACCESS);
  EXPECT_EQ(dos_close(w), 0);
}

TEST_F(DosFiles, HandlesRunOutAndComeBackAfterReset) {
  uint16_t h = 0;
  // Each success overwrites h, so the earlier handles can no longer be closed one by one and only
  // the reset gives them back.
  int opened = 0;
  while (dos_open(file.c_str(), DOS_READ, h) == 0) ++opened;
  // The loop swallowed the code that ended it, so the open is tried once more to see it.
  EXPECT_EQ(dos_open(file.c_str(), DOS_READ, h), DOSERR_TOO_MANY_FILES);
  EXPECT_GE(opened, 15);
  dos_reset();
  EXPECT_EQ(dos_open(file.c_str(), DOS_READ, h), 0);
}

TEST_F(DosFiles, FileHandlesAreNotInherited) {
  uint16_t h = 0;
  ASSERT_EQ(dos_open(file.c_str(), DOS_READ, h), 0);
  int found = 0, inheritable = 0;
  for (int fd = 3; fd < 1024; ++fd) {
    char link[64], target[4096];
    snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
    const ssize_t n = readlink(link, target, sizeof target - 1);
    // Unused descriptor numbers have no link, so readlink fails and they are skipped.
    if (n <= 0) continue;
    // readlink does not terminate its result, which is why one byte of the buffer was held back.
    target[n] = '\0';
    if (file != target) continue;
    ++found;
    if (!(fcntl(fd, F_GETFD) & FD_CLOEXEC)) ++inheritable;
  }
  // One host descriptor per handle. This also keeps the next check from passing merely because no
  // descriptor matched.
  EXPECT_EQ(found, 1);
  EXPECT_EQ(inheritable, 0);
  EXPECT_EQ(dos_close(h), 0);
}

TEST_F(DosFiles, RegionLocksExcludeOtherOpensAtOnce) {
  uint16_t a = 0, b = 0;
  ASSERT_EQ(dos_open(file.c_str(), DOS_READWRITE | DOS_DENY_NONE, a), 0);
  ASSERT_EQ(dos_open(file.c_str(), DOS_READWRITE | DOS_DENY_NONE, b), 0);
  // Locks the second-highest 32-bit offset of a ten-byte file, so a region need not hold data; the
  // highest offset is used below as its free neighbour.
  EXPECT_EQ(dos_lock(a, 0xFFFFFFFEu, 1, true), 0);  // beyond the end of the file
  EXPECT_EQ(dos_lock(b, 0xFFFFFFFEu, 1, true), DOSERR_LOCK_VIOLATION);
  EXPECT_EQ(dos_lock(b, 0xFFFFFFFFu, 1, true), 0);  // the next byte is free
  const pid_t pid = fork();
  if (pid == 0) {
    uint16_t c = 0;
    // Exit status 99 tells a failed open apart from the lock's own result, which is the status
    // otherwise.
    if (dos_open(file.c_str(), DOS_READWRITE | DOS_DENY_NONE, c) != 0) _exit(99);
    _exit(dos_lock(c, 0xFFFFFFFEu, 1, true));
  }
  int status = 0;
  waitpid(pid, &status, 0);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == DOSERR_LOCK_VIOLATION);
  EXPECT_EQ(dos_lock(a, 0xFFFFFFFEu, 1, false), 0);
  // The byte refused to b earlier is granted as soon as a unlocks it.
  EXPECT_EQ(dos_lock(b, 0xFFFFFFFEu, 1, true), 0);
  // A region of zero length is refused as a bad call, not taken as a lock on nothing or on the
  // whole file.
  EXPECT_EQ(dos_lock(b, 0, 0, true), DOSERR_INVALID_FUNCTION);
  EXPECT_EQ(dos_lock(77, 0, 1, true), DOSERR_INVALID_HANDLE);
  EXPECT_EQ(dos_close(a), 0);
  EXPECT_EQ(dos_close(b), 0);
}

// A FIFO held open by a writer who sends nothing, a device and a socket in place
// of a file: each is no file at all, never a read that blocks or a device opened.
TEST_F(DosFiles, OnlyRegularFilesAreFiles) {
  const std::string fifo = dir / "REASONS.DAT";
  ASSERT_EQ(mkfifo(fifo.c_str(), 0644), 0);
  // Holding a write end open means a reader would wait for data instead of seeing end of file, so
  // a wrongly accepted FIFO would hang the test.
  const int silent_writer = open(fifo.c_str(), O_RDWR | O_CLOEXEC);  // never blocks on a FIFO
  ASSERT_GE(silent_writer, 0);
  const std::string sock = dir / "comment.ans";
  const int listener = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  std::snprintf(addr.sun_path, sizeof addr.sun_path, "%s", sock.c_str());
  // bind alone creates the socket's name in the file system; no connection is needed.
  ASSERT_EQ(bind(listener, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  // The name looks like an ordinary file, so the check has to follow the link and judge its
  // target.
  ASSERT_EQ(symlink("/dev/zero", (dir / "DOOR.SYS").c_str()), 0);

  for (const std::string& path : {fifo, sock, std::string("/dev/null"), dir / "DOOR.SYS"}) {
    SCOPED_TRACE(path);
    uint16_t h = 0;
    EXPECT_EQ(dos_open(path.c_str(), DOS_READ | DOS_DENY_NONE, h), DOSERR_FILE_NOT_FOUND);
    // Read before the next open, which may replace the text.
    EXPECT_STREQ(dos_last_error_text(), "not a regular file");
    EXPECT_EQ(dos_open(path.c_str(), DOS_READWRITE | DOS_DENY_ALL, h), DOSERR_FILE_NOT_FOUND);
    EXPECT_EQ(dos_open(path.c_str(), DOS_WRITE | DOS_APPEND, h), DOSERR_FILE_NOT_FOUND);
    EXPECT_NE(dos_create(path.c_str(), h), 0);
    EXPECT_FALSE(dos_exists(path.c_str()));
    EXPECT_EQ(ts_open(path.c_str(), "r"), nullptr);
    EXPECT_EQ(ts_open(path.c_str(), "a"), nullptr);
  }
  EXPECT_FALSE(dos_exists(dir.path().c_str()));  // a directory is no file either
  EXPECT_TRUE(dos_exists(file.c_str()));
  close(silent_writer);
  close(listener);
}

// DOS error codes lose the host's reason; the sysop's diagnostics need it.
TEST_F(DosFiles, TheHostReasonOfAFailureIsKept) {
  setenv("TOLVANE_DRIVE_C", dir.path().c_str(), 1);
  unsetenv("TOLVANE_DRIVE_Q");
  // Creates SUB as a directory by putting a file into it, for the two rows that use a directory as
  // a file.
  dir.put("SUB/X", "");
  struct reason_case {
    const char* path;  // "@" at the start stands for the scratch directory
    bool create;
    uint16_t error;
    // Held as a string, since strerror may reuse its buffer on the next call.
    std::string reason;
  };
  const reason_case cases[] = {
      {"@/NOWHERE/ACTIVITY.LOG", true, DOSERR_PATH_NOT_FOUND, std::strerror(ENOENT)},
      {"@/MISSING.CFG", false, DOSERR_FILE_NOT_FOUND, std::strerror(ENOENT)},
      {"@/SUB", true, DOSERR_ACCESS_DENIED, std::strerror(EISDIR)},
      {"@/SUB", false, DOSERR_ACCESS_DENIED, std::strerror(EISDIR)},
      {"@/PCBOARD.SYS/X", false, DOSERR_PATH_NOT_FOUND, std::strerror(ENOTDIR)},
      {"Q:\\ACTIVITY.LOG", true, DOSERR_FILE_NOT_FOUND, "its drive is not mapped by a TOLVANE_DRIVE_ variable"},
  };
  for (const reason_case& c : cases) {
    const std::string path = c.path[0] == '@' ? dir.path() + (c.path + 1) : c.path;
    SCOPED_TRACE(path);
    uint16_t h = 0;
    EXPECT_EQ(c.create ? dos_create(path.c_str(), h) : dos_open(path.c_str(), DOS_READ, h), c.error);
    // The text separates cases that share a code: a missing directory and a file used as one are
    // both path-not-found, but their host reasons differ.
    EXPECT_EQ(dos_last_error_text(), c.reason);
  }
  unsetenv("TOLVANE_DRIVE_C");
}

}  // namespace
