// The cursor report's recogniser and what its column means. The report is CPR of
// ECMA-48: ESC [ Pn ; Pn R, both numbers present (a terminal always sends them).
#include "pc/host/charset_probe.h"

namespace pc::host {
namespace {

enum : uint8_t { CPR_NONE, CPR_ESC, CPR_ROW, CPR_COL };
constexpr uint8_t ESC = 0x1B;
constexpr int CPR_DIGITS_MAX = 4;

bool is_digit(uint8_t b) { return b >= '0' && b <= '9'; }

// What was held is no report: it goes out as it came.
void give_back(cpr_scan& s, uint8_t* out, int& used) {
  for (int i = 0; i < s.held_n; ++i) out[used++] = s.held[i];
  s.held_n = 0;
  s.part = CPR_NONE;
}

void keep(cpr_scan& s, uint8_t b, uint8_t part) {
  s.held[s.held_n++] = b;
  s.part = part;
}

}  // namespace

int cpr_take(cpr_scan& s, const uint8_t* in, int n, uint8_t* out, bool hold, int& column) {
  int used = 0;
  column = 0;
  for (int i = 0; i < n; ++i) {
    const uint8_t b = in[i];
    if (s.found) {
      out[used++] = b;
      continue;
    }
    switch (s.part) {
      case CPR_ESC:
        if (b == '[') {
          keep(s, b, CPR_ROW);
          s.digits = 0;
          continue;
        }
        break;
      case CPR_ROW:
        if (is_digit(b) && s.digits < CPR_DIGITS_MAX) {
          keep(s, b, CPR_ROW);
          ++s.digits;
          continue;
        }
        if (b == ';' && s.digits > 0) {
          keep(s, b, CPR_COL);
          s.digits = 0;
          s.col = 0;
          continue;
        }
        break;
      case CPR_COL:
        if (is_digit(b) && s.digits < CPR_DIGITS_MAX) {
          keep(s, b, CPR_COL);
          ++s.digits;
          s.col = static_cast<uint16_t>(s.col * 10 + (b - '0'));
          continue;
        }
        if (b == 'R' && s.col > 0) {  // columns count from 1
          s.held_n = 0;
          s.part = CPR_NONE;
          s.found = true;
          column = s.col;
          continue;
        }
        break;
      default:
        break;
    }
    give_back(s, out, used);  // b is no part of a report; it may start one
    if (b == ESC) {
      keep(s, b, CPR_ESC);
    } else {
      out[used++] = b;
    }
  }
  if (!hold) give_back(s, out, used);
  return used;
}

charset_choice charset_from_column(int column) {
  return column == 2 ? charset_choice::utf8 : charset_choice::cp437;
}

}  // namespace pc::host
