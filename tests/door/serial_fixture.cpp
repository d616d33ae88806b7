// The fixture of the serial tests, and weak stand-ins for the console and time
// functions the serial layer calls (the real ones win when they are linked).
#include "serial_fixture.h"

#include <cstring>

#include "door/console/console.h"
#include "door/startup/door_time.h"
#include "pc/clock.h"
#include "pc/cpu.h"
#include "pc/idle.h"
#include "pc/machine.h"
#include "pc/ports.h"

namespace door_test {

console_log console;

namespace {

pc::handler dos_before;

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
  door_record_reset();
  serial_state_reset();
  door.com_port = 1;
  door.text_drop_file = 1;
  door.display_on = 1;
  key_source = 0;
  status_refresh_due = 0;
  alarm_mute = 0;
}

void SerialDoor::TearDown() {
  if (vectors_hooked) serial_close();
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
  if (pc::clock_now_ns() >= stop_deadline_ns) exit_requested = 1;
  return false;  // time moves on as usual
}
}  // namespace

void SerialDoor::stop_at_ms(uint64_t ms) {
  stop_deadline_ns = pc::clock_now_ns() + ms * 1000000ull;
  pc::idle_set_test_hook(stop_when_due, nullptr);
}

uint8_t SerialDoor::mcr() { return pc::inportb(static_cast<uint16_t>(uart_base + pc::UART_MCR)); }

}  // namespace door_test

using door_test::console;

// ---- stand-ins (weak) ----
__attribute__((weak)) uint16_t key_source;
__attribute__((weak)) uint16_t status_refresh_due;
__attribute__((weak)) uint16_t alarm_mute;

__attribute__((weak)) uint16_t door_inkey() {
  ++console.inkey_calls;
  return 0;
}
__attribute__((weak)) void local_puts(const char* text) { console.local += text; }
__attribute__((weak)) void door_putc(uint8_t c) {
  console.local += static_cast<char>(c);
  serial_put_byte(c);
}
__attribute__((weak)) void door_newline() {
  console.local += "\r\n";
  if (!carrier_lost) serial_put_string("\r\n");
}
__attribute__((weak)) void door_set_color(int16_t index) {
  if (index == 13 && !carrier_lost) serial_put_string("\x1b[1;35m");
}
__attribute__((weak)) void door_sleep_seconds(int n) { pc::delay(static_cast<unsigned>(n) * 1000u); }
__attribute__((weak)) void pcboard_put_word(int16_t value, int offset) {
  if (!door.pcboard_image || offset + 1 >= door.pcboard_image_length) return;
  door.pcboard_image[offset] = static_cast<uint8_t>(value & 0xFF);
  door.pcboard_image[offset + 1] = static_cast<uint8_t>((value >> 8) & 0xFF);
}
