// BIOS keyboard (int 16h) over a queue of 16-bit key words: scan code << 8 | ASCII,
// extended keys (F-keys, Alt combinations, cursor keys) with ASCII 0; the words
// are named in pc/host/key_codes.h.
// 00h waits for a key (in the idle wait, interrupts allowed), 01h reports one
// without taking it (ZF set = none, a poll of the idle rule), 02h shift flags (0).
// 10h and 11h act as 00h and 01h.
#pragma once
#include <cstdint>

#include "pc/host/key_codes.h"
#include "pc/regs.h"

namespace pc {

// The BIOS keyboard interrupt and its function numbers (AH).
constexpr uint8_t KBD_INT = 0x16;
constexpr uint8_t KBD_READ = 0x00;    // waits for a key
constexpr uint8_t KBD_STATUS = 0x01;  // ZF set when none waits
constexpr uint8_t KBD_SHIFT_FLAGS = 0x02;
constexpr uint8_t KBD_READ_EXT = 0x10;
constexpr uint8_t KBD_STATUS_EXT = 0x11;

constexpr int KBD_QUEUE_SIZE = 64;

void kbd_reset();
bool kbd_push(uint16_t key_word);   // false when the queue is full
bool kbd_has_key();
int kbd_room();                     // free places in the queue
uint16_t kbd_peek();                // 0 when empty
uint16_t kbd_take();                // 0 when empty; taking a key is work
void bios_kbd_isr(regs& r);

}  // namespace pc
