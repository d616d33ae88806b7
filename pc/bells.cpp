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

namespace {

// A wait of ms, in pieces when between_waits asks between them; the pieces end
// at the wait's own deadline, so the pattern keeps its timing.
int wait_ms(unsigned ms, bell_poll between_waits) {
  if (!between_waits) {
    delay(ms);
    return -1;
  }
  const uint64_t end = machine_ns() + static_cast<uint64_t>(ms) * 1000000ull;
  for (uint64_t now = clock_now_ns(); now < end; now = clock_now_ns()) {
    const uint64_t left_ms = (end - now + 999999) / 1000000;
    delay(static_cast<unsigned>(left_ms < BELL_WAIT_PIECE_MS ? left_ms : BELL_WAIT_PIECE_MS));
    const int answer = between_waits();
    if (answer >= 0) return answer;
  }
  return -1;
}

}  // namespace

int bell_run(std::span<const bell_step> steps, size_t& i, bell_poll on_poll, bell_poll between_waits) {
  using enum bell_op;
  while (i < steps.size()) {
    const bell_step s = steps[i++];
    int waited = -1;
    switch (s.op) {
      case tone: bell_tone(s.arg); break;
      case tone_random: bell_tone(static_cast<unsigned>(random(s.arg) + s.base)); break;
      case off: bell_quiet(); break;
      case wait: waited = wait_ms(s.arg, between_waits); break;
      case wait_random: waited = wait_ms(static_cast<unsigned>(random(s.arg)), between_waits); break;
      case poll: {
        const int answer = on_poll();
        if (answer >= 0) return answer;
        break;
      }
      case loop: {
        const size_t body = i;
        for (unsigned n = 0; n < s.arg; ++n) {
          i = body;
          const int answer = bell_run(steps, i, on_poll, between_waits);
          if (answer >= 0) return answer;
        }
        break;
      }
      case end: return -1;
    }
    if (waited >= 0) return waited;
  }
  return -1;
}

}  // namespace pc
