// A door run on a fresh machine for the serial layer's tests: a UART (or the
// FOSSIL driver) on a scripted wire, a DOS stand-in for the vector and file calls,
// and a count of the door's keyboard polls; the local screen is read back.
#pragma once
#include <gtest/gtest.h>

#include <string>

#include "door/serial/serial.h"
#include "door/door.h"
#include "pc/uart.h"
#include "support/fake_wire.h"
#include "support/machine_fixture.h"

namespace door_test {

// What the console stand-ins saw.
struct console_log {
  int inkey_calls = 0;
  std::string pcboard_written;
  bool pcboard_closed = false;
};
extern console_log console;

// True when a row of the local screen holds text.
bool screen_shows(const char* text);

class SerialDoor : public testing_pc::MachineTest {
 protected:
  testing_pc::fake_wire line;
  void SetUp() override;
  void TearDown() override;
  void attach(pc::uart_chip chip = pc::uart_chip::ns16550a, int com = 1, uint16_t base = 0x3F8, int irq = 4);
  // Lets the wire, the UART and its IRQ run until the bytes have moved.
  void pump(int rounds = 400);
  uint8_t mcr();
  // A stop request (the sysop's F8, say) raised by the machine once ms have passed.
  void stop_at_ms(uint64_t ms);
};

}  // namespace door_test
