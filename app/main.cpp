// tolvane: the sysop-paging door. The BBS starts it with the configuration path as
// its only argument; it reads the configuration, opens the door for the caller
// named in the drop file, runs one page and returns to the BBS with an exit status.
#include "app/config.h"
#include "app/door_printf.h"
#include "app/dos_print.h"
#include "app/start.h"
#include "door/serial/serial.h"
#include "door/startup/door.h"
#include "pc/machine.h"

int main(int argc, char** argv) {
  // The host bindings (TOLVANE_CLOCK_RATE and the other settings) are read here.
  pc::machine_options options{};
  pc::machine_boot(options);

  if (argc < 2) {
    dos_print("\n\nThe proper syntax is KELDMOOR <config file>\n");
    dos_print("<config file> is the complete path and name of the KELDMOOR config file\n");
    return 1;
  }
  read_config(argv[1]);

  // The sysop's terminal (pc::console_open) is opened here, once the configuration
  // is read and before the door takes the screen.

  start_door();
  page_state.plain_caller = !door.caller_ansi && !door.ansi_capable;

  // The page itself (log header, menu, alarm, chat or comment) follows here.
  door_printf("Tolvane is up for %s.\r\n", door.caller_name);
  door_close();
  page_state.door_closed = true;
  return 0;
}
