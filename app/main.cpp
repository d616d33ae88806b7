// tolvane: the sysop-paging door. The BBS starts it with the configuration path as
// its only argument; it reads the configuration, opens the door for the caller
// named in the drop file, runs one page and returns to the BBS with an exit status.
#include <cstdio>
#include <cstring>

#include "app/config.h"
#include "app/dos_print.h"
#include "app/page.h"
#include "app/start.h"
#include "door/serial/serial.h"
#include "door/startup/door.h"
#include "pc/boot.h"
#include "pc/machine.h"

namespace {

constexpr const char HELP_TEXT[] =
    "Usage: tolvane CONFIG-FILE\n"
    "       tolvane --help | --version\n"
    "\n"
    "A sysop-paging door. The BBS starts it for the caller who is online, with the\n"
    "path of its 16-line configuration file; line 1 names the drop file the BBS\n"
    "wrote. It pages the sysop, runs the chat or takes a comment, logs the page and\n"
    "returns to the BBS with the exit status of the page's outcome:\n"
    "  0    quit, answered, comment, sent_back\n"
    "  1    hung_up_ringing, hung_up_chat, idle_timeout, time_expired, stopped\n"
    "       (and a start-up failure)\n"
    "  2    bit_bucket (the sysop hung up on the caller)\n"
    "  231  shell (the configured SHELL program ran; the door's 999)\n"
    "\n"
    "The caller's line, the sysop's terminal and the sound are set by TOLVANE_COM1..4,\n"
    "TOLVANE_CONSOLE, TOLVANE_SPEAKER, TOLVANE_UART, TOLVANE_FOSSIL and TOLVANE_DRIVE_X;\n"
    "see tolvane(1). A configuration file named --help or --version is given as\n"
    "./--help or ./--version.\n";

}  // namespace

int main(int argc, char** argv) {
  // The two options exist only as the first argument; anything else there is the
  // configuration path, as BBS software passes it.
  if (argc >= 2 && std::strcmp(argv[1], "--help") == 0) {
    std::fputs(HELP_TEXT, stdout);
    return 0;
  }
  if (argc >= 2 && std::strcmp(argv[1], "--version") == 0) {
    std::puts("tolvane " TOLVANE_VERSION);
    return 0;
  }
  if (argc < 2) {
    pc::machine_boot(pc::machine_options{});
    dos_print("\n\nThe proper syntax is KELDMOOR <config file>\n");
    dos_print("<config file> is the complete path and name of the KELDMOOR config file\n");
    return 1;
  }
  // Lines, speaker and clock as the TOLVANE_* settings say.
  pc::boot_from_environment();
  read_config(argv[1]);

  start_door();
  // The sysop's terminal, once the drop file has said which line is the caller's
  // (never that one); a named one that cannot be opened ends the run.
  if (!pc::boot_open_console(pc::console_mode::full_screen)) return 1;
  pc::console_set_caller(door.node_text, door.caller_name);
  pc::boot_serve_default_console(door.node_text);  // a console to attach to, when there is no terminal
  page_state.plain_caller = !door.caller_ansi && !door.ansi_capable;

  run_page();  // ends the program through end_page
}
