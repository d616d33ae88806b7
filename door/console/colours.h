// The door's 16 colours, by their index in the colour tables (output.cpp):
// door_set_color takes these. 0 is the terminal's own colours, 16 black on grey.
#pragma once
#include <cstdint>

enum door_colour : int16_t {
  COLOR_DEFAULT = 0,
  COLOR_BLUE = 1,
  COLOR_GREEN = 2,
  COLOR_CYAN = 3,
  COLOR_RED = 4,
  COLOR_MAGENTA = 5,
  COLOR_BROWN = 6,
  COLOR_GREY = 7,
  COLOR_DARK_GREY = 8,
  COLOR_LIGHT_BLUE = 9,
  COLOR_LIGHT_GREEN = 10,
  COLOR_LIGHT_CYAN = 11,
  COLOR_LIGHT_RED = 12,
  COLOR_LIGHT_MAGENTA = 13,
  COLOR_YELLOW = 14,
  COLOR_WHITE = 15,
  COLOR_INVERSE = 16,
  COLOR_COUNT = 17,
};
