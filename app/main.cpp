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
#include "door/door.h"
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
    "How the door meets the host (environment; tolvane(1) has the details):\n"
    "  TOLVANE_COM1..4        the caller's line: a tty path, fd:N, fd:R,W,\n"
    "                         tcp:HOST:PORT, stdio or none, then ,telnet and more\n"
    "  TOLVANE_CHARSET        the caller's character set: auto (the default: ask\n"
    "                         the terminal), cp437 or utf8\n"
    "  TOLVANE_CONSOLE        the sysop's screen: a tty path, unix:PATH or none\n"
    "  TOLVANE_CONSOLE_GROUP  a group whose members may attach with tolvane-console\n"
    "  TOLVANE_RUNTIME_DIR    where the console sockets of doors without a screen are\n"
    "  TOLVANE_SPEAKER        the bell: auto, alsa, bell, wav:FILE or none\n"
    "  TOLVANE_PAGE_NOTIFY    a program told of every step of a page\n"
    "  TOLVANE_HISTORY        a file that gets one line a page (also sent to syslog)\n"
    "  TOLVANE_UART           the UART chip: 16550a, 16550, 16450 or 8250\n"
    "  TOLVANE_FOSSIL         1 installs the FOSSIL driver, 0 (the default) not\n"
    "  TOLVANE_DRIVE_X        the host directory of DOS drive X\n"
    "\n"
    "A configuration file named --help or --version is given as ./--help or\n"
    "./--version.\n";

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
    dos_print("\n\nThe proper syntax is tolvane <config file>\n");
    dos_print("<config file> is the complete path and name of the tolvane config file\n");
    return 1;
  }
  // Lines, speaker and clock as the TOLVANE_* settings say.
  pc::boot_from_environment();
  read_config(argv[1]);

  start_door();
  // The sysop's terminal, once the drop file has said which line is the caller's
  // (never that one); a named one that cannot be opened ends the run.
  if (!pc::boot_open_console(pc::console_mode::full_screen)) return 1;
  pc::console_set_status("node", door.node_text);  // shown to tolvane-console --list
  pc::console_set_status("caller", door.caller_name);
  pc::boot_serve_default_console(door.node_text);  // a console to attach to, when there is no terminal
  page_state.plain_caller = !door.caller_ansi && !door.ansi_capable;

  run_page();  // ends the program through end_page
}
