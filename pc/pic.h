// The master 8259 programmable interrupt controller (ports 20h and 21h).
// Edge-triggered: a device drives its line, a rising edge latches the request.
// Priority 0 is highest; an IRQ in service holds back itself and every lower one
// until a non-specific EOI (20h to port 20h) clears it.
#pragma once
#include <cstdint>

namespace pc {

constexpr uint16_t PIC_CMD = 0x20;
constexpr uint16_t PIC_DATA = 0x21;
constexpr uint8_t PIC_EOI = 0x20;
constexpr uint8_t PIC_INITIAL_MASK = 0xB8;  // as a PC BIOS leaves it

void pic_reset();
void pic_set_line(int irq, bool level);  // rising edge latches
void pic_pulse(int irq);                 // a short pulse: raise and lower
// pic_set_line by the line's bit (1 << irq; 0 for a line off the chip, which does nothing).
void pic_line_up(uint8_t bit);
void pic_line_down(uint8_t bit);
uint8_t pic_irr();
uint8_t pic_isr();
uint8_t pic_imr();

// Highest-priority request that may be delivered now, or -1.
int pic_next_deliverable();
// Moves the request of irq from IRR to ISR (acknowledge).
void pic_acknowledge(int irq);
// pic_next_deliverable, acknowledged when there is one.
int pic_take_next();

}  // namespace pc
