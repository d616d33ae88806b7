// Text streams: line ends and Ctrl-Z on reading, LF on writing, append lines
// that stay whole with two writers, raw reads.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include "pc/tstream.h"
#include "support/machine_fixture.h"
#include "support/scratch_dir.h"

using namespace pc;

namespace {

// Runs the tstream calls on files in a scratch directory and compares the text read, or the bytes
// left on disk, with what is expected. Reading by line or character turns CR LF into LF and stops
// at Ctrl-Z, while ts_read hands over the bytes unchanged from the same position. Append mode
// works by lines: a finished line reaches the file at once, and a torn line already there is ended
// before a new one starts. Streams come from a limited pool, so the tests close what they open.
class TextStream : public testing_pc::MachineTest {
 protected:
  testing_pc::scratch_dir dir;
};

// buf_size is the limit given to ts_gets and must not exceed the 4096 bytes of buf. A failed open
// returns a marker line, so it cannot pass for an empty file.
std::vector<std::string> read_lines(const std::string& path, int buf_size) {
  std::vector<std::string> lines;
  tstream* s = ts_open(path.c_str(), "r");
  if (!s) return {"<open failed>"};
  char buf[4096];
  while (ts_gets(buf, buf_size, s)) lines.emplace_back(buf);
  ts_close(s);
  return lines;
}

struct line_case {
  const char* name;
  std::string bytes;
  int buf_size;
  std::vector<std::string> lines;
};

TEST_F(TextStream, ReadsLineEndsAsDosTextMode) {
  // The CR lands at offset 2047 and the LF at 2048, so the CR can only be judged after the next
  // refill.
  const std::string long_x(2047, 'x');  // puts CR LF across the stream's read buffer
  // In the split case a buffer of 5 holds four characters and the NUL: "abcdefgh" comes as "abcd"
  // and "efgh", and the CR LF then arrives alone as "\n". Ctrl-Z drops the rest of the file, not
  // just the rest of its line.
  const line_case cases[] = {
      {"CR LF", "one\r\ntwo\r\n", 80, {"one\n", "two\n"}},
      {"LF", "one\ntwo\n", 80, {"one\n", "two\n"}},
      {"lone CR is a byte", "a\rb\r\n", 80, {"a\rb\n"}},
      {"CR at end of file", "a\r", 80, {"a\r"}},
      {"Ctrl-Z ends the file", "one\r\ntw\x1Ao\r\nthree\r\n", 80, {"one\n", "tw"}},
      {"last line without end", "one\r\nlast", 80, {"one\n", "last"}},
      {"long line split by the buffer", "abcdefgh\r\nz\r\n", 5, {"abcd", "efgh", "\n", "z\n"}},
      {"CR LF across a refill", long_x + "\r\nnext\r\n", 4096, {long_x + "\n", "next\n"}},
      {"empty file", "", 80, {}},
  };
  for (const line_case& c : cases) {
    SCOPED_TRACE(c.name);
    dir.put("T.TXT", c.bytes);
    EXPECT_EQ(read_lines(dir / "T.TXT", c.buf_size), c.lines);
  }
}

TEST_F(TextStream, EofAndGetcFollowTheText) {
  // The literal is split because b is a hex digit and would otherwise join the \x1A escape.
  dir.put("T.TXT", "a\r\n\x1A" "b");
  tstream* s = ts_open((dir / "t.txt").c_str(), "r");  // found case-insensitively
  ASSERT_NE(s, nullptr);
  EXPECT_FALSE(ts_eof(s));
  EXPECT_EQ(ts_getc(s), 'a');
  EXPECT_EQ(ts_getc(s), '\n');
  EXPECT_EQ(ts_getc(s), -1);
  EXPECT_TRUE(ts_eof(s));
  EXPECT_EQ(ts_getc(s), -1);  // the Ctrl-Z stays the end
  EXPECT_EQ(ts_close(s), 0);
}

TEST_F(TextStream, WritesLfAndAppends) {
  const std::string path = dir / "LOG.TXT";
  tstream* w = ts_open(path.c_str(), "w");
  ASSERT_NE(w, nullptr);
  // Nine characters up to the name, three for JOE and one for the line end, which counts once
  // because no CR is added.
  EXPECT_EQ(ts_printf(w, "Caller:  %s\n", "JOE"), 13);
  EXPECT_EQ(ts_puts("tail", w), 0);
  EXPECT_EQ(ts_close(w), 0);
  EXPECT_EQ(testing_pc::file_bytes(path), "Caller:  JOE\ntail");

  tstream* a = ts_open(path.c_str(), "a");
  ASSERT_NE(a, nullptr);
  EXPECT_EQ(ts_puts("\nmore\n", a), 0);
  EXPECT_EQ(testing_pc::file_bytes(path), "Caller:  JOE\ntail\nmore\n");  // a whole line is out at once
  EXPECT_EQ(ts_puts("rest", a), 0);
  EXPECT_EQ(ts_close(a), 0);
  EXPECT_EQ(testing_pc::file_bytes(path), "Caller:  JOE\ntail\nmore\nrest");

  tstream* fresh = ts_open((dir / "NEW.LOG").c_str(), "a");  // created when missing
  ASSERT_NE(fresh, nullptr);
  EXPECT_EQ(ts_close(fresh), 0);
  EXPECT_EQ(testing_pc::file_bytes(dir / "NEW.LOG"), "");
  EXPECT_EQ(ts_open((dir / "NONE.TXT").c_str(), "r"), nullptr);
  EXPECT_EQ(ts_open(path.c_str(), "x"), nullptr);
}

// A log left ending inside a line (a write cut short by a full disk, by another
// node) gets the line end it lacks with the next line appended, never a glued line.
TEST_F(TextStream, AppendAfterATornLineStartsOnANewLine) {
  const std::string long_line(3000, 'x');  // written in two pieces: still one line
  struct torn_case {
    const char* name;
    std::string before;  // the file's bytes; "-" for no file
    std::vector<std::string> appended;
    std::string after;
  };
  // The torn CR LF needs only its LF to be complete. In the pieces case "a" starts a line and "b"
  // continues it, so the missing end is added before "a" alone; adding it at each write would give
  // "a\nb\n". Text that begins with LF supplies the missing end itself, and no second one is
  // added.
  const torn_case cases[] = {
      {"torn line", "Caller:  JOE\nNode (if ", {"Page Ended: x\n"}, "Caller:  JOE\nNode (if \nPage Ended: x\n"},
      {"torn CR LF", "Caller:  JOE\r", {"Page Ended: x\n"}, "Caller:  JOE\r\nPage Ended: x\n"},
      {"whole lines stay", "Caller:  JOE\n", {"Page Ended: x\n"}, "Caller:  JOE\nPage Ended: x\n"},
      {"empty file", "", {"one\n"}, "one\n"},
      {"no file", "-", {"one\n"}, "one\n"},
      {"own line in pieces", "torn", {"a", "b\n", "c\n"}, "torn\nab\nc\n"},
      {"own long line", "torn", {long_line + "\n"}, "torn\n" + long_line + "\n"},
      {"text that starts a line itself", "torn", {"\nnext\n"}, "torn\nnext\n"},
  };
  for (const torn_case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = dir / "ACTIVITY.LOG";
    // The cases share one directory, so the last log must go or the case without a file would find
    // it.
    std::remove(path.c_str());
    if (c.before != "-") dir.put("ACTIVITY.LOG", c.before);
    tstream* a = ts_open(path.c_str(), "a");
    ASSERT_NE(a, nullptr);
    for (const std::string& text : c.appended) EXPECT_EQ(ts_puts(text.c_str(), a), 0);
    EXPECT_EQ(ts_close(a), 0);
    EXPECT_EQ(testing_pc::file_bytes(path), c.after);
  }
}

// Another node tears its line while this one holds the log open.
TEST_F(TextStream, ALineTornByAnotherNodeIsEndedBeforeTheNextLine) {
  const std::string path = dir / "ACTIVITY.LOG";
  tstream* a = ts_open(path.c_str(), "a");
  ASSERT_NE(a, nullptr);
  EXPECT_EQ(ts_puts("Caller:  JOE\n", a), 0);
  {
    // The inner block closes this writer, so its bytes are in the file before the next ts_puts.
    // The tear comes after the log was opened, so a check made only at open would miss it.
    std::ofstream other(path, std::ios::app | std::ios::binary);
    other << "Node (if ";
  }
  EXPECT_EQ(ts_puts("Security level: 10\n", a), 0);
  EXPECT_EQ(ts_close(a), 0);
  EXPECT_EQ(testing_pc::file_bytes(path), "Caller:  JOE\nNode (if \nSecurity level: 10\n");
}

TEST_F(TextStream, ReadWriteStreamWritesWhereItRead) {
  dir.put("PCB.DAT", "abcdef");
  tstream* s = ts_open((dir / "PCB.DAT").c_str(), "r+");
  ASSERT_NE(s, nullptr);
  EXPECT_EQ(ts_getc(s), 'a');
  EXPECT_EQ(ts_getc(s), 'b');
  // The write belongs at offset 2, after the two characters handed out, however far the stream has
  // read ahead. XY replaces cd, and the next read gives e.
  EXPECT_EQ(ts_puts("XY", s), 0);
  EXPECT_EQ(ts_getc(s), 'e');  // reading after writing sees the rest of the file
  EXPECT_EQ(ts_close(s), 0);
  EXPECT_EQ(testing_pc::file_bytes(dir / "PCB.DAT"), "abXYef");
}

TEST_F(TextStream, RawReadKeepsEveryByte) {
  // The length is given because the text contains a NUL, which would end it early.
  const std::string bytes("A\r\n\x1A\0Z", 6);
  dir.put("DOOR.SYS", bytes);
  tstream* s = ts_open((dir / "DOOR.SYS").c_str(), "r");
  ASSERT_NE(s, nullptr);
  EXPECT_EQ(ts_getc(s), 'A');  // reading ahead must not lose bytes for ts_read
  char buf[16];
  // Six bytes less the one taken by ts_getc leaves five, a short count for a 16 byte buffer.
  EXPECT_EQ(ts_read(buf, sizeof buf, s), 5u);
  EXPECT_EQ(std::string(buf, 5), bytes.substr(1));
  EXPECT_TRUE(ts_eof(s));
  EXPECT_EQ(ts_close(s), 0);
}

TEST_F(TextStream, PoolRunsOutThenRecovers) {
  dir.put("T.TXT", "x");
  // The loop below ends only when ts_open returns null, so it relies on the pool being finite.
  std::vector<tstream*> open;
  while (tstream* s = ts_open((dir / "T.TXT").c_str(), "r")) open.push_back(s);
  EXPECT_GE(open.size(), 4u);
  for (tstream* s : open) EXPECT_EQ(ts_close(s), 0);
  // Tested before the next open, which could hand the same stream out again and make this close
  // valid.
  EXPECT_EQ(ts_close(open[0]), -1);  // already closed
  tstream* again = ts_open((dir / "T.TXT").c_str(), "r");
  EXPECT_NE(again, nullptr);
  ts_close(again);
}

// Two nodes appending to one activity log: every line arrives whole. Each node runs
// on the host clock, as a real one does: on the manual clock the wait for the other
// node's turn would end at once, and a line would go out without its turn.
TEST_F(TextStream, TwoWritersAppendWholeLines) {
  const std::string path = dir / "ACTIVITY.LOG";
  constexpr int LINES = 1000;
  const std::string pad(60, '=');
  pid_t kids[2];
  for (int node = 0; node < 2; ++node) {
    kids[node] = fork();
    if (kids[node] == 0) {
      pc::machine_options host_clock = testing_pc::test_machine();
      host_clock.manual_clock = false;
      pc::machine_boot(host_clock);
      tstream* s = ts_open(path.c_str(), "a");
      if (!s) _exit(1);
      for (int i = 0; i < LINES; ++i) {
        ts_printf(s, "node %d ", node);
        ts_printf(s, "line %04d %s\n", i, pad.c_str());
      }
      _exit(ts_close(s) == 0 ? 0 : 1);
    }
  }
  for (pid_t k : kids) {
    int status = 0;
    waitpid(k, &status, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  }
  const std::string all = testing_pc::file_bytes(path);
  int next[2] = {0, 0};
  size_t start = 0;
  int count = 0;
  while (start < all.size()) {
    const size_t end = all.find('\n', start);
    ASSERT_NE(end, std::string::npos);
    const std::string line = all.substr(start, end - start);
    int node = -1, i = -1;
    char rest[128] = {};
    ASSERT_EQ(sscanf(line.c_str(), "node %d line %d %127s", &node, &i, rest), 3) << line;
    ASSERT_TRUE(node == 0 || node == 1) << line;
    EXPECT_EQ(i, next[node]++) << line;
    EXPECT_EQ(rest, pad) << line;
    ++count;
    start = end + 1;
  }
  EXPECT_EQ(count, 2 * LINES);
}

}  // namespace
