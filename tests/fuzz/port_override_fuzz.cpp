// Fuzz target: the port override of the config's second path ("PORT:AAAA:X",
// "PORT:F:n"), door/startup/port_override.cpp. The machine is booted once so the
// FOSSIL probe has an int 14h to ask. Checks: the result is 0, 7 or 8; an applied
// override names IRQ 2..7 with its own vector and mask bit; a refused one falls
// back to local mode.
#include <cstring>
#include <string>

#include "door/serial/serial.h"
#include "door/door.h"
#include "door/startup/port_override.h"
#include "tests/door/door_state_access.h"
#include "fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz::boot_once();
  const std::string text(reinterpret_cast<const char*>(data), size);
  door_record_reset();
  serial_state_reset();

  const int rc = port_override(text.c_str());
  FUZZ_CHECK(rc == START_OK || rc == START_PORT_SYNTAX || rc == START_NO_FOSSIL);
  if (serial_port.port_override_given) {
    FUZZ_CHECK(rc == START_OK);
    FUZZ_CHECK(serial_port.uart_irq >= 2 && serial_port.uart_irq <= 7);
    FUZZ_CHECK(serial_port.uart_vector == serial_port.uart_irq + 8 && serial_port.uart_irq_mask == 1u << serial_port.uart_irq);
  }
  if (rc != START_OK) FUZZ_CHECK(door.local_mode == 1 && !serial_port.port_override_given);
  FUZZ_CHECK(port_override(nullptr) == START_OK);
  return 0;
}
