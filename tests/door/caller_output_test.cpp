// What the caller receives from the console's output and input operations: the
// colour table's sequences unchanged, cursor moves, clears, and the line editor's
// echo, over a UART on a scripted wire.
#include <gtest/gtest.h>

#include <string>

#include "door/startup/run_open.h"
#include "door/console/console.h"
#include "door/serial/serial.h"
#include "door/door.h"
#include "door/startup/door_time.h"
#include "pc/clock.h"
#include "pc/keyboard.h"
#include "pc/video.h"
#include "serial_fixture.h"

using door_test::SerialDoor;

namespace {

class CallerOutput : public SerialDoor {
 protected:
  void SetUp() override {
    SerialDoor::SetUp();
    door.minutes_left = 100;
    record_start();
    attach();
    run_open(1);
    ASSERT_EQ(port_active(), 1);
  }
  std::string sent() {
    pump();
    return line.take_output();
  }
};

// The caller's colours sit on a black background (a white-background terminal
// still shows white text); the local console's sequences stay as they were.
TEST_F(CallerOutput, ColourTableReachesTheCallerOnBlack) {
  door.caller_ansi = 1;
  const struct {
    int index;
    const char* caller;
  } cases[] = {
      {0, "\x1b[0;40m"},    {1, "\x1b[34;40m"},    {2, "\x1b[0;32;40m"},   {7, "\x1b[0;37;40m"},
      {8, "\x1b[1;30;40m"}, {14, "\x1b[1;33;40m"}, {15, "\x1b[1;37;40m"}, {16, "\x1b[0;30;47m"},
  };
  for (const auto& c : cases) {
    door_set_color(static_cast<int16_t>(c.index));
    EXPECT_EQ(sent(), c.caller) << c.index;
    EXPECT_EQ(local_get_attr(), c.index);
  }
  for (int i = 0; i <= 16; ++i) {
    door_set_color(static_cast<int16_t>(i));
    const std::string s = sent();
    EXPECT_EQ(s.find(";40m") != std::string::npos || i == 16, true) << i;
  }
  door_set_color(14);
  door_puts("Hi");
  EXPECT_EQ(sent(), "\x1b[1;33;40mHi");
  EXPECT_EQ(pc::video_attr(0, 1), 0x0E) << "the local screen keeps its own colours";
  door.caller_ansi = 0;
  door_set_color(14);
  EXPECT_EQ(sent(), "");
}

TEST_F(CallerOutput, CursorAndClears) {
  door.ansi_enabled = 1;
  door_goto(25, 80);
  door_goto(0, 5);
  door_goto(26, 1);
  door_goto(5, 12);
  EXPECT_EQ(sent(), "\x1b[25;80H\x1b[5;12H");
  door_clear_eol();
  door_clear_screen();
  door_clear_screen();
  // Only the first clear sets the black background first.
  EXPECT_EQ(sent(), "\x1b[K\x1b[0;40m\x1b[2J\x1b[2J");
  door.ansi_enabled = 0;
  door_clear_screen();
  door_clear_eol();
  door_goto(1, 1);
  EXPECT_EQ(sent(), "\x0c");
  door_newline();
  door_backspace(2);
  EXPECT_EQ(sent(), "\r\n\b \b\b \b");
}

TEST_F(CallerOutput, DisplayOffStillSendsToTheCaller) {
  door.display_on = 0;
  door_puts("hidden locally");
  EXPECT_EQ(sent(), "hidden locally");
  EXPECT_EQ(pc::video_row_text(0), std::string(80, ' '));
}

TEST_F(CallerOutput, LineEditorEchoesToTheCaller) {
  char buf[8];
  for (uint16_t k : {uint16_t('a'), uint16_t('b'), pc::KEY_BACKSPACE, uint16_t('c'), uint16_t('d'),
                     uint16_t('e'), pc::KEY_ENTER})
    pc::kbd_push(k);
  // With a limit of 3, "ab", the backspace and "cd" fill the buffer with "acd"; the "e" is refused
  // and answered with a bell.
  door_get_string(buf, 3);
  EXPECT_STREQ(buf, "acd");
  EXPECT_EQ(sent(), "ab\b \bcd\a");
}

TEST_F(CallerOutput, LocalKeyWinsOverAWaitingCallerByte) {
  line.feed("r");
  pump();
  pc::kbd_push('l');
  EXPECT_EQ(door_inkey(), 'l');
  EXPECT_EQ(last_key_source(), KEY_SOURCE_LOCAL);
  EXPECT_EQ(door_inkey(), 'r');
  EXPECT_EQ(last_key_source(), KEY_SOURCE_REMOTE);
}

// The caller's cursor and function keys are no text: a CSI or SS3 sequence is
// dropped whole by the key reading; a lone ESC is the ESC key once nothing has
// followed it for 50 ms; a sequence that breaks leaves its breaking byte as text.
TEST_F(CallerOutput, CursorAndFunctionKeysAreNoText) {
  const struct {
    const char* name;
    std::string bytes;
    std::string keys;  // what the door reads, once 50 ms have passed after the bytes
  } cases[] = {
      {"arrows", "TELNE\x1b[D\x1b[AY", "TELNEY"},
      {"F1 and F4 (SS3)", "a\x1bOPb\x1bOSc", "abc"},
      {"F5, PgUp, parameters and intermediates", "\x1b[15~\x1b[5~\x1b[1;5H\x1b[?25h\x1b[ q!", "!"},
      {"a cursor report", "\x1b[12;34Rok", "ok"},
      {"Alt-x: a lone ESC, then its letter", "\x1bx", "\x1bx"},
      {"ESC ESC [A", "\x1b\x1b[A.", "\x1b."},
      {"a lone ESC at the end", "hi\x1b", "hi\x1b"},
      {"broken by a control byte", "\x1b[12\r", "\r"},
      {"no more than 16 bytes are dropped", "\x1b[1111111111111111x", "11x"},
      {"16 bytes is", "\x1b[1111111111111xy", "y"},
      {"a NUL pair keeps its scan code", std::string("\0\x1b", 2) + "z", "\rz"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    line.feed(c.bytes);
    pump();
    std::string got;
    for (int i = 0; i < 64; ++i) {
      const int k = serial_get_key();
      if (k) {
        got += static_cast<char>(k);
        EXPECT_EQ(last_key_source(), KEY_SOURCE_REMOTE);
      }
      if (i == 32) pc::clock_advance_ms(50);
    }
    EXPECT_EQ(got, c.keys);
  }
}

TEST_F(CallerOutput, AnEscapeIsHeldOnlyUntilItsSequenceCanStart) {
  line.feed("\x1b");
  pump();
  EXPECT_EQ(serial_get_key(), 0);
  pc::clock_advance_ms(49);
  EXPECT_EQ(serial_get_key(), 0) << "a [ may still come";
  line.feed("[B");  // split from its ESC, still in time: the down arrow
  pump();
  EXPECT_EQ(serial_get_key(), 0);
  pc::clock_advance_ms(60);
  EXPECT_EQ(serial_get_key(), 0);
  line.feed("\x1b");
  pump();
  EXPECT_EQ(serial_get_key(), 0);
  pc::clock_advance_ms(50);
  EXPECT_EQ(serial_get_key(), 0x1B);
}

}  // namespace
