// File display: a text or ANSI file shown to both sides through the ANSI path,
// with the caller's page length and the More prompt, and the caller's Ctrl-K
// abort. Called by the application (the comment screen) and anything that shows a
// file. The file is read in blocks into the work area that door_open registers;
// every byte passes a bounded line store, which is never read past its end.
#include <cstring>

#include "door/console/console.h"
#include "door/console/console_state.h"
#include "door/console/from_serial.h"
#include "door/door.h"
#include "pc/dos.h"

namespace {

constexpr int BLOCK_BYTES = 2000;
constexpr int LINE_STORE_BYTES = 254;
constexpr int LINE_WRAP_BYTES = 82;  // a line without LF is counted after this many

// The area read into until door_open registers one (or when its area is too
// small). What it holds lasts one display only.
uint8_t own_area[FILE_AREA_BYTES];

// A piece into the store: a tab shows as a space, and a Ctrl-Z becomes a NUL, so
// nothing after it in the piece is shown. Both are rare in a text, so the piece is
// copied whole and they are looked for after.
void copy_piece(char* to, const uint8_t* from, int n) {
  std::memcpy(to, from, static_cast<size_t>(n));
  char* const end = to + n;
  for (char* p = to; (p = static_cast<char*>(std::memchr(p, '\t', static_cast<size_t>(end - p)))); ++p) *p = ' ';
  for (char* p = to; (p = static_cast<char*>(std::memchr(p, 0x1A, static_cast<size_t>(end - p)))); ++p) *p = 0;
}

}  // namespace

console_file_state console_file;

void door_set_file_buffer(uint8_t* area, int size) {
  if (area && size >= BLOCK_BYTES) {
    console_file = console_file_state{.work_area = area, .work_size = size};
  } else {
    console_file = console_file_state{};
  }
}

int door_show_file(const char* name) {
  door_newline();
  const uint8_t remembered = local_get_attr();
  bool paging = true;
  if (door_next_word() && console_input.word_buffer[0] == 'N' && console_input.word_buffer[1] == 'S')
    paging = false;

  uint16_t h = 0;
  if (pc::dos_open(name, pc::DOS_READ | pc::DOS_DENY_NONE, h) != 0) {
    door_puts("ERROR: Unable to open file!\a\r\n");
    local_set_attr(remembered);
    input_line_clear();
    abort_disable();
    return 1;
  }
  if (door.page_length == 0) paging = false;
  abort_enable();

  // One byte beyond the store for the NUL that ends each flushed piece.
  char store[LINE_STORE_BYTES + 1];
  int stored = 0;
  int flushed = 0;
  int lines = 0;
  int since_line = 0;
  bool done = false;
  uint8_t* const work_area = console_file.work_area ? console_file.work_area : own_area;
  const int work_size = console_file.work_area ? console_file.work_size : FILE_AREA_BYTES;
  const uint16_t block = static_cast<uint16_t>(work_size < BLOCK_BYTES ? work_size : BLOCK_BYTES);
  while (!done) {
    uint16_t got = 0;
    if (pc::dos_read(h, work_area, block, got) != 0 || got == 0) break;
    for (uint16_t i = 0; i < got && !done;) {
      if (run_end().exit_requested || ctrl_k_seen()) {
        done = true;
        break;
      }
      // The bytes up to the next flush: one while paging, else up to the store's
      // end or the block's. Filling the store reaches no machine boundary, so the
      // stop and Ctrl-K flags cannot change before the flush: checked once here.
      int take = paging ? 1 : LINE_STORE_BYTES - stored;
      if (take > got - i) take = got - i;
      copy_piece(store + stored, work_area + i, take);
      stored += take;
      i = static_cast<uint16_t>(i + take);
      // Lines count toward the page only while paging, one byte at a time.
      if (paging) {
        if (store[stored - 1] == '\n' || ++since_line >= LINE_WRAP_BYTES) {
          ++lines;
          since_line = 0;
        }
      }
      store[stored] = '\0';
      door_puts_ansi(store + flushed);
      flushed = stored;
      idle_reset();
      if (abort_check()) {
        ctrl_k_mark();
        done = true;
      }
      if (stored == LINE_STORE_BYTES) stored = flushed = 0;
      if (done) break;
      if (paging) {
        if (door.page_length && lines == door.page_length) {
          lines = 0;
          const more_answer more = door_more_prompt();
          if (more == MORE_NONSTOP) paging = false;
          if (more == MORE_STOP) done = true;
        } else {
          status_refresh_drop();
        }
      }
    }
    status_refresh_drop();
  }

  pc::dos_close(h);
  local_set_attr(remembered);
  input_line_clear();
  abort_disable();
  return 0;
}
