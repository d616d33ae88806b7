// A FOSSIL driver on int 14h over the same wires as the UARTs, present only when
// configured. Functions 00h-06h, 08h-0Ch, 10h and 1Bh-1Dh as a door uses them;
// 04h and 1C00h answer AX = 1954h.
#pragma once
#include <cstdint>

#include "pc/wire.h"

namespace pc {

// The driver's interrupt, its function numbers (AH) and what 04h and 1Ch answer.
constexpr uint8_t FOSSIL_INT = 0x14;
constexpr uint8_t FOSSIL_SET_BAUD_RATE = 0x00;
constexpr uint8_t FOSSIL_TRANSMIT = 0x01;  // waits for room
constexpr uint8_t FOSSIL_RECEIVE = 0x02;   // waits for a byte
constexpr uint8_t FOSSIL_STATUS = 0x03;    // AH line status, AL modem status (the UART's MSR bits)
constexpr uint8_t FOSSIL_INITIALISE = 0x04;
constexpr uint8_t FOSSIL_DEINITIALISE = 0x05;
constexpr uint8_t FOSSIL_DTR = 0x06;            // AL 1 raises, 0 lowers
constexpr uint8_t FOSSIL_FLUSH_OUTPUT = 0x08;   // waits until sent
constexpr uint8_t FOSSIL_PURGE_OUTPUT = 0x09;
constexpr uint8_t FOSSIL_PURGE_INPUT = 0x0A;
constexpr uint8_t FOSSIL_TRANSMIT_NO_WAIT = 0x0B;
constexpr uint8_t FOSSIL_PEEK = 0x0C;           // AX FFFFh when nothing waits
constexpr uint8_t FOSSIL_BREAK_WATCH = 0x10;    // AL bit 0 watches Ctrl-C/Ctrl-K, bit 1 stops the transmitter
constexpr uint8_t FOSSIL_DRIVER_INFO = 0x1B;
constexpr uint8_t FOSSIL_INITIALISE_EXT = 0x1C;
constexpr uint8_t FOSSIL_DEINITIALISE_EXT = 0x1D;
constexpr uint16_t FOSSIL_SIGNATURE = 0x1954;

// Installs the driver; port p (DX, 0-based) uses wires[p] (absent wires report no carrier).
void fossil_install(const wire* wires, int count);
void fossil_uninstall();

}  // namespace pc
