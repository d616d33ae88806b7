// Key input with scripted keys: the line editor, the prompts, the More prompt and
// file display. Keys are queued before the call, or fed by the idle hook when the
// door waits (so a prompt gets its answer only once it is really waiting).
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "door/startup/run_open.h"
#include "door/console/console.h"
#include "door/serial/serial.h"
#include "door/door.h"
#include "door/startup/door_time.h"
#include "tests/door/door_state_access.h"
#include "pc/dos.h"
#include "pc/idle.h"
#include "pc/keyboard.h"
#include "pc/video.h"
#include "support/machine_fixture.h"
#include "support/scratch_dir.h"

namespace {

// Keys handed out one per wait; when they run out the run is stopped, so a test
// that waits for more than its script ends instead of hanging.
struct key_script {
  std::vector<uint16_t> keys;
  // Index of the key to hand out next, so it is also the number of keys taken so far; the tests
  // compare it with the length of their script.
  size_t next = 0;
  // Counts calls of the hook, including one that finds the script empty. A value of 0 proves that
  // the door never waited.
  int waits = 0;
};
key_script script;

bool feed_key(void*) {
  ++script.waits;
  if (script.next < script.keys.size()) return pc::kbd_push(script.keys[script.next++]);
  request_exit(exit_cause::stop);
  return true;
}

// The loop variable is unsigned so that a byte such as 0x82 becomes key 0x0082; a signed char
// would widen to 0xFF82.
std::vector<uint16_t> typed(const std::string& text) {
  std::vector<uint16_t> keys;
  for (unsigned char c : text) keys.push_back(c == '\r' ? pc::KEY_ENTER : c == '\b' ? pc::KEY_BACKSPACE : c);
  return keys;
}

class Input : public testing_pc::MachineTest {
 protected:
  void SetUp() override {
    MachineTest::SetUp();
    door_record_reset();
    door.display_on = 1;
    door.text_drop_file = 1;
    door.minutes_left = 100;
    serial_state_reset();
    console_state_reset();
    local_set_attr(7);
    console_input_reset();
    record_start();
    pc::dos_console_owned(true);
    run_open(0);
    script = key_script{};
    pc::idle_set_test_hook(feed_key, nullptr);
  }
  void TearDown() override {
    pc::idle_set_test_hook(nullptr, nullptr);
    serial_close();
    MachineTest::TearDown();
  }
  static void queue(const std::string& text) {
    for (uint16_t k : typed(text)) pc::kbd_push(k);
  }
  static void answer(const std::string& text) { script.keys = typed(text); }
  static std::string row(int r) { return pc::video_row_text(r - 1); }
  static std::string screen() {
    std::string s;
    for (int r = 0; r < 25; ++r) s += pc::video_row_text(r) + "\n";
    return s;
  }
  testing_pc::scratch_dir dir;
};

TEST_F(Input, LineEditorKeepsItsLength) {
  char buf[8];
  queue("abcd\r");
  door_get_string(buf, 3);
  EXPECT_STREQ(buf, "abc");
  EXPECT_EQ(row(1).substr(0, 4), "abc ");
  EXPECT_EQ(last_key_source(), KEY_SOURCE_LOCAL);
}

TEST_F(Input, LineEditorBackspace) {
  char buf[16];
  // The first backspace meets an empty line and does nothing. Then a and b are typed, b is rubbed
  // out and c takes its place, which leaves the cursor in column 3.
  queue("\bab\bc\r");
  door_get_string(buf, 10);
  EXPECT_STREQ(buf, "ac");
  EXPECT_EQ(row(1).substr(0, 3), "ac ");
  EXPECT_EQ(local_get_col(), 3);
}

TEST_F(Input, ControlKeysAreIgnoredAndDelIsText) {
  char buf[16];
  // The literal is split because a hex escape takes every hex digit after it, and the b would
  // become part of \x1b.
  queue(std::string("a\x01\x7f\x1b" "b\r"));
  door_get_string(buf, 10);
  EXPECT_STREQ(buf, "a\x7f" "b");
}

TEST_F(Input, ExtendedKeyEndsTheLine) {
  pc::kbd_push('x');
  pc::kbd_push(pc::KEY_UP);
  pc::kbd_push('y');
  door_input_line();
  EXPECT_STREQ(input_line(), "X");
  EXPECT_EQ(console_input.local_ext_key, 1);
}

TEST_F(Input, PromptReadRestartsAfterAnExtendedKey) {
  pc::kbd_push('x');
  pc::kbd_push(pc::KEY_UP);
  queue("ok\r");
  door_prompt_read("Q: ", "");
  EXPECT_STREQ(input_line(), "OK");
}

TEST_F(Input, InputLineUpperCasesLettersOnly) {
  queue("ns 1;\x82z\r");
  door_input_line();
  EXPECT_STREQ(input_line(), "NS 1;\x90Z");
  ASSERT_EQ(door_next_word(), 1);
  EXPECT_STREQ(console_input.word_buffer, "NS");
  ASSERT_EQ(door_next_word(), 1);
  EXPECT_STREQ(console_input.word_buffer, "1");
  ASSERT_EQ(door_next_word(), 1);
  EXPECT_STREQ(console_input.word_buffer, "\x90Z");
  EXPECT_EQ(door_next_word(), 0);
  EXPECT_EQ(door_next_word(), 0);
  EXPECT_EQ(input_line()[0], '\0');
}

// CP437's lower-case letters with an upper case in the code page turn into it
// ("café" becomes "CAFÉ"); the rest of the high half stays.
TEST_F(Input, InputLineUpperCasesCp437Letters) {
  const struct {
    const char* typed;
    const char* upper;
  } cases[] = {
      {"caf\x82", "CAF\x90"},                              // é É
      {"\x87\x81\x82\x84\x86\x91\x94\xa4", "\x80\x9a\x90\x8e\x8f\x92\x99\xa5"},  // ç ü é ä å æ ö ñ
      {"\x83\x85\x88\xa0\xa1\xe1\x98", "\x83\x85\x88\xa0\xa1\xe1\x98"},  // â à ê á í ß ÿ stay
      {"\x80\x9a\x90\xb0\xff", "\x80\x9a\x90\xb0\xff"},  // upper case, a shade, FFh stay
  };
  for (const auto& c : cases) {
    queue(std::string(c.typed) + "\r");
    door_input_line();
    EXPECT_STREQ(input_line(), c.upper) << c.typed;
  }
}

TEST_F(Input, StopRequestEndsEveryWait) {
  char buf[16];
  request_exit(exit_cause::stop);
  door_get_string(buf, 10);
  EXPECT_STREQ(buf, "");
  EXPECT_EQ(door_wait_key(), WAIT_KEY_STOPPED);
  door_press_enter();
}

TEST_F(Input, PressEnterIgnoresOtherKeysAndErasesItself) {
  answer("xy \r");
  door_press_enter();
  EXPECT_EQ(script.next, 4u);
  EXPECT_EQ(run_end().exit_requested, 0);
  EXPECT_EQ(row(1), std::string(80, ' '));
  EXPECT_EQ(local_get_col(), 1);
}

TEST_F(Input, MorePromptAnswers) {
  struct row_case {
    const char* typed;
    int result;
  };
  const row_case cases[] = {{"\r", 1},   {"n\r", 2}, {"ns\r", 0}, {"Y\r", 1},  {" NS\r", 2},
                            {"X\r", 1},  {"NO\r", 2}, {"NSX\r", 0}, {"y n\r", 1}};
  for (const auto& c : cases) {
    local_set_cursor(5, 1);
    answer(c.typed);
    script.next = 0;
    EXPECT_EQ(door_more_prompt(), c.result) << c.typed;
    EXPECT_EQ(run_end().exit_requested, 0) << c.typed;
    EXPECT_EQ(row(5), std::string(80, ' ')) << c.typed;  // prompt and answer erased
    EXPECT_EQ(local_get_col(), 1) << c.typed;
  }
}

TEST_F(Input, PromptPairColours) {
  // Needed for the check on restoring: without caller ANSI door_set_color falls back to grey 7,
  // and 0x0B would never be set.
  door.caller_ansi = 1;
  local_set_cursor(1, 1);
  door_set_color(11);
  door_prompt_pair("Q", "h");
  door_puts("t");
  EXPECT_EQ(pc::video_attr(0, 0), 0x0E);
  EXPECT_EQ(pc::video_attr(0, 1), 0x0A);
  EXPECT_EQ(pc::video_attr(0, 2), 0x0B);  // colour restored
}

std::string numbered_lines(int n) {
  std::string s;
  for (int i = 1; i <= n; ++i) s += "line " + std::to_string(i) + "\r\n";
  return s;
}

TEST_F(Input, FileDisplayStopsAtTheMorePrompt) {
  dir.put("LONG.TXT", numbered_lines(40));
  door.page_length = 23;
  answer("n\r");
  EXPECT_EQ(door_show_file((dir / "LONG.TXT").c_str()), 0);
  const std::string s = screen();
  EXPECT_NE(s.find("line 23 "), std::string::npos);
  EXPECT_EQ(s.find("line 24"), std::string::npos);
  EXPECT_EQ(s.find("More"), std::string::npos);  // the prompt was erased
  EXPECT_EQ(run_end().exit_requested, 0);
  EXPECT_EQ(input_line()[0], '\0');
  EXPECT_EQ(serial_io.abort_enabled, 0);
}

TEST_F(Input, FileDisplayContinuesAndGoesNonstop) {
  dir.put("LONG.TXT", numbered_lines(80));
  door.page_length = 23;
  answer("\rns\r");
  EXPECT_EQ(door_show_file((dir / "LONG.TXT").c_str()), 0);
  EXPECT_EQ(script.next, 4u);  // two prompts, then no more
  EXPECT_NE(screen().find("line 80 "), std::string::npos);
  EXPECT_EQ(run_end().exit_requested, 0);
}

TEST_F(Input, FileDisplayWithoutPaging) {
  dir.put("LONG.TXT", numbered_lines(60));
  door.page_length = 0;
  EXPECT_EQ(door_show_file((dir / "LONG.TXT").c_str()), 0);
  EXPECT_EQ(script.waits, 0);
  EXPECT_NE(screen().find("line 60 "), std::string::npos);
  // Type-ahead NS turns paging off as well.
  door.page_length = 23;
  std::strcpy(console_input.input_buffer, "NS");
  EXPECT_EQ(door_show_file((dir / "LONG.TXT").c_str()), 0);
  EXPECT_EQ(script.waits, 0);
}

TEST_F(Input, FileDisplayBytes) {
  // A line far longer than the line store, TABs, and a Ctrl-Z that hides the rest.
  std::string longline;
  for (int i = 0; i < 600; ++i) longline += static_cast<char>('A' + i % 26);
  dir.put("BYTES.TXT", "a\tb\t\tc\r\n" + longline + "\r\nend\x1Ahid\tden\x1A");
  door.page_length = 0;
  local_set_cursor(1, 1);
  EXPECT_EQ(door_show_file((dir / "BYTES.TXT").c_str()), 0);
  EXPECT_EQ(row(2).substr(0, 7), "a b  c ");
  std::string drawn;
  for (int r = 3; r <= 10; ++r) drawn += row(r);
  EXPECT_EQ(drawn.substr(0, 600), longline);
  EXPECT_EQ(row(11).substr(0, 4), "end ");
  EXPECT_EQ(screen().find("hid"), std::string::npos);
  EXPECT_EQ(screen().find("den"), std::string::npos);
}

TEST_F(Input, FileDisplayOfAMissingOrEmptyFile) {
  EXPECT_EQ(door_show_file((dir / "NONE.TXT").c_str()), 1);
  EXPECT_NE(screen().find("ERROR: Unable to open file!"), std::string::npos);
  dir.put("EMPTY.TXT", "");
  local_set_cursor(10, 5);
  EXPECT_EQ(door_show_file((dir / "EMPTY.TXT").c_str()), 0);
  // The display starts with a new line even when there is nothing to show, so the cursor goes from
  // row 10, column 5 to row 11, column 1.
  EXPECT_EQ(local_get_row(), 11);
  EXPECT_EQ(local_get_col(), 1);
}

TEST_F(Input, KeyPollRunsTheTimeCheck) {
  door.minutes_left = -1;
  EXPECT_EQ(door_inkey(), 0);
  EXPECT_EQ(run_end().exit_requested, 1);
  EXPECT_EQ(run_end().exit_reason, EXIT_TIME_EXPIRED);
}

// An ordinary key, an extended key and a hot key (F8, the sysop's return) each
// tell the poll's caller something different; no key tells nothing.
TEST_F(Input, LocalKeyPollTellsWhatItFound) {
  const struct {
    uint16_t key;  // 0: none queued
    local_key found;
    uint16_t ext_key;
    uint16_t read;  // what door_local_inkey hands on for the same key
  } cases[] = {
      {0, LOCAL_KEY_NONE, 0, 0},
      {'a', LOCAL_KEY_ASCII, 0, 'a'},
      {pc::KEY_UP, LOCAL_KEY_EXTENDED, 1, pc::KEY_UP & 0xFF00},
      {pc::KEY_F8, LOCAL_KEY_NONE, 0, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.key);
    serial_end.exit_requested = 0;
    if (c.key) {
      ASSERT_TRUE(pc::kbd_push(c.key));
    }
    EXPECT_EQ(local_key_poll(), c.found);
    EXPECT_EQ(console_input.local_ext_key, c.ext_key);
    if (c.key) {
      ASSERT_TRUE(pc::kbd_push(c.key));
    }
    serial_end.exit_requested = 0;
    EXPECT_EQ(door_local_inkey(), c.read);
  }
  EXPECT_EQ(run_end().exit_reason, EXIT_SYSOP_RETURN);
}

}  // namespace
