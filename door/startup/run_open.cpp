// The order of a run's opening, and what its close gives back besides the port.
// Every handler is found before any is replaced, and each part learns the handler
// it chains to before its own goes in. Start-up's hooks for the layers below are
// registered here too: the time check of the console's key polls, and what the
// close of the run asks of start-up (the drop file's write-back, the vectors).
//
// Who calls: door_open; tests that bring a port up as a run does.
#include "door/startup/run_open.h"

#include "door/door.h"
#include "door/startup/door_time.h"
#include "door/startup/from_console.h"
#include "door/startup/from_serial.h"
#include "door/startup/pcboard.h"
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

// The first step of door_close: PCBOARD.SYS gets the minutes back (the text drop
// files are only read).
void drop_file_close() {
  if (!door.text_drop_file) pcboard_close();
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
  serial_hooks_taken(serial_run_hooks{.drop_file_close = drop_file_close, .release = release_vectors});
  console_set_time_check(door_check_time);
}
