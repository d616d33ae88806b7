// BIOS key words: scan code << 8 | ASCII, extended keys (F-keys, Alt combinations,
// cursor keys) with ASCII 0. The keyboard (pc/keyboard.h), the door's hot keys and
// the terminal's key decoder (pc/host/keys.cpp) all speak these words, so they live
// here, where the host layer may include them.
#pragma once
#include <cstdint>

namespace pc {

constexpr uint8_t key_scan(uint16_t key_word) { return static_cast<uint8_t>(key_word >> 8); }

constexpr uint16_t KEY_ENTER = 0x1C0D;
constexpr uint16_t KEY_ESC = 0x011B;
constexpr uint16_t KEY_BACKSPACE = 0x0E08;
constexpr uint16_t KEY_TAB = 0x0F09;
constexpr uint16_t KEY_SPACE = 0x3920;
constexpr uint16_t KEY_SHIFT_TAB = 0x0F00;
constexpr uint16_t KEY_CTRL_2 = 0x0300;  // also Ctrl-@
constexpr uint16_t KEY_CTRL_BACKSLASH = 0x2B1C;
constexpr uint16_t KEY_CTRL_RIGHT_BRACKET = 0x1B1D;
constexpr uint16_t KEY_CTRL_CARET = 0x071E;
constexpr uint16_t KEY_CTRL_UNDERSCORE = 0x0C1F;

// F1..F10 are 3B00h..4400h, one scan code apart; each modifier has its own run.
constexpr uint16_t KEY_F1 = 0x3B00;
constexpr uint16_t KEY_F3 = 0x3D00;
constexpr uint16_t KEY_F4 = 0x3E00;
constexpr uint16_t KEY_F5 = 0x3F00;
constexpr uint16_t KEY_F7 = 0x4100;
constexpr uint16_t KEY_F8 = 0x4200;
constexpr uint16_t KEY_F9 = 0x4300;
constexpr uint16_t KEY_F10 = 0x4400;
constexpr uint16_t KEY_SHIFT_F1 = 0x5400;  // Shift-F1..F10 54h..5Dh
constexpr uint16_t KEY_CTRL_F1 = 0x5E00;   // Ctrl-F1..F10 5Eh..67h
constexpr uint16_t KEY_ALT_F1 = 0x6800;    // Alt-F1..F10 68h..71h
constexpr uint16_t KEY_F11 = 0x8500;       // F11, F12 85h, 86h
constexpr uint16_t KEY_F12 = 0x8600;
constexpr uint16_t KEY_SHIFT_F11 = 0x8700;  // each modifier's F11, F12 in turn
constexpr uint16_t KEY_CTRL_F11 = 0x8900;
constexpr uint16_t KEY_ALT_F11 = 0x8B00;

// Cursor and editing keys, plain (Shift gives the same) and with Ctrl and Alt.
constexpr uint16_t KEY_HOME = 0x4700;
constexpr uint16_t KEY_UP = 0x4800;
constexpr uint16_t KEY_PGUP = 0x4900;
constexpr uint16_t KEY_LEFT = 0x4B00;
constexpr uint16_t KEY_RIGHT = 0x4D00;
constexpr uint16_t KEY_END = 0x4F00;
constexpr uint16_t KEY_DOWN = 0x5000;
constexpr uint16_t KEY_PGDN = 0x5100;
constexpr uint16_t KEY_INS = 0x5200;
constexpr uint16_t KEY_DEL = 0x5300;
constexpr uint16_t KEY_CTRL_HOME = 0x7700;
constexpr uint16_t KEY_CTRL_UP = 0x8D00;
constexpr uint16_t KEY_CTRL_PGUP = 0x8400;
constexpr uint16_t KEY_CTRL_LEFT = 0x7300;
constexpr uint16_t KEY_CTRL_RIGHT = 0x7400;
constexpr uint16_t KEY_CTRL_END = 0x7500;
constexpr uint16_t KEY_CTRL_DOWN = 0x9100;
constexpr uint16_t KEY_CTRL_PGDN = 0x7600;
constexpr uint16_t KEY_CTRL_INS = 0x9200;
constexpr uint16_t KEY_CTRL_DEL = 0x9300;
constexpr uint16_t KEY_ALT_HOME = 0x9700;
constexpr uint16_t KEY_ALT_UP = 0x9800;
constexpr uint16_t KEY_ALT_PGUP = 0x9900;
constexpr uint16_t KEY_ALT_LEFT = 0x9B00;
constexpr uint16_t KEY_ALT_RIGHT = 0x9D00;
constexpr uint16_t KEY_ALT_END = 0x9F00;
constexpr uint16_t KEY_ALT_DOWN = 0xA000;
constexpr uint16_t KEY_ALT_PGDN = 0xA100;
constexpr uint16_t KEY_ALT_INS = 0xA200;
constexpr uint16_t KEY_ALT_DEL = 0xA300;

// Alt with a typed key: letters take their own scan code with ASCII 0; these
// have codes of their own.
constexpr uint16_t KEY_ALT_ENTER = 0x1C00;
constexpr uint16_t KEY_ALT_BACKSPACE = 0x0E00;
constexpr uint16_t KEY_ALT_TAB = 0xA500;
constexpr uint16_t KEY_ALT_1 = 0x7800;  // Alt-1..Alt-9 78h..80h
constexpr uint16_t KEY_ALT_0 = 0x8100;
constexpr uint16_t KEY_ALT_MINUS = 0x8200;
constexpr uint16_t KEY_ALT_EQUALS = 0x8300;
constexpr uint16_t KEY_ALT_H = 0x2300;
constexpr uint16_t KEY_ALT_N = 0x3100;
constexpr uint16_t KEY_ALT_X = 0x2D00;

}  // namespace pc
