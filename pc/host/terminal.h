// The sysop's terminal as a device: open it (never as our controlling terminal),
// switch it to raw mode and back, read its size, write to it whole. Also keeps an
// emergency copy of the modes to put back from a fatal signal, with nothing but
// async-signal-safe calls (tcsetattr and write).
#pragma once
#include <sys/types.h>
#include <termios.h>

#include <cstddef>

namespace pc::host {

// Opens path read-write with O_NOCTTY | O_CLOEXEC | O_NONBLOCK, so no read of it can
// block whatever modes someone else leaves on it; -1 when it fails or is no tty.
int terminal_open(const char* path);

// The device of the process's controlling terminal (the kernel's own record, not
// /dev/tty's 5,0); false without one.
bool terminal_controlling_device(dev_t& dev);
// Whether fd is the controlling terminal (opened by its own path or as /dev/tty).
bool terminal_is_controlling(int fd);

// The descriptor's file status flags without, or again with, O_NONBLOCK: a child
// given the terminal reads it as a shell would.
void terminal_set_nonblocking(int fd, bool on);

// Saves the current modes into saved and sets raw mode: no signals, no flow
// control, no CR translation, no echo, no line editing, reads return at once
// (VMIN 0, VTIME 0). keep_output leaves output processing on (plain text with
// LF line ends); otherwise OPOST is off and the writer sends CR LF itself.
bool terminal_raw(int fd, termios& saved, bool keep_output);
bool terminal_restore(int fd, const termios& saved);

// The window size; false (and 0x0) when the terminal does not know it.
bool terminal_size(int fd, int& rows, int& cols);

// Writes all n bytes, retrying short writes and EINTR, waiting for room on a full
// terminal for at most a second each time; false on an error or a terminal that
// takes nothing.
bool terminal_write_all(int fd, const char* data, size_t n);

// The emergency restore: armed with the descriptor, the modes to put back and a
// reset sequence (at most 63 bytes) while the terminal is in raw mode. The first
// call also registers it with the fatal-signal hooks.
void terminal_guard_arm(int fd, const termios& saved, const char* reset_seq);
void terminal_guard_disarm();
void terminal_guard_restore();  // async-signal-safe; does nothing when disarmed

}  // namespace pc::host
