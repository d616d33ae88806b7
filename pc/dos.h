// DOS services (int 21h) of the virtual PC, and thin call wrappers for the door.
//
// Functions: 02h display character (through the ANSI console driver), 07h/08h key
// input without echo, 0Bh input status (a poll), 25h/35h set/get vector, 2Ah/2Ch
// date and time (host local time at boot + machine time), 3Ch create, 3Dh open
// (access and sharing modes, deny modes enforced between processes with locks),
// 3Eh close, 3Fh read, 40h write (handles 1 and 2: the console once it is owned,
// else the host's standard output or error), 42h seek, 43h attributes (exists),
// 4Bh load and execute, 4Ch terminate, 4Dh child's return code.
// Ctrl-Break (from SIGINT/SIGTERM) is raised as int 23h at entry to int 21h.
//
// Paths: a host path is used as it is, each component not found under its exact
// name is looked up case-insensitively (the exact match first); X:\ paths are
// mapped through TOLVANE_DRIVE_X with \ as /; a relative path with backslashes is
// relative to the current directory. An unmapped drive is "file not found".
//
// The wrappers below call int 21h through int86, so hooks on 21h see them. They
// return 0 or a DOS error code.
#pragma once
#include <cstddef>
#include <cstdint>

#include "pc/cpu.h"
#include "pc/regs.h"

namespace pc {

// The DOS interrupts (services, Ctrl-Break) and the function numbers (AH) of 21h.
constexpr uint8_t DOS_INT = 0x21;
constexpr uint8_t DOS_BREAK_INT = 0x23;
constexpr uint8_t DOS_FN_DISPLAY_CHAR = 0x02;
constexpr uint8_t DOS_FN_KEY_NO_ECHO = 0x07;
constexpr uint8_t DOS_FN_KEY_NO_ECHO_BREAK = 0x08;
constexpr uint8_t DOS_FN_INPUT_STATUS = 0x0B;
constexpr uint8_t DOS_FN_SET_VECTOR = 0x25;
constexpr uint8_t DOS_FN_GET_DATE = 0x2A;
constexpr uint8_t DOS_FN_GET_TIME = 0x2C;
constexpr uint8_t DOS_FN_GET_VECTOR = 0x35;
constexpr uint8_t DOS_FN_CREATE = 0x3C;
constexpr uint8_t DOS_FN_OPEN = 0x3D;
constexpr uint8_t DOS_FN_CLOSE = 0x3E;
constexpr uint8_t DOS_FN_READ = 0x3F;
constexpr uint8_t DOS_FN_WRITE = 0x40;
constexpr uint8_t DOS_FN_SEEK = 0x42;
constexpr uint8_t DOS_FN_ATTRIBUTES = 0x43;
constexpr uint8_t DOS_FN_EXEC = 0x4B;
constexpr uint8_t DOS_FN_TERMINATE = 0x4C;
constexpr uint8_t DOS_FN_RETURN_CODE = 0x4D;
constexpr uint8_t DOS_FN_LOCK = 0x5C;

// DOS error codes.
constexpr uint16_t DOSERR_INVALID_FUNCTION = 0x01;
constexpr uint16_t DOSERR_FILE_NOT_FOUND = 0x02;
constexpr uint16_t DOSERR_PATH_NOT_FOUND = 0x03;
constexpr uint16_t DOSERR_TOO_MANY_FILES = 0x04;
constexpr uint16_t DOSERR_ACCESS_DENIED = 0x05;
constexpr uint16_t DOSERR_INVALID_HANDLE = 0x06;
constexpr uint16_t DOSERR_NO_MEMORY = 0x08;
constexpr uint16_t DOSERR_BAD_FORMAT = 0x0B;
constexpr uint16_t DOSERR_INVALID_ACCESS = 0x0C;
constexpr uint16_t DOSERR_SHARING_VIOLATION = 0x20;
constexpr uint16_t DOSERR_LOCK_VIOLATION = 0x21;

// 3Dh AL: access in bits 0-2, sharing in bits 4-6.
constexpr uint8_t DOS_READ = 0x00;
constexpr uint8_t DOS_WRITE = 0x01;
constexpr uint8_t DOS_READWRITE = 0x02;
constexpr uint8_t DOS_SHARE_COMPAT = 0x00;     // behaves as deny-none
constexpr uint8_t DOS_DENY_ALL = 0x10;
constexpr uint8_t DOS_DENY_WRITE = 0x20;
constexpr uint8_t DOS_DENY_READ = 0x30;
constexpr uint8_t DOS_DENY_NONE = 0x40;
// Our own extension in AL bit 7 of 3Dh: open for appending (every write goes to
// the end, in one host write), for the activity log shared between nodes.
constexpr uint8_t DOS_APPEND = 0x80;

constexpr uint8_t DOS_SEEK_SET = 0;
constexpr uint8_t DOS_SEEK_CUR = 1;
constexpr uint8_t DOS_SEEK_END = 2;

void dos_reset();          // closes every handle, console back to host stdout
void dos_isr(regs& r);     // the built-in int 21h

uint16_t dos_open(const char* path, uint8_t mode, uint16_t& handle);
uint16_t dos_create(const char* path, uint16_t& handle);  // truncates, read/write, deny-none
uint16_t dos_close(uint16_t handle);
uint16_t dos_read(uint16_t handle, void* buf, uint16_t count, uint16_t& got);
uint16_t dos_write(uint16_t handle, const void* buf, uint16_t count, uint16_t& written);
uint16_t dos_seek(uint16_t handle, int32_t offset, uint8_t whence, uint32_t& position);
// 5Ch: locks (or unlocks) length bytes from offset for this handle alone; a region
// another open holds is DOSERR_LOCK_VIOLATION at once, never a wait. Any offset
// may be locked, also beyond the end of the file. Advisory between our programs.
uint16_t dos_lock(uint16_t handle, uint32_t offset, uint32_t length, bool lock);
bool dos_exists(const char* path);  // 43h: a file (not a directory, FIFO or device) is there
void dos_get_date(int& year, int& month, int& day);           // 2Ah
void dos_get_time(int& hour, int& minute, int& second, int& hundredths);  // 2Ch
void dos_putc(char c);     // 02h
void dos_puts(const char* text);  // 02h for each byte up to the NUL
const char* dos_getenv(const char* name);  // the environment, as the program got it

// Host path of a DOS path (resolution as above); false when it cannot resolve.
// For a file to be created the last component need not exist.
bool dos_resolve_path(const char* dos_path, char* host_path, size_t size, bool must_exist);

// The host's reason behind the last file service that failed (open, create,
// read, write, attributes), for a sysop's diagnostic line: the system's error
// text, "not a regular file" for a FIFO, socket or device named in place of a
// file, or that the drive is not mapped. DOS error codes lose it; it is kept
// until the next failure.
const char* dos_last_error_text();
// The last failure was an open for writing refused because a symbolic link on
// the way could have been planted by another user (pc/host/write_open.h).
bool dos_last_error_is_unsafe_link();


// From now on handles 1 and 2 write to the virtual console (the door owns the
// screen); before, they reach the host's standard output (or standard error when
// standard output is the caller's line).
void dos_console_owned(bool owned);
void dos_set_stdout_is_line(bool is_line);

// 35h and 25h: the handler of an interrupt vector, and a new one for it.
inline handler dos_get_vector(uint8_t n) {
  regs r{};
  r.ah = DOS_FN_GET_VECTOR;
  r.al = n;
  int86(DOS_INT, r);
  return r.vec;
}
inline void dos_set_vector(uint8_t n, handler h) {
  regs r{};
  r.ah = DOS_FN_SET_VECTOR;
  r.al = n;
  r.vec = h;
  int86(DOS_INT, r);
}

}  // namespace pc
