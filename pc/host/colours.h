// The eight text colours in the PC's order (blue 1, green 2, cyan 3, red 4 ...) and
// in ANSI's (red 1, green 2, yellow 3, blue 4 ...). The two orders differ by a swap
// of the red and blue bits, so one table turns either into the other. Used by the
// console ANSI driver (pc/ansi.cpp) and the renderer (pc/host/render.cpp).
#pragma once
#include <cstdint>

namespace pc::host {

constexpr uint8_t COLOUR_ORDER_SWAP[8] = {0, 4, 2, 6, 1, 5, 3, 7};

constexpr uint8_t ansi_colour_of_pc(int pc_colour) { return COLOUR_ORDER_SWAP[pc_colour & 7]; }
constexpr uint8_t pc_colour_of_ansi(int ansi_colour) { return COLOUR_ORDER_SWAP[ansi_colour & 7]; }

}  // namespace pc::host
