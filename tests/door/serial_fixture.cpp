// The fixture of the serial tests: a scripted wire, a DOS stand-in for the file
// calls of the PCBOARD.SYS write-back, and a count of the keyboard polls.
#include "serial_fixture.h"

#include <cstring>

#include "door/console/console.h"
#include "door/startup/door_time.h"
#include "tests/door/door_state_access.h"
#include "pc/clock.h"
#include "pc/cpu.h"
#include "pc/idle.h"
#include "pc/machine.h"
#include "pc/ports.h"
#include "pc/video.h"

namespace door_test {

console_log console;

namespace {

pc::handler dos_before;
pc::handler kbd_before;

// Counts the door's keyboard polls (door_inkey asks int 16h, 01h, each time).
void counting_kbd(pc::regs& r) {
  if (r.ah == 0x01) ++console.inkey_calls;
  if (kbd_before) kbd_before(r);
}

// The vector and file calls the serial layer makes; the rest goes on.
void test_dos(pc::regs& r) {
  switch (r.ah) {
    case 0x35:
      r.vec = pc::getvect(r.al);
      return;
    case 0x25:
      pc::setvect(r.al, r.vec);
      return;
    case 0x40:
      console.pcboard_written.append(static_cast<const char*>(r.ptr), r.cx);
      r.ax = r.cx;
      r.flags &= static_cast<uint16_t>(~pc::FLAG_CF);
      return;
    case 0x3E:
      console.pcboard_closed = true;
      r.flags &= static_cast<uint16_t>(~pc::FLAG_CF);
      return;
    default:
      if (dos_before) dos_before(r);
  }
}

}  // namespace

void SerialDoor::SetUp() {
  MachineTest::SetUp();
  console = console_log{};
  dos_before = pc::getvect(0x21);
  pc::setvect(0x21, test_dos);
  kbd_before = pc::getvect(0x16);
  pc::setvect(0x16, counting_kbd);
  door_record_reset();
  serial_state_reset();
  door.com_port = 1;
  door.text_drop_file = 1;
  door.display_on = 1;
  // The time check inside every key poll must not end a test, whatever the time of day.
  door.minutes_left = 600;
  record_start();
  console_state_reset();
}

void SerialDoor::TearDown() {
  if (serial_port.vectors_hooked) serial_close();
  pc::uart_detach_all();
  MachineTest::TearDown();
}

void SerialDoor::attach(pc::uart_chip chip, int com, uint16_t base, int irq) {
  pc::uart_attach(com, base, irq, chip, line.as_wire());
}

void SerialDoor::pump(int rounds) {
  for (int i = 0; i < rounds; ++i) {
    pc::idle_service();
    pc::machine_boundary();
  }
}

namespace {
uint64_t stop_deadline_ns;
bool stop_when_due(void*) {
  if (pc::clock_now_ns() >= stop_deadline_ns) request_exit(exit_cause::stop);
  return false;  // time moves on as usual
}
}  // namespace

void SerialDoor::stop_at_ms(uint64_t ms) {
  stop_deadline_ns = pc::clock_now_ns() + ms * 1000000ull;
  pc::idle_set_test_hook(stop_when_due, nullptr);
}

uint8_t SerialDoor::mcr() { return pc::inportb(static_cast<uint16_t>(serial_port.uart_base + pc::UART_MCR)); }

}  // namespace door_test

namespace door_test {

bool screen_shows(const char* text) {
  for (int row = 0; row < pc::VIDEO_ROWS; ++row) {
    if (pc::video_row_text(row).find(text) != std::string::npos) return true;
  }
  return false;
}

}  // namespace door_test
