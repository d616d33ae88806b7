// CP437 to UTF-8 for the caller's line and back. The output side is a small
// escape-sequence recogniser (ECMA-48: ESC, CSI parameters, intermediates, final)
// so sequences pass untouched and a clear can be followed by a home; the input
// side is a UTF-8 decoder that checks each continuation byte against the range
// its lead allows (Unicode's table of well-formed sequences), so overlong forms
// and surrogates are caught at the byte where they go wrong.
#include "pc/host/charset.h"

#include <algorithm>
#include <cstring>

#include "pc/host/cp437.h"

namespace pc::host {
namespace {

enum : uint8_t {
  TX_TEXT = CHARSET_TX_TEXT,
  TX_ESC,        // ESC seen
  TX_ESC_INTER,  // ESC and intermediates (ESC ( B): a final byte 30h-7Eh ends it
  TX_CSI,        // ESC [ with no parameter yet
  TX_CSI_2,      // ESC [ 2: a J now is the clear of the whole screen
  TX_CSI_MORE,   // any other parameters or intermediates
};

constexpr uint8_t ESC = 0x1B;
constexpr uint8_t HOME[] = {ESC, '[', 'H'};  // CUP - cursor position, to row 1 column 1

// Control bytes that keep their meaning on the line: NUL, BEL, BS, TAB, LF, VT,
// FF, CR and ESC. Every other byte below 20h is text, drawn as its glyph.
constexpr uint32_t LINE_CONTROLS = 1u << 0x00 | 1u << 0x07 | 1u << 0x08 | 1u << 0x09 | 1u << 0x0A | 1u << 0x0B |
                                   1u << 0x0C | 1u << 0x0D | 1u << 0x1B;

bool passes_raw(uint8_t b) { return b < 0x20 ? (LINE_CONTROLS >> b) & 1u : b < 0x7F; }

// The next state after b inside a sequence, or TX_TEXT with `ends` when b is its
// final byte; `broken` when b is no part of a sequence (it is then text).
uint8_t sequence_step(uint8_t state, uint8_t b, bool& ends, bool& broken) {
  ends = broken = false;
  const bool param = b >= 0x30 && b <= 0x3F;
  const bool inter = b >= 0x20 && b <= 0x2F;
  const bool final_csi = b >= 0x40 && b <= 0x7E;
  switch (state) {
    case TX_ESC:
      if (b == '[') return TX_CSI;
      if (inter) return TX_ESC_INTER;
      if (b >= 0x30 && b <= 0x7E) return ends = true, TX_TEXT;
      break;
    case TX_ESC_INTER:
      if (inter) return TX_ESC_INTER;
      if (b >= 0x30 && b <= 0x7E) return ends = true, TX_TEXT;
      break;
    case TX_CSI:
    case TX_CSI_2:
    case TX_CSI_MORE:
      if (param) return state == TX_CSI && b == '2' ? TX_CSI_2 : TX_CSI_MORE;
      if (inter) return TX_CSI_MORE;
      if (final_csi) return ends = true, TX_TEXT;
      break;
    default:
      break;
  }
  broken = true;
  return TX_TEXT;
}

uint8_t fold(uint32_t cp) {
  if (cp < 0x80) return static_cast<uint8_t>(cp);
  const int b = cp437_from_unicode(cp);
  return b < 0 ? '?' : static_cast<uint8_t>(b);
}

// How many of the first n bytes are text that is its own form on the line:
// printable ASCII and the line's controls in UTF-8; every byte but ESC (and, over
// telnet, FFh) in CP437.
int as_is_run(const uint8_t* in, int n, charset_out as) {
  if (as == charset_out::cp437) {
    const void* esc = std::memchr(in, ESC, static_cast<size_t>(n));
    return esc ? static_cast<int>(static_cast<const uint8_t*>(esc) - in) : n;
  }
  int k = 0;
  if (as == charset_out::utf8) {
    while (k < n && in[k] != ESC && passes_raw(in[k])) ++k;
  } else {
    while (k < n && in[k] != ESC && in[k] != 0xFF) ++k;
  }
  return k;
}

}  // namespace

namespace {

[[gnu::noinline]] int encode_pieces(charset_tx& s, const uint8_t* in, int n, uint8_t* out, int room, int& taken,
                                    charset_out as) {
  int used = 0;
  taken = 0;
  while (taken < n) {
    // Text outside a sequence, the bulk of any file shown, is copied as it is.
    if (s.esc == TX_TEXT) {
      const int run = as_is_run(in + taken, std::min(n - taken, room - used), as);
      std::memcpy(out + used, in + taken, static_cast<size_t>(run));
      used += run;
      taken += run;
      if (taken == n || used == room) break;
    }
    const uint8_t b = in[taken];
    uint8_t form[4];
    int len = 0;
    uint8_t next = TX_TEXT;
    bool ends = false, broken = s.esc == TX_TEXT;
    if (s.esc != TX_TEXT) next = sequence_step(s.esc, b, ends, broken);
    if (!broken) {
      form[len++] = b;
      if (ends && s.esc == TX_CSI_2 && b == 'J') {
        for (const uint8_t h : HOME) form[len++] = h;
      }
    } else if (b == ESC) {
      form[len++] = b;
      next = TX_ESC;
    } else if (as != charset_out::utf8) {
      form[len++] = b;
      if (b == 0xFF && as == charset_out::cp437_telnet) form[len++] = b;  // IAC IAC: the data byte FFh
    } else if (passes_raw(b)) {
      form[len++] = b;
    } else {
      char u[4];
      len = cp437_to_utf8(b, u);
      for (int i = 0; i < len; ++i) form[i] = static_cast<uint8_t>(u[i]);
    }
    if (used + len > room) break;
    for (int i = 0; i < len; ++i) out[used++] = form[i];
    s.esc = next;
    ++taken;
  }
  return used;
}

}  // namespace

int charset_encode(charset_tx& s, const uint8_t* in, int n, uint8_t* out, int room, int& taken, charset_out as) {
  // Plain text in CP437 outside a sequence, without the general loop's frame.
  if (s.esc == TX_TEXT && as == charset_out::cp437 && n > 0) {
    const int k = std::min(n, room);
    if (!std::memchr(in, ESC, static_cast<size_t>(k))) {
      std::memcpy(out, in, static_cast<size_t>(k));
      taken = k;
      return k;
    }
  }
  return encode_pieces(s, in, n, out, room, taken, as);
}

int charset_decode(charset_rx& s, const uint8_t* in, int n, uint8_t* out) {
  int used = 0;
  for (int i = 0; i < n; ++i) {
    const uint8_t b = in[i];
    if (s.need > 0) {
      if (b >= s.lo && b <= s.hi) {
        s.cp = s.cp << 6 | (b & 0x3Fu);
        s.lo = 0x80;
        s.hi = 0xBF;
        if (--s.need == 0) out[used++] = fold(s.cp);
        continue;
      }
      out[used++] = '?';  // the sequence so far is ill-formed; b starts afresh
      s.need = 0;
    }
    s.lo = 0x80;
    s.hi = 0xBF;
    if (b < 0x80) {
      out[used++] = b;
    } else if (b >= 0xC2 && b <= 0xDF) {
      s.cp = b & 0x1Fu;
      s.need = 1;
    } else if (b >= 0xE0 && b <= 0xEF) {
      s.cp = b & 0x0Fu;
      s.need = 2;
      if (b == 0xE0) s.lo = 0xA0;  // below is overlong
      if (b == 0xED) s.hi = 0x9F;  // above are the surrogates
    } else if (b >= 0xF0 && b <= 0xF4) {
      s.cp = b & 0x07u;
      s.need = 3;
      if (b == 0xF0) s.lo = 0x90;  // below is overlong
      if (b == 0xF4) s.hi = 0x8F;  // above is beyond U+10FFFF
    } else {
      out[used++] = '?';  // a stray continuation, C0/C1 (overlong leads), F5h-FFh
    }
  }
  return used;
}

}  // namespace pc::host
