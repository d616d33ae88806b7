// Port override parser, called by door_open for a remote caller only, after the
// drop file and before the port is opened. It sets the port selection of the
// serial driver (base, IRQ, vector, mask, override flag) or probes the FOSSIL
// driver. IRQs outside 2..7 and FOSSIL ports that are not a digit 1..9 are refused
// as syntax errors: they would hook the timer, the keyboard or an undefined vector.
#include "door/startup/port_override.h"

#include <cstring>

#include "door/startup/door.h"
#include "door/startup/from_serial.h"

namespace {

constexpr int WORK_CHARS = 15;
constexpr int COLON_SPAN = 12;

// Decimal as the drop-file number form: leading blanks and a sign, then digits.
int small_decimal(const char* s, int n) {
  int i = 0;
  while (i < n && s[i] == ' ') ++i;
  bool neg = false;
  if (i < n && (s[i] == '-' || s[i] == '+')) neg = s[i++] == '-';
  int v = 0;
  while (i < n && s[i] >= '0' && s[i] <= '9') v = v * 10 + (s[i++] - '0');
  return neg ? -v : v;
}

int syntax_error() {
  door.local_mode = 1;
  return START_PORT_SYNTAX;
}

}  // namespace

int port_override(const char* second_path) {
  char work[WORK_CHARS + 1] = {};
  std::strncpy(work, second_path ? second_path : "", WORK_CHARS);
  for (char& c : work) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  if (!std::strstr(work, "PORT")) return START_OK;

  int colons = 0;
  int second_colon = -1;
  for (int i = 0; i < COLON_SPAN && work[i]; ++i) {
    if (work[i] == ':') {
      work[i] = '\0';
      if (++colons == 2) second_colon = i;
    }
  }
  if (colons != 2) return syntax_error();

  char first[5] = {};
  for (int i = 0; i < 4 && work[5 + i]; ++i) first[i] = work[5 + i];
  const char* second = work + second_colon + 1;

  if (first[0] == 'F') {
    if (second[0] < '1' || second[0] > '9') return syntax_error();
    door.com_port = static_cast<int16_t>(second[0] - '1');
    if (fossil_probe(door.com_port) == FOSSIL_FOUND) return START_OK;
    door.local_mode = 1;
    return START_NO_FOSSIL;
  }

  unsigned base = 0;
  for (const char* p = first; *p; ++p) {
    const int digit = (*p <= '9') ? *p - '0' : *p - 55;
    base = (base << 4) + static_cast<unsigned>(digit);
  }
  const int irq = small_decimal(second, 2);
  if (irq < 2 || irq > 7) return syntax_error();
  serial_port.uart_base = static_cast<uint16_t>(base);
  serial_port.uart_irq = static_cast<uint16_t>(irq);
  serial_port.uart_vector = static_cast<uint8_t>(irq + 8);
  serial_port.uart_irq_mask = static_cast<uint8_t>(1u << irq);
  serial_port.port_override_given = 1;
  door.local_mode = 0;
  return START_OK;
}
