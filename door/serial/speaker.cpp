// The PC speaker as the serial layer drives it: the inactivity tone on (PIT
// channel 2 and the gate of port 61h) and off. The tick handler sounds and ends
// the tone; serial_close makes sure it is off.
#include "door/serial/serial_internal.h"
#include "pc/speaker.h"

namespace {

constexpr uint16_t BEEP_DIVISOR = 0x0190;  // 1193182 / 400: about 2983 Hz

}  // namespace

void speaker_on() {
  const uint8_t b = pc::inportb(pc::PORT_B);
  if (!(b & pc::PORT_B_TONE)) {
    pc::outportb(pc::PORT_B, static_cast<uint8_t>(b | pc::PORT_B_TONE));
    pc::outportb(pc::PIT_CONTROL, pc::PIT_CH2_SQUARE_WAVE);
  }
  pc::outportb(pc::PIT_CH2, static_cast<uint8_t>(BEEP_DIVISOR & 0xFF));
  pc::outportb(pc::PIT_CH2, static_cast<uint8_t>(BEEP_DIVISOR >> 8));
}

void speaker_off() {
  pc::outportb(pc::PORT_B, static_cast<uint8_t>(pc::inportb(pc::PORT_B) & ~pc::PORT_B_TONE));
}
