// What the caller receives from the console's output and input operations: the
// colour table's sequences unchanged, cursor moves, clears, and the line editor's
// echo, over a UART on a scripted wire.
#include <gtest/gtest.h>

#include <string>

#include "door/console/console.h"
#include "door/serial/serial.h"
#include "door/startup/door.h"
#include "door/startup/door_time.h"
#include "pc/keyboard.h"
#include "pc/video.h"
#include "serial_fixture.h"

using door_test::SerialDoor;

namespace {

// Each test starts with port 1 open and 100 minutes on the clock, so the time check has no reason
// to end the door while keys are polled.
class CallerOutput : public SerialDoor {
 protected:
  void SetUp() override {
    SerialDoor::SetUp();
    door.minutes_left = 100;
    record_start();
    attach();
    serial_open(1);
    ASSERT_EQ(serial_port.port_active, 1);
  }
  std::string sent() {
    // Pump first, so that bytes still queued reach the wire. The output is taken away, so each
    // check sees just what was sent since the last one.
    pump();
    return line.take_output();
  }
};

TEST_F(CallerOutput, ColourTableReachesTheCallerUnchanged) {
  door.caller_ansi = 1;
  for (int i = 0; i <= 16; ++i) {
    door_set_color(static_cast<int16_t>(i));
    EXPECT_EQ(sent(), color_table[i]) << i;
  }
  door_set_color(14);
  door_puts("Hi");
  EXPECT_EQ(sent(), "\x1b[1;33mHi");
  door.caller_ansi = 0;
  door_set_color(14);
  EXPECT_EQ(sent(), "");
}

TEST_F(CallerOutput, CursorAndClears) {
  door.ansi_enabled = 1;
  door_goto(25, 80);
  // Rows 0 and 26 lie outside 1..25 and send nothing, so the two valid moves stand next to each
  // other in the expected text.
  door_goto(0, 5);
  door_goto(26, 1);
  door_goto(5, 12);
  EXPECT_EQ(sent(), "\x1b[25;80H\x1b[5;12H");
  door_clear_eol();
  door_clear_screen();
  EXPECT_EQ(sent(), "\x1b[K\x1b[2J");
  door.ansi_enabled = 0;
  door_clear_screen();
  door_clear_eol();
  door_goto(1, 1);
  // Without ANSI a clear becomes a form feed, while the clear to end of line and the cursor move
  // send nothing.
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
  // The caller's byte arrives first but is read second, and it must not be lost.
  line.feed("r");
  pump();
  pc::kbd_push('l');
  EXPECT_EQ(door_inkey(), 'l');
  EXPECT_EQ(console_input.key_source, KEY_SOURCE_LOCAL);
  EXPECT_EQ(door_inkey(), 'r');
  EXPECT_EQ(console_input.key_source, KEY_SOURCE_REMOTE);
}

}  // namespace
