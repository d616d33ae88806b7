// PCBOARD.SYS images built here from the field layout -> Door record fields.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "door/door.h"
#include "door/startup/door_time.h"
#include "door/startup/pcboard.h"

namespace {

// A raw file image that starts as all blanks, so a field no test sets reads as blank text. The
// setters take absolute offsets and return the image so calls can be chained. They do not check
// the range: offset plus field size must stay within bytes.
struct image {
  std::vector<uint8_t> bytes;
  explicit image(size_t n) : bytes(n, ' ') {}
  image& text(size_t off, const std::string& s) {
    std::memcpy(bytes.data() + off, s.data(), s.size());
    return *this;
  }
  // Stored low byte first, so 300 (12Ch) becomes 2Ch 01h. The int parameter lets unsigned values
  // up to 65535 through.
  image& word(size_t off, int v) {
    bytes[off] = static_cast<uint8_t>(v & 0xFF);
    bytes[off + 1] = static_cast<uint8_t>((v >> 8) & 0xFF);
    return *this;
  }
  image& byte(size_t off, uint8_t v) {
    bytes[off] = v;
    return *this;
  }
};

// Valid 129-byte image; the bad cases are made by spoiling a copy. The flags at the front are two
// characters each, "-1" for on and " 0" for off. The port at 125 is the digit '2' here, while
// older_layout stores a binary 1 at the same offset.
image newer_layout() {
  image im(129);
  im.text(0, "-1 0-1 0").byte(8, ' ').text(9, "-1").byte(11, 'Y').byte(12, ' ');
  im.text(13, "38400").text(18, "14400").word(23, 42).text(25, "JOHN           ");
  im.text(40, "SECRET      ").text(56, "10:00").word(78, 7);
  im.text(84, "JOHN Q PUBLIC            ").word(109, 60).byte(111, 3).text(112, "11:30");
  im.word(117, 1).word(119, 0).byte(125, '2').byte(128, 1);
  return im;
}

// Valid 128-byte image with the fields at other offsets. Its time is a four-byte float in seconds,
// not a word of minutes.
image older_layout() {
  image im(128);
  im.text(0, " 0-1 0-1").text(10, "2400").text(14, "JOHN SMITH               ");
  im.text(41, "JOHN           ").byte(56, 'N').text(58, "PW          ").word(70, 5);
  // 3600.0 seconds in Microsoft Binary Format
  im.byte(76, 0x00).byte(77, 0x00).byte(78, 0x61).byte(79, 0x8C);
  im.text(84, "10:00").word(119, 10).byte(125, 1);
  return im;
}

class Pcboard : public ::testing::Test {
 protected:
  // pcboard_parse fills one global record, so without the reset a field could pass on a value left
  // by an earlier test.
  void SetUp() override { door_record_reset(); }
};

TEST_F(Pcboard, NewerLayoutFields) {
  image im = newer_layout();
  ASSERT_EQ(pcboard_parse(im.bytes.data(), 129), 0);
  EXPECT_EQ(door.drop_kind, drop_kind_t::pcboard);
  EXPECT_EQ(door.pcboard_old_layout, 0);
  EXPECT_EQ(door.display_on, 1);
  EXPECT_EQ(door.printer_on, 0);
  EXPECT_EQ(door.page_bell_on, 1);
  EXPECT_EQ(door.caller_alarm_on, 0);
  EXPECT_EQ(door.error_corrected, 1);
  EXPECT_EQ(door.caller_ansi, 1);  // 'Y' has bit 0 set
  EXPECT_STREQ(door.dte_speed, "38400");
  EXPECT_STREQ(door.connect_speed, "14400");
  EXPECT_EQ(door.user_record_number, 42);
  EXPECT_STREQ(door.first_name, "JOHN");
  EXPECT_STREQ(door.password, "SECRET");
  EXPECT_STREQ(door.logon_time, "10:00");
  EXPECT_EQ(door.credit_minutes, 7);
  EXPECT_STREQ(door.caller_name, "JOHN Q PUBLIC");
  EXPECT_EQ(door.minutes_left, 60);
  // The node is a binary 3 in the image and becomes text in the record.
  EXPECT_STREQ(door.node_text, "3");
  EXPECT_STREQ(door.event_time, "11:30");
  EXPECT_EQ(door.event_active, 1);
  EXPECT_EQ(door.event_skip, 0);
  EXPECT_EQ(door.com_port, 2);
  EXPECT_EQ(door.ansi_capable, 1);
  EXPECT_EQ(door.ansi_enabled, 1);
  EXPECT_EQ(door.text_drop_file, 0);
}

TEST_F(Pcboard, OlderLayoutFields) {
  image im = older_layout();
  ASSERT_EQ(pcboard_parse(im.bytes.data(), 128), 0);
  EXPECT_EQ(door.pcboard_old_layout, 1);
  EXPECT_STREQ(door.connect_speed, "2400");
  EXPECT_EQ(door.com_port, 1);
  EXPECT_STREQ(door.caller_name, "JOHN SMITH ");  // two words and one trailing blank
  EXPECT_STREQ(door.first_name, "JOHN");
  // 'N' is 4Eh, with bit 0 clear.
  EXPECT_EQ(door.caller_ansi, 0);  // 'N'
  EXPECT_EQ(door.user_record_number, 5);
  // The float's 3600 seconds divided by 60.
  EXPECT_EQ(door.time_allowed, 60);
  EXPECT_STREQ(door.logon_time, "10:00");
  EXPECT_EQ(door.credit_minutes, 10);
  EXPECT_EQ(door.error_corrected, 1);
  EXPECT_STREQ(door.node_text, " ");
}

TEST_F(Pcboard, OlderLayoutLocalCall) {
  image im = older_layout();
  // Overwrites the four speed characters, since the name starts at 14. The port byte at 125 still
  // holds 1, so the 0 expected below must come from the local speed text.
  im.text(10, "Loca");
  ASSERT_EQ(pcboard_parse(im.bytes.data(), 128), 0);
  EXPECT_STREQ(door.connect_speed, "Local");
  EXPECT_EQ(door.com_port, 0);
}

TEST_F(Pcboard, NodeByte255TakesTheLastWordOfTheFile) {
  image im = newer_layout();
  // Grows the file by two bytes, so the word at 129 is its last. Node 255 is a marker, not a
  // number: 300 would not fit in the byte at 111.
  im.bytes.resize(131);
  im.byte(111, 255).word(129, 300);
  ASSERT_EQ(pcboard_parse(im.bytes.data(), 131), 0);
  EXPECT_STREQ(door.node_text, "300");
  // The largest word must stay unsigned; a signed read would give "-1".
  im.word(129, 65535);
  ASSERT_EQ(pcboard_parse(im.bytes.data(), 131), 0);
  EXPECT_STREQ(door.node_text, "65535");
}

TEST_F(Pcboard, GraphicsSevenLeavesAnsiAlone) {
  image im = newer_layout();
  // '7' is 37h and has bit 0 set just like 'Y', yet caller_ansi must be 0, so the digit is a case
  // of its own. Byte 128 is cleared too because newer_layout sets it.
  im.byte(11, '7').byte(128, 0);
  ASSERT_EQ(pcboard_parse(im.bytes.data(), 129), 0);
  EXPECT_EQ(door.caller_ansi, 0);
  EXPECT_EQ(door.ansi_enabled, 0);
}

TEST_F(Pcboard, InvalidImagesGiveErrorTwo) {
  struct bad_case {
    const char* what;
    image im;
    uint16_t length;
  };
  image blank_name = newer_layout();
  // Twenty blanks from offset 9 reach 28 and so cover JOHN at 25 as well; the next image blanks
  // byte 25 alone.
  blank_name.text(9, std::string(20, ' '));
  image blank_first = newer_layout();
  blank_first.byte(25, ' ');
  image blank_first_old = older_layout();
  blank_first_old.byte(41, ' ');
  std::vector<bad_case> cases = {
      {"offsets 9-28 blank", blank_name, 129},
      {"first name blank", blank_first, 129},
      {"older first name blank", blank_first_old, 128},
      {"newer layout one byte short", newer_layout(), 128},
      {"older layout one byte short", older_layout(), 127},
      {"too short for the layout byte", newer_layout(), 100},
  };
  // The vectors keep their full size and only the length argument shrinks, so the parser must go
  // by the length it is given.
  for (auto& c : cases) {
    door_record_reset();
    EXPECT_EQ(pcboard_parse(c.im.bytes.data(), c.length), 2) << c.what;
  }
}

TEST(Mbf, SecondsToMinutes) {
  struct mbf_case {
    uint8_t b[4];
    int16_t minutes;
  };
  // The last byte is the exponent, biased by 80h; the top bit of the third is the sign, standing
  // where the mantissa's implied 1 goes. For 61h 8Ch the mantissa is E1h/100h = 0.87890625, times
  // 2^12 = 3600 seconds, or 60 minutes.
  const mbf_case cases[] = {
      {{0x00, 0x00, 0x61, 0x8C}, 60},     // 3600.0
      {{0x00, 0x00, 0x00, 0x00}, 0},      // zero
      {{0x00, 0x00, 0xE1, 0x8C}, 0},      // -3600.0: no negative budget
      {{0x00, 0x00, 0x70, 0x86}, 1},      // 60.0
      {{0x00, 0x00, 0x00, 0xFF}, 32767},  // huge: clamped
  };
  for (const auto& c : cases) EXPECT_EQ(mbf_seconds_to_minutes(c.b), c.minutes);
}

TEST_F(Pcboard, PutWordStaysInsideTheImage) {
  image im = newer_layout();
  ASSERT_EQ(pcboard_parse(im.bytes.data(), 129), 0);
  // The parser keeps a pointer to the caller's bytes, so this edit shows up in im, which must
  // outlive its use.
  pcboard_put_word(0x1234, 109);
  EXPECT_EQ(im.bytes[109], 0x34);
  EXPECT_EQ(im.bytes[110], 0x12);
  const std::vector<uint8_t> before = im.bytes;
  pcboard_put_word(0x5555, 128);  // would write byte 129
  pcboard_put_word(0x5555, -1);
  EXPECT_EQ(im.bytes, before);
}

}  // namespace

// ---- The file: held open with others denied, written back in place ----
#include <sys/stat.h>
#include <unistd.h>

#include <vector>

#include "pc/dos.h"
#include "pc/host/diagnostics.h"
#include "support/machine_fixture.h"
#include "support/scratch_dir.h"

namespace {

// These tests go through the DOS file calls and so need the machine fixture, unlike the pure
// parsing tests above.
class PcboardFile : public testing_pc::MachineTest {
 protected:
  void SetUp() override {
    MachineTest::SetUp();
    door_record_reset();
  }
  testing_pc::scratch_dir dir;
};

TEST_F(PcboardFile, HeldDenyAllAndWrittenBackByteForByte) {
  image im = newer_layout();
  im.bytes.resize(140, 0x5A);  // a longer file: the extra bytes must survive too
  const std::string original(im.bytes.begin(), im.bytes.end());
  dir.put("node1/pcboard.sys", original);
  // The file was put in lower case; opening it in upper case checks that names match regardless of
  // case, as under DOS.
  std::string upper = dir.path() + "/NODE1/PCBOARD.SYS";
  ASSERT_EQ(pcboard_read(upper.c_str()), 0);
  EXPECT_EQ(door.pcboard_image_length, 140);

  uint16_t other = 0;
  // pcboard_read keeps its handle open, so even a reader that denies nothing to others is refused.
  EXPECT_EQ(pc::dos_open(upper.c_str(), pc::DOS_READ | pc::DOS_DENY_NONE, other),
            pc::DOSERR_SHARING_VIOLATION);

  // These edit the image in memory; pcboard_write_back carries them to the file.
  pcboard_put_word(45, 109);
  pcboard_put_word(12, 78);
  ASSERT_TRUE(pcboard_write_back());
  std::string expected = original;
  expected[109] = 45;
  expected[110] = 0;
  expected[78] = 12;
  expected[79] = 0;
  EXPECT_EQ(testing_pc::file_bytes(dir / "node1/pcboard.sys"), expected);
}

TEST_F(PcboardFile, AFailedWriteBackIsReported) {
  const image im = newer_layout();
  dir.put("PCBOARD.SYS", std::string(im.bytes.begin(), im.bytes.end()));
  ASSERT_EQ(pcboard_read((dir / "PCBOARD.SYS").c_str()), 0);
  pc::dos_close(door.pcboard_handle);  // the handle is gone: the write must fail
  // A failed write must also clear the open flag, so the dead handle is not taken for a live one.
  EXPECT_FALSE(pcboard_write_back());
  EXPECT_FALSE(door.pcboard_handle_open);
}

// A link anyone could have planted is read (the caller gets in) but never
// written through, and the sysop is told once.
TEST_F(PcboardFile, ALinkOthersCouldPlantIsReadButNotWrittenBack) {
  const image im = newer_layout();
  const std::string original(im.bytes.begin(), im.bytes.end());
  dir.put("elsewhere.dat", original);
  dir.put("open/placeholder", "");
  // Write permission for everyone on the directory is what makes the link suspect.
  chmod((dir / "open").c_str(), 0777);
  ASSERT_EQ(symlink("../elsewhere.dat", (dir / "open/PCBOARD.SYS").c_str()), 0);
  // Static, so the lambda needs no capture and still converts to a plain function pointer; cleared
  // in case the test is repeated in one process.
  static std::vector<std::string> lines;
  lines.clear();
  pc::host::diag_reset_for_tests([](const char* line) { lines.push_back(line); });
  const std::string path = dir / "open/PCBOARD.SYS";
  EXPECT_EQ(pcboard_read(path.c_str()), 0);
  EXPECT_FALSE(door.pcboard_handle_open);
  pcboard_put_word(45, 109);
  // With no handle held there is nothing to write, which counts as success, unlike the failed
  // write above.
  EXPECT_TRUE(pcboard_write_back());
  pc::host::diag_reset_for_tests(nullptr);
  EXPECT_EQ(testing_pc::file_bytes(dir / "elsewhere.dat"), original);
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0], "tolvane: " + path +
                          " will not be written back: it is reached through a symbolic link that another user could "
                          "have planted");
}

TEST_F(PcboardFile, LockedByAnotherOpenGivesErrorOne) {
  const image im = newer_layout();
  dir.put("PCBOARD.SYS", std::string(im.bytes.begin(), im.bytes.end()));
  uint16_t holder = 0;
  const std::string path = dir / "PCBOARD.SYS";
  ASSERT_EQ(pc::dos_open(path.c_str(), pc::DOS_READWRITE | pc::DOS_DENY_ALL, holder), 0);
  // 1 means the file could not be opened, 2 that its contents were not usable.
  EXPECT_EQ(pcboard_read(path.c_str()), 1);
  pc::dos_close(holder);
}

TEST_F(PcboardFile, MissingShortAndEmptyFiles) {
  EXPECT_EQ(pcboard_read((dir / "PCBOARD.SYS").c_str()), 1);
  dir.put("EMPTY/PCBOARD.SYS", "");
  EXPECT_EQ(pcboard_read((dir / "EMPTY/PCBOARD.SYS").c_str()), 2);
  // A fresh record, so the null image checked below reflects the short file and not the empty one
  // before it.
  door_record_reset();
  dir.put("SHORT/PCBOARD.SYS", std::string(60, ' '));
  EXPECT_EQ(pcboard_read((dir / "SHORT/PCBOARD.SYS").c_str()), 2);
  EXPECT_EQ(door.pcboard_image, nullptr);  // never written back
}

}  // namespace
