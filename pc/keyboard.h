// BIOS keyboard (int 16h) over a queue of 16-bit key words: scan code << 8 | ASCII,
// extended keys (F-keys, Alt combinations, cursor keys) with ASCII 0.
// 00h waits for a key (in the idle wait, interrupts allowed), 01h reports one
// without taking it (ZF set = none, a poll of the idle rule), 02h shift flags (0).
// 10h and 11h act as 00h and 01h.
#pragma once
#include <cstdint>

#include "pc/regs.h"

namespace pc {

constexpr int KBD_QUEUE_SIZE = 64;

void kbd_reset();
bool kbd_push(uint16_t key_word);   // false when the queue is full
bool kbd_has_key();
int kbd_room();                     // free places in the queue
uint16_t kbd_peek();                // 0 when empty
uint16_t kbd_take();                // 0 when empty; taking a key is work
void bios_kbd_isr(regs& r);

// Key words the door and the decoder agree on.
constexpr uint16_t KEY_ENTER = 0x1C0D;
constexpr uint16_t KEY_ESC = 0x011B;
constexpr uint16_t KEY_BACKSPACE = 0x0E08;
constexpr uint16_t KEY_TAB = 0x0F09;
constexpr uint16_t KEY_F1 = 0x3B00;   // F1..F10 are 3B00h..4400h
constexpr uint16_t KEY_F10 = 0x4400;
constexpr uint16_t KEY_F11 = 0x8500;
constexpr uint16_t KEY_F12 = 0x8600;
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
constexpr uint16_t KEY_SHIFT_F1 = 0x5400;  // Shift-F1..F10 54h..5Dh
constexpr uint16_t KEY_CTRL_F1 = 0x5E00;   // Ctrl-F1..F10 5Eh..67h
constexpr uint16_t KEY_ALT_F1 = 0x6800;    // Alt-F1..F10 68h..71h
constexpr uint16_t KEY_ALT_H = 0x2300;
constexpr uint16_t KEY_ALT_N = 0x3100;
constexpr uint16_t KEY_ALT_X = 0x2D00;

}  // namespace pc
