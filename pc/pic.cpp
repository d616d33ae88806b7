// The master 8259: IRR/ISR/IMR, non-specific and specific EOI, OCW3 register
// reads. Ports 20h/21h are mapped on the port bus by pic_reset().
#include "pc/pic.h"

#include <bit>

#include "pc/machine.h"
#include "pc/ports.h"

namespace pc {
namespace {

struct pic_state {
  uint8_t irr = 0;
  uint8_t isr = 0;
  uint8_t imr = PIC_INITIAL_MASK;
  uint8_t lines = 0;      // current level of each IRQ line
  bool read_isr = false;  // OCW3 register select
};
pic_state pic;

// Each port has its own handlers: the command port's write is the one every
// interrupt handler makes (its EOI), and it need not look at which port it is.
uint8_t pic_read_cmd(void*, uint16_t) { return pic.read_isr ? pic.isr : pic.irr; }
uint8_t pic_read_data(void*, uint16_t) { return pic.imr; }

void pic_write_data(void*, uint16_t, uint8_t v) {
  pic.imr = v;
  if (pic.irr & ~v) machine_wake();
}

void pic_write_cmd(void*, uint16_t, uint8_t v) {
  // The non-specific EOI ends every interrupt handler: it is asked first.
  if (v == PIC_EOI) {
    pic.isr &= static_cast<uint8_t>(pic.isr - 1);  // the highest-priority level in service, the lowest bit set
    return;
  }
  if (v & 0x10) return;  // ICW1: the BIOS already initialised the chip
  if ((v & 0x18) == 0x08) {  // OCW3
    if (v & 0x02) pic.read_isr = (v & 0x01) != 0;
    return;
  }
  // OCW2
  const uint8_t cmd = v & 0xE0;
  if (cmd == 0x20) {  // non-specific EOI: the highest-priority in-service level, the lowest bit set
    pic.isr &= static_cast<uint8_t>(pic.isr - 1);
  } else if (cmd == 0x60) {  // specific EOI
    pic.isr &= static_cast<uint8_t>(~(1u << (v & 7)));
  }
}

}  // namespace

void pic_reset() {
  pic = pic_state{};
  machine_wake();
  port_map(PIC_CMD, 1, port_device{pic_read_cmd, pic_write_cmd, nullptr});
  port_map(PIC_DATA, 1, port_device{pic_read_data, pic_write_data, nullptr});
}

void pic_line_up(uint8_t bit) {
  if (bit & ~pic.lines) {
    pic.irr |= bit;
    if (bit & ~pic.imr) machine_wake();
  }
  pic.lines |= bit;
}

void pic_line_down(uint8_t bit) { pic.lines &= static_cast<uint8_t>(~bit); }

void pic_set_line(int irq, bool level) {
  if (irq < 0 || irq > 7) return;
  const auto bit = static_cast<uint8_t>(1u << irq);
  if (level) {
    pic_line_up(bit);
  } else {
    pic_line_down(bit);
  }
}

void pic_pulse(int irq) {
  pic_set_line(irq, true);
  pic_set_line(irq, false);
}

uint8_t pic_irr() { return pic.irr; }
uint8_t pic_isr() { return pic.isr; }
uint8_t pic_imr() { return pic.imr; }

namespace {
// The bit of the request to deliver next, 0 for none.
uint8_t deliverable_bit() {
  const uint8_t req = pic.irr & static_cast<uint8_t>(~pic.imr);
  const auto bit = static_cast<uint8_t>(req & -req);  // the highest priority asking (level 0 first), the lowest bit
  // Fully nested mode: any in-service level of equal or higher priority blocks it.
  if (pic.isr & static_cast<uint8_t>(bit | (bit - 1))) return 0;
  return bit;
}
}  // namespace

int pic_next_deliverable() {
  const uint8_t bit = deliverable_bit();
  return bit ? std::countr_zero(bit) : -1;
}

int pic_take_next() {
  const uint8_t bit = deliverable_bit();
  if (!bit) return -1;
  pic.irr &= static_cast<uint8_t>(~bit);
  pic.isr |= bit;
  return std::countr_zero(bit);
}

void pic_acknowledge(int irq) {
  const uint8_t bit = static_cast<uint8_t>(1u << irq);
  pic.irr &= static_cast<uint8_t>(~bit);
  pic.isr |= bit;
}

}  // namespace pc
