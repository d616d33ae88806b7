// QR code to terminal text.
#include "tolvane-web/qr.h"

#include <qrencode.h>

namespace web {

// Encodes the text with libqrencode and draws two rows of modules per terminal line with half
// blocks.
std::string qr_terminal(const std::string& text) {
  QRcode* q = QRcode_encodeString(text.c_str(), 0, QR_ECLEVEL_L, QR_MODE_8, 1);
  if (!q) return "";
  constexpr int QUIET = 4;  // modules of white around the code (ISO/IEC 18004)
  const int w = q->width;
  auto dark = [&](int x, int y) {
    x -= QUIET;
    y -= QUIET;
    // Only the lowest bit of a module's byte is its colour.
    return x >= 0 && y >= 0 && x < w && y < w && (q->data[y * w + x] & 1);
  };
  std::string out;
  const int side = w + 2 * QUIET;
  for (int y = 0; y < side; y += 2) {
    out += "\x1b[30;47m";
    for (int x = 0; x < side; ++x) {
      // The side is odd (21 modules give 29), so the last line has no lower row.
      const bool top = dark(x, y), bottom = y + 1 < side && dark(x, y + 1);
      out += top && bottom ? "\u2588" : top ? "\u2580" : bottom ? "\u2584" : " ";
    }
    out += "\x1b[0m\n";
  }
  QRcode_free(q);
  return out;
}

}  // namespace web
