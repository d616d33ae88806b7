// DOS services of the virtual PC: the int 21h dispatch table, console output and
// key input, vectors, date and time, program exit and the wrappers the door calls.
// File handles live in dos_file.cpp, path resolution in dos_path.cpp, load and
// execute in exec.cpp. Installed on int 21h by dos_reset (machine boot).
//
// int 21h lets interrupts in at entry (STI), and a Ctrl-Break seen since the last
// call (SIGINT/SIGTERM) is raised as int 23h there, in the main flow only (never
// while an IRQ is in service). Console output never looks at the keyboard: ^C,
// ^S and ^P are the door's keys. Nothing here blocks except 07h/08h, which wait
// for a key in the idle wait.
#include "pc/dos.h"

#include <errno.h>
#include <poll.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string_view>

#include "pc/ansi.h"
#include "pc/clock.h"
#include "pc/cpu.h"
#include "pc/dos_file.h"
#include "pc/exec.h"
#include "pc/idle.h"
#include "pc/keyboard.h"
#include "pc/pic.h"
#include "pc/signals.h"
#include "pc/tstream.h"

namespace pc {
namespace {

constexpr uint8_t BREAK_EXIT_STATUS = 130;  // as a shell reports death by SIGINT

struct dos_state {
  bool console_owned;
  bool stdout_is_line;
  bool scan_pending;  // 07h/08h: the scan code of an extended key is due
  uint8_t pending_scan;
};
dos_state dos;

// ---- console -------------------------------------------------------------

// Writes all of buf to a host descriptor; false when the host refuses.
bool host_write_all(int fd, const uint8_t* buf, size_t n) {
  while (n > 0) {
    const ssize_t w = write(fd, buf, n);
    if (w < 0 && errno == EINTR) continue;
    if (w < 0 && errno == EAGAIN) {  // someone made it non-blocking: wait for room
      pollfd p{fd, POLLOUT, 0};
      if (poll(&p, 1, 1000) <= 0) return false;
      continue;
    }
    if (w <= 0) return false;
    buf += w;
    n -= static_cast<size_t>(w);
  }
  return true;
}

// Handles 1 and 2 (and 02h): the virtual console once the door owns the screen,
// before that the host's stdout (stderr when stdout is the caller's line).
// Out of line: start-up text only, and inlined it made every displayed character
// save and restore the registers of the write loop.
[[gnu::noinline]] void host_console_write(uint16_t handle, const uint8_t* buf, size_t n) {
  const int fd = (handle == 2 || dos.stdout_is_line) ? STDERR_FILENO : STDOUT_FILENO;
  host_write_all(fd, buf, n);  // a closed stdout swallows start-up text, as NUL would
}

void console_write(uint16_t handle, const uint8_t* buf, size_t n) {
  if (!dos.console_owned) return host_console_write(handle, buf, n);
  for (size_t i = 0; i < n; ++i) ansi_putc(buf[i]);
}

[[gnu::noinline]] void host_console_putc(uint8_t c) { host_console_write(1, &c, 1); }

// The result is set before the character goes out (nothing it calls sees this
// record), so the driver's call is the last step and needs no frame here.
void fn_display_char(regs& r) {  // 02h
  const uint8_t c = r.dl;
  r.al = c;
  dos_ok(r);
  if (!dos.console_owned) return host_console_putc(c);
  ansi_putc(c);
}

void fn_write(regs& r) {  // 40h
  if (r.bx >= DOS_FIRST_FILE_HANDLE) return dos_fn_write_file(r);
  if (!r.ptr && r.cx) return dos_fail(r, DOSERR_ACCESS_DENIED);
  if (r.bx == 1 || r.bx == 2) console_write(r.bx, static_cast<const uint8_t*>(r.ptr), r.cx);
  r.ax = r.cx;  // stdin, AUX and PRN take everything and keep nothing
  dos_ok(r);
}

// ---- keyboard --------------------------------------------------------------

[[gnu::noinline]] void raise_break() {
  regs b{};
  int86(0x23, b);
}

void raise_break_if_due() {
  if (pic_isr() != 0) return;  // only in the main flow, never inside an IRQ handler
  if (signal_break_take()) [[unlikely]] raise_break();
}

bool key_ready() { return dos.scan_pending || kbd_has_key(); }

// 07h/08h: a byte of the next key word; an extended key gives 0, then its scan code.
void fn_key_no_echo(regs& r) {
  while (!key_ready()) {
    idle_wait(NO_DEADLINE);
    raise_break_if_due();  // a Ctrl-Break must not wait for a key
  }
  if (dos.scan_pending) {
    dos.scan_pending = false;
    r.al = dos.pending_scan;
    return dos_ok(r);
  }
  const uint16_t k = kbd_take();
  r.al = static_cast<uint8_t>(k & 0xFF);
  if (r.al == 0) {
    dos.scan_pending = true;
    dos.pending_scan = static_cast<uint8_t>(k >> 8);
  }
  dos_ok(r);
}

void fn_input_status(regs& r) {  // 0Bh, a poll of the idle rule
  if (!key_ready()) machine_poll_miss();
  r.al = key_ready() ? 0xFF : 0x00;
  dos_ok(r);
}

// ---- vectors, date and time ---------------------------------------------

void fn_set_vector(regs& r) {  // 25h
  setvect(r.al, r.vec);
  dos_ok(r);
}

void fn_get_vector(regs& r) {  // 35h
  r.vec = getvect(r.al);
  dos_ok(r);
}


void fn_get_date(regs& r) {  // 2Ah
  int hs;
  const std::tm t = clock_local_now(hs);  // the manual clock drives it
  r.cx = static_cast<uint16_t>(t.tm_year + 1900);
  r.dh = static_cast<uint8_t>(t.tm_mon + 1);
  r.dl = static_cast<uint8_t>(t.tm_mday);
  r.al = static_cast<uint8_t>(t.tm_wday);
  dos_ok(r);
}

void fn_get_time(regs& r) {  // 2Ch
  int hs;
  const std::tm t = clock_local_now(hs);  // the manual clock drives it
  r.ch = static_cast<uint8_t>(t.tm_hour);
  r.cl = static_cast<uint8_t>(t.tm_min);
  r.dh = static_cast<uint8_t>(t.tm_sec);
  r.dl = static_cast<uint8_t>(hs);
  dos_ok(r);
}

// ---- programs --------------------------------------------------------------

void fn_exec(regs& r) {  // 4Bh, AL=0 load and execute
  if (r.al != 0) return dos_fail(r, DOSERR_INVALID_FUNCTION);
  static constexpr uint8_t empty_tail[] = {0, '\r'};
  const auto* blk = static_cast<const exec_block*>(r.ptr2);
  const uint8_t* tail = (blk && blk->command_tail) ? blk->command_tail : empty_tail;
  if (!r.ptr) return dos_fail(r, DOSERR_FILE_NOT_FOUND);
  if (const uint16_t err = dos_exec(static_cast<const char*>(r.ptr), tail, true)) return dos_fail(r, err);
  dos_ok(r);
}

void fn_return_code(regs& r) {  // 4Dh: AH 0 = normal termination
  r.ax = static_cast<uint16_t>(dos_exec_return_code() & 0xFF);
  dos_ok(r);
}

void fn_terminate(regs& r) { std::exit(r.al); }  // 4Ch: atexit handlers run

void fn_version(regs& r) {  // 30h: DOS 5.0
  r.al = 5;
  r.ah = 0;
  r.bx = 0;
  r.cx = 0;
  dos_ok(r);
}

// Default Ctrl-Break handler: end the program as DOS would, exit handlers run.
void default_break_isr(regs&) { std::exit(BREAK_EXIT_STATUS); }

// ---- dispatch ----------------------------------------------------------------

void fn_invalid(regs& r) { dos_fail(r, DOSERR_INVALID_FUNCTION); }

// What int 21h does before any function: STI (DOS lets interrupts in while it
// works and waits), then a Ctrl-Break seen since the last call. Each entry of the
// table does it, so that the dispatcher is the table alone and a call reaches the
// function directly (pc/cpu.h).
template <handler fn>
[[gnu::noinline]] void entered_fully(regs& r) {
  enable();
  raise_break_if_due();
  fn(r);
}

// Most calls find STI's boundary with nothing to do (it only counts down) and no
// signal come: then the entry calls nothing before the function, and needs no
// frame for it. Anything else takes the whole entry above.
template <handler fn>
void entered(regs& r) {
  if (machine_detail::left <= 1 || !signal_break_quiet()) [[unlikely]] return entered_fully<fn>(r);
  if (machine_detail::left <= 1) __builtin_unreachable();  // the boundary below only counts
  enable();
  fn(r);
}

constexpr service dos_functions[] = {
    {0x02, "display character", entered<fn_display_char>},
    {0x07, "direct key input, no echo", entered<fn_key_no_echo>},
    {0x08, "key input, no echo", entered<fn_key_no_echo>},
    {0x0B, "input status", entered<fn_input_status>},
    {0x25, "set interrupt vector", entered<fn_set_vector>},
    {0x2A, "get date", entered<fn_get_date>},
    {0x2C, "get time", entered<fn_get_time>},
    {0x30, "get DOS version", entered<fn_version>},
    {0x35, "get interrupt vector", entered<fn_get_vector>},
    {0x3C, "create file", entered<dos_fn_create>},
    {0x3D, "open file", entered<dos_fn_open>},
    {0x3E, "close handle", entered<dos_fn_close>},
    {0x3F, "read handle", entered<dos_fn_read>},
    {0x40, "write handle", entered<fn_write>},
    {0x42, "seek", entered<dos_fn_seek>},
    {0x43, "get file attributes", entered<dos_fn_attributes>},
    {0x4B, "load and execute", entered<fn_exec>},
    {0x4C, "terminate with return code", entered<fn_terminate>},
    {0x4D, "get return code of child", entered<fn_return_code>},
    {0x5B, "create new file", entered<dos_fn_create_new>},
    {0x5C, "lock or unlock a file region", entered<dos_fn_lock>},
};

static_assert(services_sorted(dos_functions));
constexpr service_table dos_table = make_service_table(dos_functions, entered<fn_invalid>);

regs call(uint8_t ah, regs r = regs{}) {
  r.ah = ah;
  int86(0x21, r);
  return r;
}

uint16_t result(const regs& r) { return carry(r) ? r.ax : 0; }

}  // namespace

void dos_isr(regs& r) { dos_table[r.ah](r); }

void dos_reset() {
  dos_files_reset();
  ts_reset();
  dos = dos_state{};
  services_register(dos_isr, &dos_table);
  setvect(0x21, dos_isr);
  setvect(0x23, default_break_isr);
}

void dos_console_owned(bool owned) { dos.console_owned = owned; }

void dos_set_stdout_is_line(bool is_line) { dos.stdout_is_line = is_line; }

const char* dos_getenv(const char* name) {
  if (!name) return nullptr;
  const char* v = std::getenv(name);
  if (v || std::string_view(name) != "COMSPEC") return v;
  // Linux never sets COMSPEC: the user's shell stands in for COMMAND.COM.
  const char* shell = std::getenv("SHELL");
  return (shell && shell[0]) ? shell : "/bin/sh";
}

// ---- wrappers (through int86, so hooks on 21h see every call) --------------

uint16_t dos_open(const char* path, uint8_t mode, uint16_t& handle) {
  regs r{};
  r.al = mode;
  r.ptr = const_cast<char*>(path);
  r = call(0x3D, r);
  if (!carry(r)) handle = r.ax;
  return result(r);
}

uint16_t dos_create(const char* path, uint16_t& handle) {
  regs r{};
  r.cx = 0;  // normal attributes
  r.ptr = const_cast<char*>(path);
  r = call(0x3C, r);
  if (!carry(r)) handle = r.ax;
  return result(r);
}

uint16_t dos_close(uint16_t handle) {
  regs r{};
  r.bx = handle;
  return result(call(0x3E, r));
}

uint16_t dos_read(uint16_t handle, void* buf, uint16_t count, uint16_t& got) {
  regs r{};
  r.bx = handle;
  r.cx = count;
  r.ptr = buf;
  r = call(0x3F, r);
  got = carry(r) ? 0 : r.ax;
  return result(r);
}

uint16_t dos_write(uint16_t handle, const void* buf, uint16_t count, uint16_t& written) {
  regs r{};
  r.bx = handle;
  r.cx = count;
  r.ptr = const_cast<void*>(buf);
  r = call(0x40, r);
  written = carry(r) ? 0 : r.ax;
  return result(r);
}

uint16_t dos_seek(uint16_t handle, int32_t offset, uint8_t whence, uint32_t& position) {
  regs r{};
  r.al = whence;
  r.bx = handle;
  r.cx = static_cast<uint16_t>(static_cast<uint32_t>(offset) >> 16);
  r.dx = static_cast<uint16_t>(static_cast<uint32_t>(offset) & 0xFFFF);
  r = call(0x42, r);
  position = carry(r) ? 0 : (static_cast<uint32_t>(r.dx) << 16) | r.ax;
  return result(r);
}

uint16_t dos_lock(uint16_t handle, uint32_t offset, uint32_t length, bool lock) {
  regs r{};
  r.al = lock ? 0 : 1;
  r.bx = handle;
  r.cx = static_cast<uint16_t>(offset >> 16);
  r.dx = static_cast<uint16_t>(offset & 0xFFFF);
  r.si = static_cast<uint16_t>(length >> 16);
  r.di = static_cast<uint16_t>(length & 0xFFFF);
  return result(call(0x5C, r));
}

bool dos_exists(const char* path) {
  regs r{};
  r.al = 0;
  r.ptr = const_cast<char*>(path);
  constexpr uint16_t DIRECTORY = 0x10;  // 43h attribute bit 4
  const regs out = call(0x43, r);
  return !carry(out) && !(out.cx & DIRECTORY);
}

void dos_get_date(int& year, int& month, int& day) {
  const regs r = call(0x2A);
  year = r.cx;
  month = r.dh;
  day = r.dl;
}

void dos_get_time(int& hour, int& minute, int& second, int& hundredths) {
  const regs r = call(0x2C);
  hour = r.ch;
  minute = r.cl;
  second = r.dh;
  hundredths = r.dl;
}

void dos_putc(char c) {  // the one record, not call()'s copy: it runs for every byte shown
  regs r{};
  r.ah = 0x02;
  r.dl = static_cast<uint8_t>(c);
  int86(0x21, r);
}

// One record for the whole text, as a program loops on int 21h: 02h keeps every
// register but AL, and AH and DL are set again for each byte whatever a hook did.
void dos_puts(const char* text) {
  regs r{};
  for (; *text; ++text) {
    r.ah = 0x02;
    r.dl = static_cast<uint8_t>(*text);
    int86(0x21, r);
  }
}

}  // namespace pc
