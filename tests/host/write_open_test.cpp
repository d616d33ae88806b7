// The guarded open for writing: which symbolic links it follows, which it
// refuses, and that a refusal leaves the target untouched.
#include "pc/host/write_open.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include "support/scratch_dir.h"

namespace {

using testing_pc::file_bytes;

constexpr uid_t NOBODY = 65534;

struct link_case {
  const char* name;
  const char* open;   // the path opened, below the scratch directory
  bool needs_root;    // the fixture hands a file to another user
  bool refused;       // else the write reaches "target"
};

// The scratch directory (ours, 0700) holds:
//   target              the file every link leads to
//   ours -> target      a link of ours in our own directory
//   rel/up -> ../target a relative link going up
//   dangling -> made    a link of ours to a file not there yet
//   open/ (0777)        a directory anyone can write: open/link -> ../target
//   group/ (0770)       one its group can write:       group/link -> ../target
//   sticky/ (1777)      as /tmp:                       sticky/link -> ../target
//   theirs -> target    a link owned by another user (root only)
//   other/ (0755, another user's)  other/link -> ../target (root only)
//   via -> open         a trusted link to a directory whose link is not
//   sub -> rel          a trusted link to a directory, then a plain name
//   open/plain          a plain file in the writable directory
const link_case link_cases[] = {
    {"a link of ours in our directory", "ours", false, false},
    {"a relative link going up", "rel/up", false, false},
    {"a trusted link to a directory", "sub/up", false, false},
    {"a plain file in a directory others write", "open/plain", false, false},
    {"a link in a directory anyone can write", "open/link", false, true},
    {"a link in a directory its group can write", "group/link", false, true},
    {"a link in a sticky directory anyone can write", "sticky/link", false, true},
    {"an untrusted link behind a trusted one", "via/link", false, true},
    {"an untrusted link as a directory on the way", "open/dirlink/target", false, true},
    {"a link owned by another user", "theirs", true, true},
    {"a link in another user's directory", "other/link", true, true},
};

class WriteOpen : public testing::Test {
 protected:
  void SetUp() override {
    dir.put("target", "before\n");
    for (const char* d : {"rel", "open", "group", "sticky", "other"}) mkdir((dir / d).c_str(), 0700);
    ASSERT_EQ(symlink("target", (dir / "ours").c_str()), 0);
    ASSERT_EQ(symlink("../target", (dir / "rel/up").c_str()), 0);
    ASSERT_EQ(symlink("made", (dir / "dangling").c_str()), 0);
    for (const char* d : {"open", "group", "sticky", "other"})
      ASSERT_EQ(symlink("../target", (dir / (std::string(d) + "/link")).c_str()), 0);
    ASSERT_EQ(symlink("..", (dir / "open/dirlink").c_str()), 0);
    ASSERT_EQ(symlink("target", (dir / "theirs").c_str()), 0);
    ASSERT_EQ(symlink("open", (dir / "via").c_str()), 0);
    ASSERT_EQ(symlink("rel", (dir / "sub").c_str()), 0);
    dir.put("open/plain", "");
    chmod((dir / "open").c_str(), 0777);
    chmod((dir / "group").c_str(), 0770);
    chmod((dir / "sticky").c_str(), 01777);
    if (geteuid() == 0) {
      ASSERT_EQ(lchown((dir / "theirs").c_str(), NOBODY, NOBODY), 0);
      ASSERT_EQ(chown((dir / "other").c_str(), NOBODY, NOBODY), 0);
      chmod((dir / "other").c_str(), 0755);
    }
  }
  testing_pc::scratch_dir dir;
};

TEST_F(WriteOpen, FollowsOnlyLinksNobodyElseCouldHavePlanted) {
  for (const link_case& c : link_cases) {
    SCOPED_TRACE(c.name);
    if (c.needs_root && geteuid() != 0) continue;
    dir.put("target", "before\n");
    bool refused = false;
    const int fd = pc::host::open_for_writing((dir / c.open).c_str(), O_WRONLY | O_APPEND, 0600, &refused);
    EXPECT_EQ(refused, c.refused);
    if (c.refused) {
      EXPECT_EQ(fd, -1);
      EXPECT_EQ(errno, ELOOP);
    } else {
      ASSERT_GE(fd, 0);
      EXPECT_EQ(write(fd, "after\n", 6), 6);
      close(fd);
      if (std::string(c.open) != "open/plain") {
        EXPECT_EQ(file_bytes(dir / "target"), "before\nafter\n");
      }
    }
    if (c.refused) {
      EXPECT_EQ(file_bytes(dir / "target"), "before\n");
    }
  }
}

TEST_F(WriteOpen, CreatesThroughADanglingLinkOfOursAndFailsAsOpenDoes) {
  const int fd = pc::host::open_for_writing((dir / "dangling").c_str(), O_WRONLY | O_CREAT | O_EXCL, 0600);
  ASSERT_GE(fd, 0);
  close(fd);
  struct stat st;
  ASSERT_EQ(lstat((dir / "made").c_str(), &st), 0);
  EXPECT_TRUE(S_ISREG(st.st_mode));
  EXPECT_EQ(st.st_mode & 0777, 0600u);

  struct failure_case {
    const char* path;
    int flags;
    int err;
  };
  const failure_case failures[] = {
      {"missing/file", O_WRONLY | O_CREAT, ENOENT},
      {"nothing", O_WRONLY, ENOENT},
      {"rel", O_WRONLY, EISDIR},
      {"rel/", O_WRONLY | O_CREAT, EISDIR},
      {"target/below", O_WRONLY | O_CREAT, ENOTDIR},
      {"made", O_WRONLY | O_CREAT | O_EXCL, EEXIST},
  };
  for (const failure_case& f : failures) {
    SCOPED_TRACE(f.path);
    bool refused = true;
    EXPECT_EQ(pc::host::open_for_writing((dir / f.path).c_str(), f.flags, 0600, &refused), -1);
    EXPECT_EQ(errno, f.err);
    EXPECT_FALSE(refused);
  }
}

TEST_F(WriteOpen, ALoopOfLinksEnds) {
  ASSERT_EQ(symlink("loop-b", (dir / "loop-a").c_str()), 0);
  ASSERT_EQ(symlink("loop-a", (dir / "loop-b").c_str()), 0);
  bool refused = true;
  EXPECT_EQ(pc::host::open_for_writing((dir / "loop-a").c_str(), O_WRONLY | O_CREAT, 0600, &refused), -1);
  EXPECT_EQ(errno, ELOOP);
  EXPECT_FALSE(refused);
}

}  // namespace
