// Inside the DOS services only: the file side of int 21h (handles, sharing locks,
// path resolution) as dos.cpp's dispatch table calls it. Each service takes the
// registers of the call and reports as DOS does (CF and AX). Not for the door:
// the door uses the wrappers of pc/dos.h.
#pragma once
#include <cstddef>
#include <cstdint>

#include "pc/regs.h"

namespace pc {

// Reasons of our own beside errno for the last failure (see dos_last_error_text).
constexpr int DOS_REASON_NOT_REGULAR = -1;     // a FIFO, socket or device, not a file
constexpr int DOS_REASON_DRIVE_UNMAPPED = -2;  // X: with no TOLVANE_DRIVE_X
constexpr int DOS_REASON_UNSAFE_LINK = -3;     // writing through a link others could plant
void dos_set_last_error(int reason);           // an errno value or one of the above

// Host path of a DOS path; 0 or DOSERR_FILE_NOT_FOUND / DOSERR_PATH_NOT_FOUND
// (with the reason kept for dos_last_error_text).
uint16_t dos_resolve(const char* dos_path, char* host_path, size_t size, bool must_exist);

// First file handle; 0-4 are the standard handles (stdin, stdout, stderr, aux, prn).
constexpr uint16_t DOS_FIRST_FILE_HANDLE = 5;
constexpr int DOS_MAX_FILES = 20;

// Our own, for 5Bh (create new file): the file already exists.
constexpr uint16_t DOSERR_FILE_EXISTS = 0x50;

void dos_files_reset();   // closes every file handle

void dos_fn_create(regs& r);      // 3Ch
void dos_fn_create_new(regs& r);  // 5Bh
void dos_fn_open(regs& r);        // 3Dh
void dos_fn_close(regs& r);       // 3Eh
void dos_fn_read(regs& r);        // 3Fh
void dos_fn_write_file(regs& r);  // 40h on a file handle
void dos_fn_seek(regs& r);        // 42h
void dos_fn_attributes(regs& r);  // 43h
void dos_fn_lock(regs& r);        // 5Ch

// Result helpers shared by every service.
inline void dos_ok(regs& r) { r.flags &= static_cast<uint16_t>(~FLAG_CF); }
inline void dos_fail(regs& r, uint16_t err) {
  r.ax = err;
  r.flags |= FLAG_CF;
}

}  // namespace pc
