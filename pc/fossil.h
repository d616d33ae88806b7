// A FOSSIL driver on int 14h over the same wires as the UARTs, present only when
// configured. Functions 00h-06h, 08h-0Ch, 10h and 1Bh-1Dh as a door uses them;
// 04h and 1C00h answer AX = 1954h.
#pragma once
#include "pc/wire.h"

namespace pc {

// Installs the driver; port p (DX, 0-based) uses wires[p] (absent wires report no carrier).
void fossil_install(const wire* wires, int count);
void fossil_uninstall();

}  // namespace pc
