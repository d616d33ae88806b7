// Placeholder until load and execute lands.
#include "pc/exec.h"
#include "pc/dos.h"
namespace pc {
uint16_t dos_exec(const char*, const uint8_t*, bool) { return DOSERR_FILE_NOT_FOUND; }
uint16_t dos_exec_return_code() { return 0; }
int exec_split_tail(const char*, char*, size_t, char**, int) { return 0; }
bool exec_find_program(const char*, bool, char*, size_t) { return false; }
}  // namespace pc
