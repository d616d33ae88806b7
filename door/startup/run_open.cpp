// The order of a run's opening, and what its close gives back besides the port.
// Every handler is found before any is replaced, and each part learns the handler
// it chains to before its own goes in.
//
// Who calls: door_open; tests that bring a port up as a run does.
#include "door/startup/run_open.h"

#include "door/startup/from_console.h"
#include "door/startup/from_serial.h"
#include "pc/clock.h"
#include "pc/cpu.h"
#include "pc/dos.h"
#include "pc/video.h"

namespace {

// The handlers found at the opening, put back at the close.
struct run_vectors_state {
  pc::handler saved_int08 = nullptr;
  pc::handler saved_int10 = nullptr;
  pc::handler saved_int21 = nullptr;
  pc::handler saved_int23 = nullptr;
};
run_vectors_state run_vectors;

// Called by serial_close, with interrupts off.
void release_vectors() {
  pc::dos_set_vector(pc::TIMER_INT, run_vectors.saved_int08);
  pc::dos_set_vector(pc::VIDEO_INT, run_vectors.saved_int10);
  pc::dos_set_vector(pc::DOS_INT, run_vectors.saved_int21);
  pc::dos_set_vector(pc::DOS_BREAK_INT, run_vectors.saved_int23);
  run_vectors = run_vectors_state{};
}

}  // namespace

void run_open(int port) {
  serial_open(port);
  run_vectors.saved_int08 = pc::dos_get_vector(pc::TIMER_INT);
  run_vectors.saved_int10 = pc::dos_get_vector(pc::VIDEO_INT);
  run_vectors.saved_int21 = pc::dos_get_vector(pc::DOS_INT);
  run_vectors.saved_int23 = pc::dos_get_vector(pc::DOS_BREAK_INT);
  timer_chain(run_vectors.saved_int08);
  screen_guard_chain(run_vectors.saved_int10, run_vectors.saved_int21);
  pc::dos_set_vector(pc::TIMER_INT, timer_tick_isr);
  pc::dos_set_vector(pc::VIDEO_INT, screen_guard_video);
  pc::dos_set_vector(pc::DOS_INT, screen_guard_dos);
  pc::dos_set_vector(pc::DOS_BREAK_INT, break_handler);
  serial_hooks_taken(release_vectors);
}
