// The sysop's terminal as a device: open it (never as our controlling terminal),
// switch it to raw mode and back, read its size, write to it whole. Also keeps an
// emergency copy of the modes to put back from a fatal signal, with nothing but
// async-signal-safe calls (tcsetattr and write).
#pragma once
#include <termios.h>

#include <cstddef>

namespace pc::host {

// Opens path read-write with O_NOCTTY | O_CLOEXEC; -1 when it fails or is no tty.
int terminal_open(const char* path);

// Saves the current modes into saved and sets raw mode: no signals, no flow
// control, no CR translation, no echo, no line editing, reads return at once
// (VMIN 0, VTIME 0). keep_output leaves output processing on (plain text with
// LF line ends); otherwise OPOST is off and the writer sends CR LF itself.
bool terminal_raw(int fd, termios& saved, bool keep_output);
bool terminal_restore(int fd, const termios& saved);

// The window size; false (and 0x0) when the terminal does not know it.
bool terminal_size(int fd, int& rows, int& cols);

// Writes all n bytes, retrying short writes and EINTR; false on an error.
bool terminal_write_all(int fd, const char* data, size_t n);

// The emergency restore: armed with the descriptor, the modes to put back and a
// reset sequence (at most 63 bytes) while the terminal is in raw mode. The first
// call also registers it with the fatal-signal hooks.
void terminal_guard_arm(int fd, const termios& saved, const char* reset_seq);
void terminal_guard_disarm();
void terminal_guard_restore();  // async-signal-safe; does nothing when disarmed

}  // namespace pc::host
