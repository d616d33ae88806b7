// The key decoder's state machine. Who calls: the console binding (pc/console.cpp)
// with each chunk read from the terminal, and at its deadline. It never blocks and
// never looks at the clock itself; it only hands key words to the sink.
#include "pc/host/keys.h"

#include "pc/host/cp437.h"
#include "pc/host/key_codes.h"

namespace pc::host {
namespace {

// Scan codes of the US layout for 20h-7Eh (shifted and unshifted share a key).
constexpr uint8_t SCAN[95] = {
    0x39, 0x02, 0x28, 0x04, 0x05, 0x06, 0x08, 0x28,  //   ! " # $ % & '
    0x0A, 0x0B, 0x09, 0x0D, 0x33, 0x0C, 0x34, 0x35,  // ( ) * + , - . /
    0x0B, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0x08,  // 0 1 2 3 4 5 6 7
    0x09, 0x0A, 0x27, 0x27, 0x33, 0x0D, 0x34, 0x35,  // 8 9 : ; < = > ?
    0x03, 0x1E, 0x30, 0x2E, 0x20, 0x12, 0x21, 0x22,  // @ A B C D E F G
    0x23, 0x17, 0x24, 0x25, 0x26, 0x32, 0x31, 0x18,  // H I J K L M N O
    0x19, 0x10, 0x13, 0x1F, 0x14, 0x16, 0x2F, 0x11,  // P Q R S T U V W
    0x2D, 0x15, 0x2C, 0x1A, 0x2B, 0x1B, 0x07, 0x0C,  // X Y Z [ \ ] ^ _
    0x29, 0x1E, 0x30, 0x2E, 0x20, 0x12, 0x21, 0x22,  // ` a b c d e f g
    0x23, 0x17, 0x24, 0x25, 0x26, 0x32, 0x31, 0x18,  // h i j k l m n o
    0x19, 0x10, 0x13, 0x1F, 0x14, 0x16, 0x2F, 0x11,  // p q r s t u v w
    0x2D, 0x15, 0x2C, 0x1A, 0x2B, 0x1B, 0x29,        // x y z { | } ~
};

constexpr uint16_t ext(uint8_t scan) { return static_cast<uint16_t>(scan << 8); }

enum mod : uint8_t { MOD_NONE, MOD_SHIFT, MOD_CTRL, MOD_ALT };

// xterm modifier parameter: 1 + (shift 1 | alt 2 | ctrl 4 | meta 8). The BIOS has
// one code per key and modifier, so the strongest one wins: Ctrl, then Alt.
mod xterm_mod(uint16_t m) {
  if (m < 2) return MOD_NONE;
  const unsigned bits = m - 1u;
  if (bits & 4) return MOD_CTRL;
  if (bits & 10) return MOD_ALT;
  if (bits & 1) return MOD_SHIFT;
  return MOD_NONE;
}

// Function keys 1-12 under each modifier.
uint16_t fkey(int n, mod m) {
  if (n >= 1 && n <= 10) {
    const int i = n - 1;
    switch (m) {
      case MOD_SHIFT: return static_cast<uint16_t>(KEY_SHIFT_F1 + ext(static_cast<uint8_t>(i)));
      case MOD_CTRL: return static_cast<uint16_t>(KEY_CTRL_F1 + ext(static_cast<uint8_t>(i)));
      case MOD_ALT: return static_cast<uint16_t>(KEY_ALT_F1 + ext(static_cast<uint8_t>(i)));
      default: return static_cast<uint16_t>(KEY_F1 + ext(static_cast<uint8_t>(i)));
    }
  }
  if (n == 11 || n == 12) {
    const int i = n - 11;
    switch (m) {
      case MOD_SHIFT: return static_cast<uint16_t>(KEY_SHIFT_F11 + ext(static_cast<uint8_t>(i)));
      case MOD_CTRL: return static_cast<uint16_t>(KEY_CTRL_F11 + ext(static_cast<uint8_t>(i)));
      case MOD_ALT: return static_cast<uint16_t>(KEY_ALT_F11 + ext(static_cast<uint8_t>(i)));
      default: return static_cast<uint16_t>(KEY_F11 + ext(static_cast<uint8_t>(i)));
    }
  }
  return 0;
}

// Cursor and editing keys: plain (also with Shift), Ctrl and Alt key words.
enum nav { NAV_HOME, NAV_UP, NAV_PGUP, NAV_LEFT, NAV_RIGHT, NAV_END, NAV_DOWN, NAV_PGDN, NAV_INS, NAV_DEL };
constexpr uint16_t NAV_KEY[10][3] = {
    {KEY_HOME, KEY_CTRL_HOME, KEY_ALT_HOME},    {KEY_UP, KEY_CTRL_UP, KEY_ALT_UP},
    {KEY_PGUP, KEY_CTRL_PGUP, KEY_ALT_PGUP},    {KEY_LEFT, KEY_CTRL_LEFT, KEY_ALT_LEFT},
    {KEY_RIGHT, KEY_CTRL_RIGHT, KEY_ALT_RIGHT}, {KEY_END, KEY_CTRL_END, KEY_ALT_END},
    {KEY_DOWN, KEY_CTRL_DOWN, KEY_ALT_DOWN},    {KEY_PGDN, KEY_CTRL_PGDN, KEY_ALT_PGDN},
    {KEY_INS, KEY_CTRL_INS, KEY_ALT_INS},       {KEY_DEL, KEY_CTRL_DEL, KEY_ALT_DEL},
};

uint16_t navkey(nav k, mod m) {
  const int col = m == MOD_CTRL ? 1 : m == MOD_ALT ? 2 : 0;
  return NAV_KEY[k][col];
}

// Final letters shared by CSI and SS3: arrows, Home, End, F1-F4.
uint16_t letter_key(uint8_t f, mod m) {
  switch (f) {
    case 'A': return navkey(NAV_UP, m);
    case 'B': return navkey(NAV_DOWN, m);
    case 'C': return navkey(NAV_RIGHT, m);
    case 'D': return navkey(NAV_LEFT, m);
    case 'H': return navkey(NAV_HOME, m);
    case 'F': return navkey(NAV_END, m);
    case 'P': case 'Q': case 'R': case 'S': return fkey(f - 'P' + 1, m);
    default: return 0;
  }
}

// ESC [ n ~ (vt220/xterm), with rxvt's ^ (Ctrl) and $ (Shift) endings.
uint16_t tilde_key(uint16_t n, mod m) {
  switch (n) {
    case 1: case 7: return navkey(NAV_HOME, m);
    case 2: return navkey(NAV_INS, m);
    case 3: return navkey(NAV_DEL, m);
    case 4: case 8: return navkey(NAV_END, m);
    case 5: return navkey(NAV_PGUP, m);
    case 6: return navkey(NAV_PGDN, m);
    case 11: case 12: case 13: case 14: case 15: return fkey(n - 10, m);
    case 17: case 18: case 19: case 20: case 21: return fkey(n - 11, m);
    case 23: case 24: return fkey(n - 12, m);
    // rxvt sends Shift-F3..F10 as F13..F20.
    case 25: case 26: return fkey(n - 22, MOD_SHIFT);
    case 28: case 29: return fkey(n - 23, MOD_SHIFT);
    case 31: case 32: case 33: case 34: return fkey(n - 24, MOD_SHIFT);
    default: return 0;
  }
}

mod with_alt(mod m, bool alt) { return alt && m == MOD_NONE ? MOD_ALT : m; }

void emit(key_sink sink, void* ctx, uint16_t k) {
  if (k) sink(ctx, k);
}

// Alt with a typed byte (ESC prefix). The BIOS gives Alt combinations ASCII 0, and
// the digit row its own codes.
uint16_t alt_word(uint8_t c) {
  if (c >= '1' && c <= '9') return static_cast<uint16_t>(KEY_ALT_1 + ext(static_cast<uint8_t>(c - '1')));
  if (c == '0') return KEY_ALT_0;
  if (c == '-') return KEY_ALT_MINUS;
  if (c == '=') return KEY_ALT_EQUALS;
  if (c == ' ') return KEY_SPACE;
  if (c > 0x20 && c < 0x7F) return ext(SCAN[c - 0x20]);
  if (c == '\r' || c == '\n') return KEY_ALT_ENTER;
  if (c == 0x7F || c == 0x08) return KEY_ALT_BACKSPACE;
  if (c == '\t') return KEY_ALT_TAB;
  return 0;
}

void start_params(key_decoder& d) {
  d.nparams = 0;
  d.bad = false;
  for (auto& p : d.params) p = 0;
}

void finish_csi(key_decoder& d, uint8_t f, key_sink sink, void* ctx) {
  d.state = key_state::ground;
  const bool alt = d.alt;
  d.alt = false;
  if (d.bad) return;
  const int np = d.nparams + 1;  // a final after digits closes the last parameter
  const uint16_t p0 = d.params[0];
  const mod m = with_alt(np >= 2 ? xterm_mod(d.params[1]) : MOD_NONE, alt);
  switch (f) {
    case '~': emit(sink, ctx, tilde_key(p0, m)); return;
    case '^': emit(sink, ctx, tilde_key(p0, MOD_CTRL)); return;
    case '@': emit(sink, ctx, tilde_key(p0, MOD_CTRL)); return;
    case '$': emit(sink, ctx, tilde_key(p0, MOD_SHIFT)); return;
    case 'Z': emit(sink, ctx, KEY_SHIFT_TAB); return;
    case 'a': case 'b': case 'c': case 'd':     // rxvt Shift-arrows
      emit(sink, ctx, letter_key(static_cast<uint8_t>(f - 0x20), with_alt(MOD_NONE, alt)));
      return;
    default:
      // Letter keys carry at most "1;m" (ESC [1;5A). ESC [ P..S only as xterm's
      // modified F1-F4 (ESC [1;2P); bare ESC [P is DCH. Anything else (a cursor
      // report, say) is no key.
      if (np > 2 || p0 > 1 || (np == 2 && (d.params[1] < 2 || d.params[1] > 16))) return;
      if (f >= 'P' && f <= 'S' && np < 2) return;
      emit(sink, ctx, letter_key(f, m));
      return;
  }
}

void finish_ss3(key_decoder& d, uint8_t f, key_sink sink, void* ctx) {
  d.state = key_state::ground;
  const bool alt = d.alt;
  d.alt = false;
  if (d.bad) return;
  // Old xterms put the modifier straight after ESC O (ESC O 5 P).
  const mod m = with_alt(xterm_mod(d.params[d.nparams < 4 ? d.nparams : 3]), alt);
  if (f == 'M') {
    emit(sink, ctx, alt ? KEY_ALT_ENTER : KEY_ENTER);  // keypad Enter
  } else if (f >= 'a' && f <= 'd') {            // rxvt Ctrl-arrows
    emit(sink, ctx, letter_key(static_cast<uint8_t>(f - 0x20), MOD_CTRL));
  } else {
    emit(sink, ctx, letter_key(f, m));
  }
}

void feed_utf8(key_decoder& d, uint8_t c, key_sink sink, void* ctx) {
  if ((c & 0xC0) != 0x80) {  // not a continuation: drop what was assembled
    d.state = key_state::ground;
    return;
  }
  d.cp = (d.cp << 6) | (c & 0x3F);
  if (--d.utf8_need) return;
  d.state = key_state::ground;
  static constexpr uint32_t MIN_CP[5] = {0, 0, 0x80, 0x800, 0x10000};
  if (d.cp < MIN_CP[d.utf8_len] || d.cp > 0x10FFFF) return;  // overlong or out of range
  const int b = cp437_from_unicode(d.cp);
  if (b >= 0x20 && b < 0x7F) emit(sink, ctx, keys_ascii_word(static_cast<uint8_t>(b)));
  else if (b >= 0x80) emit(sink, ctx, static_cast<uint16_t>(b));  // no key of its own: scan 0
}

void feed_ground(key_decoder& d, uint8_t c, key_sink sink, void* ctx) {
  if (c == 0x1B) {
    d.state = key_state::esc;
    d.alt = false;
    return;
  }
  if (c < 0x80) {
    emit(sink, ctx, keys_ascii_word(c));
    return;
  }
  // UTF-8 lead bytes; anything else (8-bit meta, stray continuations) is dropped.
  if (c >= 0xC2 && c <= 0xDF) {
    d.cp = c & 0x1F;
    d.utf8_need = 1;
  } else if (c >= 0xE0 && c <= 0xEF) {
    d.cp = c & 0x0F;
    d.utf8_need = 2;
  } else if (c >= 0xF0 && c <= 0xF4) {
    d.cp = c & 0x07;
    d.utf8_need = 3;
  } else {
    return;
  }
  d.utf8_len = static_cast<uint8_t>(d.utf8_need + 1);
  d.state = key_state::utf8;
}

// Parameter and intermediate bytes of CSI and SS3 (ECMA-48 5.4).
bool collect_param(key_decoder& d, uint8_t c, bool csi) {
  if (c >= '0' && c <= '9') {
    if (d.nparams < 4) {
      const uint32_t v = d.params[d.nparams] * 10u + (c - '0');
      d.params[d.nparams] = static_cast<uint16_t>(v > 9999 ? 9999 : v);
    }
    return true;
  }
  if (c == ';') {
    if (d.nparams < 4) ++d.nparams;
    return true;
  }
  if ((c >= 0x3C && c <= 0x3F) || c == ':' || (c >= 0x20 && c <= 0x2F && (c != '$' || !csi))) {
    d.bad = true;  // private or intermediate: a report or a sequence we do not know
    return true;
  }
  return false;
}

void feed_byte(key_decoder& d, uint8_t c, key_sink sink, void* ctx) {
  switch (d.state) {
    case key_state::ground: feed_ground(d, c, sink, ctx); return;
    case key_state::utf8: {
      const bool cont = (c & 0xC0) == 0x80;
      feed_utf8(d, c, sink, ctx);
      if (!cont) feed_ground(d, c, sink, ctx);
      return;
    }
    case key_state::esc:
      if (c == '[') {
        d.state = key_state::csi;
        start_params(d);
      } else if (c == 'O') {
        d.state = key_state::ss3;
        start_params(d);
      } else if (c == 0x1B) {
        if (d.alt) emit(sink, ctx, KEY_ESC);  // ESC ESC ESC: the first is a key
        d.alt = true;
      } else {
        d.state = key_state::ground;
        const bool twice = d.alt;
        d.alt = false;
        if (twice) emit(sink, ctx, KEY_ESC);
        const uint16_t a = alt_word(c);
        if (a) {
          emit(sink, ctx, a);
        } else {  // ESC and a control key: two keys
          emit(sink, ctx, KEY_ESC);
          feed_ground(d, c, sink, ctx);
        }
      }
      return;
    case key_state::csi:
      if (c == '[' && d.nparams == 0 && d.params[0] == 0 && !d.bad) {
        d.state = key_state::csi_linux;
        return;
      }
      [[fallthrough]];
    case key_state::ss3:
      if (collect_param(d, c, d.state == key_state::csi)) return;
      if (c >= 0x40 && c <= 0x7E) {
        if (d.state == key_state::csi) finish_csi(d, c, sink, ctx);
        else finish_ss3(d, c, sink, ctx);
        return;
      }
      if (c == '$' && d.state == key_state::csi) {
        finish_csi(d, c, sink, ctx);
        return;
      }
      // A control byte inside a sequence: the sequence was cut; the byte counts.
      d.state = key_state::ground;
      d.alt = false;
      feed_ground(d, c, sink, ctx);
      return;
    case key_state::csi_linux: {
      d.state = key_state::ground;
      const bool alt = d.alt;
      d.alt = false;
      if (c >= 'A' && c <= 'E') emit(sink, ctx, fkey(c - 'A' + 1, with_alt(MOD_NONE, alt)));
      else if (c < 0x20 || c == 0x7F) feed_ground(d, c, sink, ctx);
      return;
    }
  }
}

}  // namespace

uint16_t keys_ascii_word(uint8_t c) {
  if (c >= 0x20 && c < 0x7F) return static_cast<uint16_t>(SCAN[c - 0x20] << 8 | c);
  switch (c) {
    case '\r': case '\n': return KEY_ENTER;
    case 0x08: case 0x7F: return KEY_BACKSPACE;
    case '\t': return KEY_TAB;
    case 0x1B: return KEY_ESC;
    case 0x00: return KEY_CTRL_2;
    case 0x1C: return KEY_CTRL_BACKSLASH;
    case 0x1D: return KEY_CTRL_RIGHT_BRACKET;
    case 0x1E: return KEY_CTRL_CARET;
    case 0x1F: return KEY_CTRL_UNDERSCORE;
    default: break;
  }
  if (c >= 0x01 && c <= 0x1A) return static_cast<uint16_t>(SCAN['a' + c - 1 - 0x20] << 8 | c);
  return 0;
}

void keys_reset(key_decoder& d) {
  d = key_decoder{};
  d.deadline_ns = KEYS_NO_DEADLINE;
}

void keys_feed(key_decoder& d, const uint8_t* data, size_t n, uint64_t now_ns, key_sink sink, void* ctx) {
  if (!n) return;
  for (size_t i = 0; i < n; ++i) feed_byte(d, data[i], sink, ctx);
  d.deadline_ns = d.state == key_state::ground ? KEYS_NO_DEADLINE : now_ns + KEYS_ESC_TIMEOUT_NS;
}

uint64_t keys_deadline(const key_decoder& d) { return d.state == key_state::ground ? KEYS_NO_DEADLINE : d.deadline_ns; }

void keys_expire(key_decoder& d, uint64_t now_ns, key_sink sink, void* ctx) {
  if (d.state == key_state::ground || now_ns < d.deadline_ns) return;
  const key_state s = d.state;
  const bool alt = d.alt;
  const bool bare = !d.bad && d.nparams == 0 && d.params[0] == 0;
  keys_reset(d);
  if (s == key_state::esc) {
    emit(sink, ctx, KEY_ESC);
    if (alt) emit(sink, ctx, KEY_ESC);
  } else if (s == key_state::ss3 && bare && !alt) {
    // ESC O and nothing more: the sysop typed Alt-O.
    emit(sink, ctx, ext(SCAN['O' - 0x20]));
  }
}

}  // namespace pc::host
