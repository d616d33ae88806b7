// The opening of a run: the vectors it takes, the handlers its own pass on to,
// and the close giving every one of them back, whatever became of the port.
#include <gtest/gtest.h>

#include "door/console/console.h"
#include "door/serial/serial.h"
#include "door/startup/run_open.h"
#include "pc/clock.h"
#include "pc/cpu.h"
#include "pc/dos.h"
#include "pc/video.h"
#include "pc/wire.h"
#include "serial_fixture.h"

using namespace pc;
using door_test::SerialDoor;

namespace {

// What the machine had on 08h and 10h before the run, with a count of the calls
// that reach it: the run's handlers must pass them on.
struct found_handler {
  handler own = nullptr;
  int calls = 0;
};
found_handler tick_found, video_found;
void tick_before(regs& r) {
  ++tick_found.calls;
  if (tick_found.own) tick_found.own(r);
}
void video_before(regs& r) {
  ++video_found.calls;
  if (video_found.own) video_found.own(r);
}

struct open_case {
  const char* name;
  int port;
  bool uart;      // a UART at COM1
  uint8_t lines;  // the caller's modem lines
  bool local;
  bool active;  // the port is the run's
};

void PrintTo(const open_case& c, std::ostream* os) { *os << c.name; }

class RunOpen : public SerialDoor, public ::testing::WithParamInterface<open_case> {};

TEST_P(RunOpen, TakesTheVectorsPassesOnAndGivesEveryOneBack) {
  const open_case& c = GetParam();
  if (c.uart) attach();
  line.lines = c.lines;
  door.local_mode = c.local;
  tick_found = {getvect(TIMER_INT), 0};
  video_found = {getvect(VIDEO_INT), 0};
  setvect(TIMER_INT, tick_before);
  setvect(VIDEO_INT, video_before);
  const uint8_t vectors[] = {TIMER_INT, 0x0C, VIDEO_INT, DOS_INT, DOS_BREAK_INT};
  handler before[std::size(vectors)];
  for (size_t i = 0; i < std::size(vectors); ++i) before[i] = getvect(vectors[i]);

  run_open(c.port);
  EXPECT_EQ(port_active(), c.active);
  EXPECT_EQ(getvect(TIMER_INT), timer_tick_isr);
  EXPECT_EQ(getvect(0x0C), c.active ? uart_isr : before[1]);
  EXPECT_EQ(getvect(VIDEO_INT), screen_guard_video);
  EXPECT_EQ(getvect(DOS_INT), screen_guard_dos);
  EXPECT_EQ(getvect(DOS_BREAK_INT), break_handler);
  // Each handler learnt the one it replaced before it went in: the tick and the
  // guard pass calls on, and DOS still answers through the guard.
  clock_advance_ticks(1);
  EXPECT_EQ(tick_found.calls, 1);
  regs r{};
  r.ah = VIDEO_READ_CURSOR;
  int86(VIDEO_INT, r);
  EXPECT_GE(video_found.calls, 1);
  EXPECT_EQ(dos_get_vector(DOS_BREAK_INT), break_handler);

  door_close();
  for (size_t i = 0; i < std::size(vectors); ++i)
    EXPECT_EQ(getvect(vectors[i]), before[i]) << "vector " << std::hex << int{vectors[i]};
  // The door's tick is gone: a tick reaches the machine's handler directly.
  const int ticks = tick_found.calls;
  clock_advance_ticks(1);
  EXPECT_EQ(tick_found.calls, ticks + 1);
}

constexpr uint8_t CARRIER = WIRE_DCD | WIRE_DSR | WIRE_CTS;
INSTANTIATE_TEST_SUITE_P(
    Ports, RunOpen,
    ::testing::Values(open_case{"Local", 0, false, CARRIER, true, false},
                      open_case{"Com1WithCarrier", 1, true, CARRIER, false, true},
                      open_case{"Com1WithoutCarrier", 1, true, WIRE_DSR | WIRE_CTS, false, false},
                      open_case{"NoUartAtCom1", 1, false, CARRIER, false, false},
                      open_case{"NoSuchPort", 5, false, CARRIER, false, false}),
    [](const ::testing::TestParamInfo<open_case>& info) { return std::string(info.param.name); });

}  // namespace
