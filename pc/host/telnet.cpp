// Telnet input parser and output escaping. The parser is a table of states
// (RFC 854 command structure): data, after CR, after IAC, after a negotiation
// verb (one option byte follows), inside a subnegotiation, and IAC inside one.
#include "pc/host/telnet.h"

namespace pc::host {
namespace {

enum : uint8_t {
  RX_DATA,
  RX_CR,       // a CR was delivered; LF or NUL after it belong to it
  RX_IAC,      // IAC seen
  RX_OPTION,   // WILL/WONT/DO/DONT seen: the option byte is next
  RX_SB,       // inside IAC SB ...
  RX_SB_IAC,   // IAC inside a subnegotiation
};

constexpr uint8_t CR = 0x0D;
constexpr uint8_t LF = 0x0A;
constexpr uint8_t NUL = 0x00;

}  // namespace

int telnet_decode(telnet_rx& s, uint8_t* buf, int n) {
  int out = 0;
  for (int i = 0; i < n; ++i) {
    const uint8_t b = buf[i];
    switch (s.state) {
      case RX_CR:
        s.state = RX_DATA;
        if (b == LF || b == NUL) break;
        [[fallthrough]];
      case RX_DATA:
        if (b == TELNET_IAC) {
          s.state = RX_IAC;
        } else {
          buf[out++] = b;
          if (b == CR) s.state = RX_CR;
        }
        break;
      case RX_IAC:
        if (b == TELNET_IAC) {
          buf[out++] = b;
          s.state = RX_DATA;
        } else if (b >= TELNET_WILL && b <= TELNET_DONT) {
          s.state = RX_OPTION;
        } else if (b == TELNET_SB) {
          s.state = RX_SB;
        } else {
          s.state = RX_DATA;  // NOP, GA, AYT, BRK, a stray SE...: two bytes, no data
        }
        break;
      case RX_OPTION:
        s.state = RX_DATA;
        break;
      case RX_SB:
        if (b == TELNET_IAC) s.state = RX_SB_IAC;
        break;
      case RX_SB_IAC:
        // IAC SE ends it; IAC IAC is an FFh of the subnegotiation's own data.
        s.state = b == TELNET_SE ? RX_DATA : RX_SB;
        break;
      default:
        s.state = RX_DATA;
        break;
    }
  }
  return out;
}

int telnet_encode(const uint8_t* in, int n, uint8_t* out, int room, int& taken) {
  int used = 0;
  taken = 0;
  while (taken < n) {
    const uint8_t b = in[taken];
    const int need = b == TELNET_IAC ? 2 : 1;
    if (used + need > room) break;
    out[used++] = b;
    if (b == TELNET_IAC) out[used++] = b;
    ++taken;
  }
  return used;
}

}  // namespace pc::host
