// The bell step interpreter and the speaker's tone. Who calls: the page alarm
// (app/alarm.cpp) and the bell tester (belltest/bells.cpp), once per cycle.
#include "pc/bells.h"

#include "pc/clock.h"
#include "pc/ports.h"
#include "pc/random.h"
#include "pc/speaker.h"

namespace pc {

void bell_tone(unsigned hz) {
  if (hz <= 18) return;  // the divisor would not fit the counter
  const unsigned divisor = 1193181u / hz;
  outportb(PIT_CONTROL, 0xB6);  // channel 2, low then high byte, square wave
  outportb(PIT_CH2, static_cast<uint8_t>(divisor & 0xFF));
  outportb(PIT_CH2, static_cast<uint8_t>(divisor >> 8));
  outportb(PORT_B, inportb(PORT_B) | 0x03);  // gate and speaker data on
}

void bell_quiet() { outportb(PORT_B, inportb(PORT_B) & ~0x03); }

int bell_run(std::span<const bell_step> steps, size_t& i, bell_poll on_poll) {
  using enum bell_op;
  while (i < steps.size()) {
    const bell_step s = steps[i++];
    switch (s.op) {
      case tone: bell_tone(s.arg); break;
      case tone_random: bell_tone(static_cast<unsigned>(random(s.arg) + s.base)); break;
      case off: bell_quiet(); break;
      case wait: delay(s.arg); break;
      case wait_random: delay(static_cast<unsigned>(random(s.arg))); break;
      case poll: {
        const int answer = on_poll();
        if (answer >= 0) return answer;
        break;
      }
      case loop: {
        const size_t body = i;
        for (unsigned n = 0; n < s.arg; ++n) {
          i = body;
          const int answer = bell_run(steps, i, on_poll);
          if (answer >= 0) return answer;
        }
        break;
      }
      case end: return -1;
    }
  }
  return -1;
}

}  // namespace pc
