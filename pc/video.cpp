// Placeholder until BIOS video lands.
#include "pc/video.h"

namespace pc {
namespace {
video_state vs;
void (*bell_fn)() = nullptr;
}
void video_reset() {
  for (auto& row : vs.cells)
    for (auto& c : row) c = 0x0720;
  vs.cursor_row = vs.cursor_col = 0;
  ++vs.generation;
}
const video_state& video() { return vs; }
void bios_video_isr(regs&) {}
std::string video_row_text(int row) {
  std::string s;
  for (int c = 0; c < VIDEO_COLS; ++c) s += static_cast<char>(vs.cells[row][c] & 0xFF);
  return s;
}
uint8_t video_attr(int row, int col) { return static_cast<uint8_t>(vs.cells[row][col] >> 8); }
std::string video_dump(bool) { return {}; }
void video_set_bell(void (*bell)()) { bell_fn = bell; }
}  // namespace pc
