// The caller's character set on the wire. The door always speaks CP437; a caller
// on a UTF-8 terminal (TOLVANE_CHARSET=utf8) gets every byte of text as the UTF-8
// of its CP437 glyph, and what the caller types is folded back to CP437 before the
// door sees it. Pure byte functions over a small state, so a sequence split across
// two writes or reads is handled like a whole one.
// Who calls: pc/host/line.cpp, the fuzzer. Never does I/O.
//
// Door to caller: the control bytes with a meaning on the line (BEL, BS, TAB, LF,
// FF, CR, ESC) and NUL and VT pass as they are; the other control bytes (01h-06h,
// 0Eh-1Ah, 1Ch-1Fh: the smileys, arrows, triangles) and 7Fh are drawn as their
// glyphs, as the PC's screen shows them. An escape sequence passes unchanged, and
// ESC[2J is followed by ESC[H, in CP437 too: a BBS terminal homes the cursor on a
// clear, xterm does not. No FFh ever leaves as UTF-8 (it has none), so telnet
// needs no escaping there; CP437 on telnet doubles it.
//
// Caller to door: ASCII passes; a character with a CP437 glyph becomes that byte;
// one without (a typed smiley included: it is not a Ctrl-A) becomes "?", and so
// does every ill-formed sequence (a stray continuation, an overlong form, a
// surrogate, beyond U+10FFFF), one "?" for each maximal ill-formed part. Nothing
// invalid ever reaches the door raw.
#pragma once
#include <cstdint>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace pc::host {

// Longest UTF-8 form of one door text byte (the J of ESC[2J takes 4 with its ESC[H).
constexpr int CHARSET_UTF8_MAX = 3;
// Longest form of any one door byte on the line, in every form.
constexpr int CHARSET_FORM_MAX = 4;
// A read of n bytes decodes to at most n + CHARSET_DECODE_EXTRA bytes: the "?" of
// a sequence the read before left open comes with this read's bytes.
constexpr int CHARSET_DECODE_EXTRA = 1;

// The escape-sequence state outside any sequence (its other values are charset.cpp's).
constexpr uint8_t CHARSET_TX_TEXT = 0;

struct charset_tx {
  uint8_t esc = CHARSET_TX_TEXT;  // escape-sequence state, private to charset.cpp
};

struct charset_rx {
  uint32_t cp = 0;   // the code point so far
  uint8_t need = 0;  // continuation bytes still to come
  uint8_t lo = 0x80, hi = 0xBF;  // the range the next continuation byte must be in
};

// What the door's bytes become on the line: UTF-8; CP437 as it is; CP437 with
// FFh doubled, as telnet's data must be. In each, ESC[2J is followed by ESC[H.
enum class charset_out : uint8_t { utf8, cp437, cp437_telnet };

// Door bytes into out (room bytes) in the form given. Stops before a byte whose
// whole form does not fit; returns the bytes of out used, and in `taken` how many
// of the n door bytes they carry.
int charset_encode(charset_tx& s, const uint8_t* in, int n, uint8_t* out, int room, int& taken,
                   charset_out form = charset_out::utf8);

namespace charset_detail {
inline uint64_t load8(const uint8_t* p) {
  uint64_t v;
  __builtin_memcpy(&v, p, sizeof v);
  return v;
}
inline void store8(uint8_t* p, uint64_t v) { __builtin_memcpy(p, &v, sizeof v); }
// Whether a byte of v is ESC: x has a zero byte exactly then, and the test is
// the classic one for that (it may point at the wrong byte, never at a word
// without a zero).
inline bool has_esc(uint64_t v) {
  constexpr uint64_t ONES = 0x0101010101010101ull;
  const uint64_t x = v ^ (ONES * 0x1B);
  return ((x - ONES) & ~x & (ONES << 7)) != 0;
}
}  // namespace charset_detail

// The common piece, inline: a transmitter's burst (8 to 16 bytes) of plain
// CP437 text, while the state is outside any sequence and out has room for 16,
// looked at and copied as two words that overlap, without a call. False, with
// nothing copied that counts, when it holds an ESC: charset_encode's then.
[[gnu::always_inline]] inline bool charset_copy_plain(const uint8_t* in, int n, uint8_t* out) {
  using namespace charset_detail;
#if defined(__SSE2__)
  // The two words side by side in one register, all their bytes compared at once.
  const __m128i first = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(in));
  const __m128i last = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(in + n - 8));
  const __m128i esc = _mm_cmpeq_epi8(_mm_unpacklo_epi64(first, last), _mm_set1_epi8(0x1B));
  if (_mm_movemask_epi8(esc) != 0) return false;
  _mm_storel_epi64(reinterpret_cast<__m128i*>(out), first);
  _mm_storel_epi64(reinterpret_cast<__m128i*>(out + n - 8), last);
#else
  const uint64_t first = load8(in), last = load8(in + n - 8);
  if (has_esc(first) || has_esc(last)) return false;
  store8(out, first);
  store8(out + n - 8, last);
#endif
  return true;
}

// charset_copy_plain for fewer than 8 bytes (the last of a run), a byte at a time.
[[gnu::noinline]] inline bool charset_copy_short(const uint8_t* in, int n, uint8_t* out) {
  for (int i = 0; i < n; ++i) {
    if (in[i] == 0x1B) return false;
    out[i] = in[i];
  }
  return true;
}

// The caller's UTF-8 to CP437: n bytes of in into out, which must hold n +
// CHARSET_DECODE_EXTRA. Returns the bytes written. A sequence left open at the end
// waits in s for the next read.
int charset_decode(charset_rx& s, const uint8_t* in, int n, uint8_t* out);

}  // namespace pc::host
