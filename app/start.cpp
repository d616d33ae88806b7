// start_door and the exit handler. The only code that calls door_open; after a
// failure nothing needs undoing (door_open drew nothing and opened no port).
#include "app/start.h"

#include <cstdlib>

#include "app/config.h"
#include "app/dos_print.h"
#include "app/page_end.h"
#include "door/serial/serial.h"
#include "door/startup/door.h"
#include "pc/console.h"

void start_door() {
  const int r = door_open(page_state.line[CONFIG_DROP_FILE], page_state.line[CONFIG_SECOND_PATH]);
  if (r != START_OK) {
    // The message goes to the BBS's log or the shell, not to the door's screen.
    pc::console_close();
    const int code = r > 0 && r < 10 ? r : START_READ_ERROR;
    dos_print("\n\n       %s\n", start_error_messages[code]);
    std::exit(1);
  }
  page_state.door_open = true;
  std::atexit(close_door_once);
  door_set_stop_handler(stop_page);
}

void close_door_once() {
  if (page_state.door_open && !page_state.door_closed) {
    door_close();
    page_state.door_closed = true;
  }
}
