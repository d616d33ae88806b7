// DOS path resolution: exact names, case-folded lookup at every level, drive
// mapping, relative DOS paths, and clean failures.
#include <gtest/gtest.h>
#include <limits.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "pc/dos.h"
#include "pc/dos_file.h"
#include "support/machine_fixture.h"
#include "support/scratch_dir.h"

using namespace pc;

namespace {

// Checks how DOS path strings become host paths, and what opening or creating through them does.
// SetUp builds a scratch tree, maps drive C to it, leaves Q unmapped and makes it the working
// directory, so one tree serves drive, host and relative paths. A table covers plain lookups;
// later tests map C to srv/bbs instead, so that the parent of the drive's root is still inside the
// tree and can be inspected. The environment and working directory belong to the whole process, so
// TearDown puts the directory back and drops the mapping.
class DosPath : public testing_pc::MachineTest {
 protected:
  void SetUp() override {
    MachineTest::SetUp();
    dir.put("srv/bbs/node1/door.sys", "x");
    dir.put("srv/bbs/node1/Mixed.Txt", "x");
    // Three names that differ only in case, so the host file system must be case-sensitive; an
    // exact spelling has to win over its folded twins.
    dir.put("both/file.txt", "lower");
    dir.put("both/FILE.TXT", "upper");
    dir.put("both/File.Txt", "mixed");
    setenv("TOLVANE_DRIVE_C", dir.path().c_str(), 1);
    unsetenv("TOLVANE_DRIVE_Q");
    char cwd[PATH_MAX];
    ASSERT_NE(getcwd(cwd, sizeof cwd), nullptr);
    saved_cwd = cwd;
    ASSERT_EQ(chdir(dir.path().c_str()), 0);
  }
  void TearDown() override {
    EXPECT_EQ(chdir(saved_cwd.c_str()), 0);
    unsetenv("TOLVANE_DRIVE_C");
    MachineTest::TearDown();
  }
  testing_pc::scratch_dir dir;
  std::string saved_cwd;
};

struct path_case {
  const char* name;
  const char* input;       // "@" stands for the scratch directory
  // False is the create case: the last name may be missing, but its directories must exist.
  bool must_exist;
  uint16_t error;          // 0: resolves
  // Null on failing rows, where the buffer is not compared.
  const char* expected;    // host path, "@" for the scratch directory
};

// Folded parts come back in the host's spelling, while a new last name keeps the caller's:
// NODE1/NEW.LOG gives node1/NEW.LOG. A missing last name is "file not found"; a missing directory
// before it is "path not found".
const path_case path_cases[] = {
    {"exact", "@/srv/bbs/node1/door.sys", true, 0, "@/srv/bbs/node1/door.sys"},
    {"folded last", "@/srv/bbs/node1/DOOR.SYS", true, 0, "@/srv/bbs/node1/door.sys"},
    {"folded every level", "@/SRV/BBS/NODE1/DOOR.SYS", true, 0, "@/srv/bbs/node1/door.sys"},
    {"folded mixed case", "@/srv/Bbs/node1/mixed.txt", true, 0, "@/srv/bbs/node1/Mixed.Txt"},
    {"exact before folded", "@/both/File.Txt", true, 0, "@/both/File.Txt"},
    {"exact upper", "@/both/FILE.TXT", true, 0, "@/both/FILE.TXT"},
    {"drive with backslashes", "C:\\SRV\\BBS\\NODE1\\DOOR.SYS", true, 0, "@/srv/bbs/node1/door.sys"},
    {"drive lower case, slashes", "c:/srv/bbs/NODE1/door.sys", true, 0, "@/srv/bbs/node1/door.sys"},
    {"drive without root", "C:SRV\\BBS\\NODE1\\DOOR.SYS", true, 0, "@/srv/bbs/node1/door.sys"},
    {"unmapped drive", "Q:\\BBS\\DOOR.SYS", true, DOSERR_FILE_NOT_FOUND, nullptr},
    {"relative with backslashes", "SRV\\BBS\\NODE1\\DOOR.SYS", true, 0, "srv/bbs/node1/door.sys"},
    {"relative exact", "srv/bbs/node1/door.sys", true, 0, "srv/bbs/node1/door.sys"},
    {"missing file", "@/SRV/BBS/NODE1/NOPE.SYS", true, DOSERR_FILE_NOT_FOUND, nullptr},
    {"missing directory", "@/SRV/BBS/NODE2/DOOR.SYS", true, DOSERR_PATH_NOT_FOUND, nullptr},
    {"file used as directory", "@/srv/bbs/node1/door.sys/X", true, DOSERR_PATH_NOT_FOUND, nullptr},
    {"create new name", "@/SRV/BBS/NODE1/NEW.LOG", false, 0, "@/srv/bbs/node1/NEW.LOG"},
    {"create over folded match", "C:\\SRV\\BBS\\NODE1\\DOOR.SYS", false, 0, "@/srv/bbs/node1/door.sys"},
    {"create in missing directory", "@/SRV/NODE9/NEW.LOG", false, DOSERR_PATH_NOT_FOUND, nullptr},
    {"empty", "", true, DOSERR_PATH_NOT_FOUND, nullptr},
    {"dot-dot inside the drive", "C:\\SRV\\BBS\\..\\BBS\\NODE1\\DOOR.SYS", true, 0, "@/srv/bbs/node1/door.sys"},
    {"dots name the same directory", "C:\\.\\SRV\\.\\BBS\\NODE1\\.\\DOOR.SYS", true, 0, "@/srv/bbs/node1/door.sys"},
    {"host path keeps its dot-dot", "@/srv/bbs/../bbs/node1/door.sys", true, 0, "@/srv/bbs/../bbs/node1/door.sys"},
};

std::string expand(const char* s, const std::string& root) {
  std::string out;
  for (; *s; ++s) {
    if (*s == '@') out += root;
    else out += *s;
  }
  return out;
}

TEST_F(DosPath, ResolvesAsDosWouldFindIt) {
  for (const path_case& c : path_cases) {
    SCOPED_TRACE(c.name);
    char host[PATH_MAX];
    const std::string in = expand(c.input, dir.path());
    EXPECT_EQ(dos_resolve(in.c_str(), host, sizeof host, c.must_exist), c.error);
    // Same lookup through the yes/no entry; it fills the buffer last, so the comparison below sees
    // its result.
    EXPECT_EQ(dos_resolve_path(in.c_str(), host, sizeof host, c.must_exist), c.error == 0);
    if (c.expected) {
      EXPECT_EQ(std::string(host), expand(c.expected, dir.path()));
    }
  }
}

TEST_F(DosPath, OverlongInputAndSmallBuffersFailCleanly) {
  const std::string huge(PATH_MAX + 100, 'A');
  char host[PATH_MAX];
  EXPECT_FALSE(dos_resolve_path(huge.c_str(), host, sizeof host, false));
  // With a PATH_MAX of 4096 the loop stops at 4086 characters, which fits; putting a scratch path
  // of 12 or more characters in place of "C:" no longer does.
  std::string deep = "C:";  // fits in, not after mapping
  while (deep.size() < PATH_MAX - 10) deep += "\\A";
  EXPECT_FALSE(dos_resolve_path(deep.c_str(), host, sizeof host, false));
  // The file exists, so only the 8-byte buffer can make this fail.
  char tiny[8];
  EXPECT_FALSE(dos_resolve_path("C:\\SRV\\BBS\\NODE1\\DOOR.SYS", tiny, sizeof tiny, true));
  EXPECT_FALSE(dos_resolve_path(nullptr, host, sizeof host, true));
}

// DOS stops ".." at the root of a drive; the mapped directory's parent is the
// host's, never the drive's.
TEST_F(DosPath, DotDotStopsAtTheRootOfAMappedDrive) {
  setenv("TOLVANE_DRIVE_C", (dir.path() + "/srv/bbs").c_str(), 1);
  // In the third path NODE1 is entered, the first ".." returns to the root and the other two stay
  // there.
  const char* escapes[] = {"C:\\..\\escaped.log", "C:..\\escaped.log", "C:\\NODE1\\..\\..\\..\\escaped.log",
                           "c:/../escaped.log", "C:\\..\\..\\NODE1\\..\\escaped.log"};
  for (const char* path : escapes) {
    SCOPED_TRACE(path);
    char host[PATH_MAX];
    ASSERT_EQ(dos_resolve(path, host, sizeof host, false), 0);
    EXPECT_EQ(std::string(host), dir.path() + "/srv/bbs/escaped.log");
  }
  // Resolving only yields a string; creating shows where the file really lands.
  uint16_t h = 0;
  ASSERT_EQ(dos_create("C:\\..\\escaped.log", h), 0);
  EXPECT_EQ(dos_close(h), 0);
  EXPECT_TRUE(std::filesystem::exists(dir / "srv/bbs/escaped.log"));
  EXPECT_FALSE(std::filesystem::exists(dir / "srv/escaped.log"));
  char host[PATH_MAX];
  EXPECT_EQ(dos_resolve("C:\\..\\NODE1\\DOOR.SYS", host, sizeof host, true), 0);
  EXPECT_EQ(std::string(host), dir.path() + "/srv/bbs/node1/door.sys");
}

// Inside a mapped drive, an open that writes follows a link only where nobody
// else could have planted it; reading is as before.
TEST_F(DosPath, WritesFollowOnlyLinksNobodyElseCouldPlant) {
  dir.put("outside.txt", "kept\n");
  dir.put("srv/bbs/open/placeholder", "");
  // chmod is not subject to the umask, so the directory really becomes writable by everyone, which
  // is what makes a link in it suspect.
  chmod((dir / "srv/bbs/open").c_str(), 0777);
  // Link targets count from the link's own directory: three levels up from open, two from srv/bbs,
  // both reaching the same outside.txt.
  ASSERT_EQ(symlink("../../../outside.txt", (dir / "srv/bbs/open/planted.log").c_str()), 0);
  ASSERT_EQ(symlink("../../outside.txt", (dir / "srv/bbs/ours.log").c_str()), 0);
  setenv("TOLVANE_DRIVE_C", (dir.path() + "/srv/bbs").c_str(), 1);
  struct write_case {
    const char* path;
    uint8_t mode;  // 0xFF: create (3Ch)
    uint16_t error;
  };
  // The fourth path is stopped at the root by its second ".." and so reaches the same planted
  // link. OURS.LOG also leads out of the drive, but its directory was not opened to others.
  const write_case cases[] = {
      {"C:\\OPEN\\PLANTED.LOG", DOS_WRITE | DOS_DENY_NONE | DOS_APPEND, DOSERR_ACCESS_DENIED},
      {"C:\\OPEN\\PLANTED.LOG", DOS_READWRITE | DOS_DENY_NONE, DOSERR_ACCESS_DENIED},
      {"C:\\OPEN\\PLANTED.LOG", 0xFF, DOSERR_ACCESS_DENIED},
      {"C:\\OPEN\\..\\..\\OPEN\\PLANTED.LOG", DOS_WRITE | DOS_DENY_NONE, DOSERR_ACCESS_DENIED},
      {"C:\\OPEN\\PLANTED.LOG", DOS_READ | DOS_DENY_NONE, 0},
      {"C:\\OURS.LOG", DOS_WRITE | DOS_DENY_NONE | DOS_APPEND, 0},
  };
  for (const write_case& c : cases) {
    SCOPED_TRACE(c.path);
    uint16_t h = 0;
    const uint16_t err = c.mode == 0xFF ? dos_create(c.path, h) : dos_open(c.path, c.mode, h);
    EXPECT_EQ(err, c.error);
    if (err) {
      // Access denied alone does not say why; the flag and text tie the refusal to the link.
      EXPECT_TRUE(dos_last_error_is_unsafe_link());
      EXPECT_STREQ(dos_last_error_text(), "it is reached through a symbolic link that another user could have planted");
    } else {
      EXPECT_EQ(dos_close(h), 0);
    }
  }
  // Nothing is written through the handles, so a create that followed the link would show here as
  // an emptied file.
  EXPECT_EQ(testing_pc::file_bytes(dir / "outside.txt"), "kept\n");
}

TEST_F(DosPath, OpenReportsTheDosErrorOfTheLookup) {
  uint16_t h = 0;
  EXPECT_EQ(dos_open("C:\\SRV\\BBS\\NODE1\\DOOR.SYS", DOS_READ, h), 0);
  EXPECT_EQ(dos_close(h), 0);
  // An unmapped drive reports a missing file, not a missing path, as in the table above.
  EXPECT_EQ(dos_open("Q:\\DOOR.SYS", DOS_READ, h), DOSERR_FILE_NOT_FOUND);
  EXPECT_EQ(dos_open("C:\\NOWHERE\\DOOR.SYS", DOS_READ, h), DOSERR_PATH_NOT_FOUND);
  EXPECT_TRUE(dos_exists("C:\\BOTH\\FILE.TXT"));
  EXPECT_FALSE(dos_exists("C:\\BOTH\\NONE.TXT"));
}

}  // namespace
