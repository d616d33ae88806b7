// tolvane: the sysop-paging door. The BBS starts it with the configuration path as
// its only argument; it reads the configuration, opens the door for the caller
// named in the drop file, runs one page and returns to the BBS with an exit status.
#include "app/config.h"
#include "app/dos_print.h"
#include "app/page.h"
#include "app/start.h"
#include "door/serial/serial.h"
#include "door/startup/door.h"
#include "pc/boot.h"
#include "pc/machine.h"

int main(int argc, char** argv) {
  if (argc < 2) {
    pc::machine_boot(pc::machine_options{});
    dos_print("\n\nThe proper syntax is KELDMOOR <config file>\n");
    dos_print("<config file> is the complete path and name of the KELDMOOR config file\n");
    return 1;
  }
  // Lines, console, speaker and clock as the TOLVANE_* settings say.
  pc::boot_from_environment();
  read_config(argv[1]);

  // The sysop's terminal; a named one that cannot be opened ends the run.
  if (!pc::boot_open_console(pc::console_mode::full_screen)) return 1;

  start_door();
  pc::console_set_caller(door.node_text, door.caller_name);
  pc::boot_serve_default_console(door.node_text);  // a console to attach to, when there is no terminal
  page_state.plain_caller = !door.caller_ansi && !door.ansi_capable;

  run_page();  // ends the program through end_page
}
