// The values the serial layer's calls return, for its callers: none of its state.
#pragma once
#include <cstdint>

// What modem_status finds on the line: output may go, must hold (CTS low), or the
// carrier is gone (DCD low while watched, or CTS and DCD both low).
enum class modem_line : uint8_t { send = 0, hold = 1, carrier_gone = 3 };
constexpr modem_line MODEM_SEND = modem_line::send;
constexpr modem_line MODEM_HOLD = modem_line::hold;
constexpr modem_line MODEM_CARRIER_GONE = modem_line::carrier_gone;

// fossil_probe: a driver answered on the port (its mode is on), or none did.
enum fossil_probe_result : int { FOSSIL_FOUND = 0, FOSSIL_ABSENT = 1 };
