// BIOS keyboard: the key-word queue and int 16h. Fed by the console binding
// (decoded terminal keys) and by tests.
#include "pc/keyboard.h"

#include "pc/cpu.h"
#include "pc/idle.h"
#include "pc/machine.h"

namespace pc {
namespace {

struct kbd_state {
  uint16_t queue[KBD_QUEUE_SIZE];
  int head;
  int count;
};
kbd_state kbd;

}  // namespace

void kbd_reset() { kbd = kbd_state{}; }

bool kbd_push(uint16_t key_word) {
  if (kbd.count == KBD_QUEUE_SIZE) return false;
  kbd.queue[(kbd.head + kbd.count) % KBD_QUEUE_SIZE] = key_word;
  ++kbd.count;
  return true;
}

bool kbd_has_key() { return kbd.count > 0; }
int kbd_room() { return KBD_QUEUE_SIZE - kbd.count; }
uint16_t kbd_peek() { return kbd.count ? kbd.queue[kbd.head] : 0; }

uint16_t kbd_take() {
  if (!kbd.count) return 0;
  const uint16_t k = kbd.queue[kbd.head];
  kbd.head = (kbd.head + 1) % KBD_QUEUE_SIZE;
  --kbd.count;
  machine_work();
  return k;
}

void bios_kbd_isr(regs& r) {
  enable();  // the BIOS lets interrupts in while it serves and waits
  switch (r.ah) {
    case 0x00:
    case 0x10:
      while (!kbd_has_key()) idle_wait(UINT64_MAX);
      r.ax = kbd_take();
      break;
    case 0x01:
    case 0x11:
      if (!kbd_has_key()) machine_poll_miss();
      if (kbd_has_key()) {
        r.ax = kbd_peek();
        r.flags &= static_cast<uint16_t>(~FLAG_ZF);
      } else {
        r.flags |= FLAG_ZF;
      }
      break;
    case 0x02:
      r.al = 0;
      break;
    default:
      break;
  }
}

}  // namespace pc
