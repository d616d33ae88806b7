// The key decoder: bytes typed on the sysop's terminal -> BIOS key words (scan code
// << 8 | ASCII, extended keys with ASCII 0). A pure state machine fed with byte
// chunks as read(2) returns them, so an escape sequence or a UTF-8 character may
// arrive split across reads. A lone ESC becomes the ESC key only when no further
// byte follows within KEYS_ESC_TIMEOUT_NS; the caller waits for keys_deadline()
// and then calls keys_expire(). Time is passed in (machine time, ns).
//
// Understood: printable ASCII with US-layout scan codes, control keys, Alt via the
// ESC prefix (never 8-bit meta), UTF-8 folded to CP437, and the function, cursor
// and editing keys in their xterm, linux console and rxvt forms, with xterm
// modifiers. Unknown sequences are swallowed whole, never turned into keys.
#pragma once
#include <cstddef>
#include <cstdint>

namespace pc::host {

constexpr uint64_t KEYS_NO_DEADLINE = UINT64_MAX;
constexpr uint64_t KEYS_ESC_TIMEOUT_NS = 50'000'000;  // 50 ms

using key_sink = void (*)(void* ctx, uint16_t key_word);

enum class key_state : uint8_t { ground, esc, csi, csi_linux, ss3, utf8 };

struct key_decoder {
  key_state state;
  bool alt;               // ESC ESC: the next key carries Alt (rxvt)
  bool bad;               // the sequence under way cannot be a key
  uint8_t nparams;
  uint16_t params[4];
  uint32_t cp;            // UTF-8 character being assembled
  uint8_t utf8_need;      // continuation bytes still expected
  uint8_t utf8_len;       // its total length
  uint64_t deadline_ns;   // when a pending prefix gives up
};

void keys_reset(key_decoder& d);
void keys_feed(key_decoder& d, const uint8_t* data, size_t n, uint64_t now_ns, key_sink sink, void* ctx);
uint64_t keys_deadline(const key_decoder& d);  // KEYS_NO_DEADLINE when nothing is pending
// At or after the deadline: a lone ESC becomes 011Bh, an unfinished sequence is dropped.
void keys_expire(key_decoder& d, uint64_t now_ns, key_sink sink, void* ctx);

// The key word of one typed byte outside any sequence (0 when it is no key).
uint16_t keys_ascii_word(uint8_t c);

}  // namespace pc::host
