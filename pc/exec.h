// Load and execute (int 21h 4Bh) of host programs, and the child's return code
// (4Dh). The program is looked for in the named place, then (unless told not to)
// in each directory of PATH (split on ':'); a name without an extension is tried
// as it is, then with .COM, then .EXE; a name ending in .COM or .EXE that does not
// exist is also tried without it. The command tail is split into argv as a DOS C
// runtime does; no shell ever parses it. The child gets the sysop's terminal (or
// /dev/null) as fds 0-2 and nothing else; the wait happens in the idle wait with
// interrupts delivered all the while, and the console is handed to the child in
// its normal modes and repainted afterwards.
#pragma once
#include <cstddef>
#include <cstdint>

namespace pc {

// 4Bh parameter block (ES:BX): the command tail as DOS keeps it: a count byte,
// then up to 126 characters, then CR.
struct exec_block {
  const char* env;    // unused: the door's environment is passed unchanged
  const uint8_t* command_tail;
};

// Runs program with the given tail (count byte + text + CR, as above). Returns 0
// and sets the 4Dh code, or a DOS error (2 file not found, 5 access denied, 8 no
// memory, 0Bh bad format). search_path: also look in PATH.
uint16_t dos_exec(const char* program, const uint8_t* command_tail, bool search_path);
uint16_t dos_exec_return_code();  // 4Dh: AL = code (128 + signal for a killed child)

// The argv a DOS C runtime would build from a tail text (exposed for tests).
// Returns the count; args point into storage.
int exec_split_tail(const char* tail, char* storage, size_t storage_size, char** args, int max_args);

// Resolves the program file by the rule above; false when none is found.
bool exec_find_program(const char* program, bool search_path, char* host_path, size_t size);

}  // namespace pc
