// Telnet input parser, option answers and output escaping. The parser is a table
// of states (RFC 854 command structure): data, after CR, after IAC, after a
// negotiation verb (one option byte follows), inside a subnegotiation, and IAC
// inside one. Negotiation follows the Q method of RFC 1143 on each side of each
// option: a request that agrees with where a side already stands is not
// answered, so no answer ever draws another.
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
constexpr uint8_t BS = 0x08;

// What the door performs (WILL) and what it lets the peer perform (DO).
bool we_perform(uint8_t opt) { return opt == TELOPT_BINARY || opt == TELOPT_ECHO || opt == TELOPT_SGA; }
bool peer_may_perform(uint8_t opt) { return opt == TELOPT_BINARY || opt == TELOPT_SGA; }

void put3(telnet_reply& r, uint8_t verb, uint8_t opt) {
  if (r.len + 3 > r.room) return;
  r.buf[r.len++] = TELNET_IAC;
  r.buf[r.len++] = verb;
  r.buf[r.len++] = opt;
}

// A received WILL/WONT is about the peer's side (answered DO/DONT), a DO/DONT
// about ours (answered WILL/WONT).
void negotiate(telnet_state& s, uint8_t verb, uint8_t opt, telnet_reply& r) {
  const bool about_peer = verb == TELNET_WILL || verb == TELNET_WONT;
  const bool positive = verb == TELNET_WILL || verb == TELNET_DO;
  telnet_side& side = about_peer ? s.him[opt] : s.us[opt];
  const bool acceptable = about_peer ? peer_may_perform(opt) : we_perform(opt);
  switch (telnet_q_receive(side, positive, acceptable)) {
    case telnet_answer::agree: put3(r, about_peer ? TELNET_DO : TELNET_WILL, opt); break;
    case telnet_answer::refuse: put3(r, about_peer ? TELNET_DONT : TELNET_WONT, opt); break;
    case telnet_answer::none: break;
  }
}

// Asks for a side to be enabled (RFC 1143 "we want it on"); true when a request
// must be sent.
bool ask_enable(telnet_side& side) {
  switch (side.q) {
    case telnet_q::no:
      side.q = telnet_q::want_yes;
      return true;
    case telnet_q::want_no:
      side.opposite = true;  // enable again once the disable is answered
      return false;
    case telnet_q::want_yes:
      side.opposite = false;
      return false;
    case telnet_q::yes:
      return false;
  }
  return false;
}

}  // namespace

telnet_answer telnet_q_receive(telnet_side& s, bool positive, bool acceptable) {
  if (positive) {
    switch (s.q) {
      case telnet_q::no:
        if (!acceptable) return telnet_answer::refuse;
        s.q = telnet_q::yes;
        return telnet_answer::agree;
      case telnet_q::yes:
        return telnet_answer::none;
      case telnet_q::want_no:
        // Our disable answered by an enable: the peer is in error; it stays off.
        // With the opposite queued we wanted it on again anyway.
        s.q = s.opposite ? telnet_q::yes : telnet_q::no;
        s.opposite = false;
        return telnet_answer::none;
      case telnet_q::want_yes:
        if (!s.opposite) {
          s.q = telnet_q::yes;
          return telnet_answer::none;
        }
        s.q = telnet_q::want_no;
        s.opposite = false;
        return telnet_answer::refuse;
    }
  } else {
    switch (s.q) {
      case telnet_q::no:
        return telnet_answer::none;
      case telnet_q::yes:
        s.q = telnet_q::no;
        return telnet_answer::refuse;
      case telnet_q::want_no:
        if (!s.opposite) {
          s.q = telnet_q::no;
          return telnet_answer::none;
        }
        s.q = telnet_q::want_yes;
        s.opposite = false;
        return telnet_answer::agree;
      case telnet_q::want_yes:
        s.q = telnet_q::no;
        s.opposite = false;
        return telnet_answer::none;
    }
  }
  return telnet_answer::none;
}

namespace {

constexpr struct {
  bool ours;  // WILL (our side) or DO (the peer's)
  uint8_t opt;
} OFFER[] = {{true, TELOPT_ECHO}, {true, TELOPT_SGA}, {false, TELOPT_SGA}, {true, TELOPT_BINARY},
             {false, TELOPT_BINARY}};

bool waiting(const telnet_side& side) { return side.q == telnet_q::want_yes || side.q == telnet_q::want_no; }

}  // namespace

bool telnet_settled(const telnet_state& s) {
  for (const auto& o : OFFER) {
    if (waiting(o.ours ? s.us[o.opt] : s.him[o.opt])) return false;
  }
  return true;
}

int telnet_start(telnet_state& s, uint8_t* out, int room) {
  telnet_reply r{out, room};
  for (const auto& o : OFFER) {
    if (ask_enable(o.ours ? s.us[o.opt] : s.him[o.opt])) put3(r, o.ours ? TELNET_WILL : TELNET_DO, o.opt);
  }
  return r.len;
}

int telnet_decode(telnet_state& s, uint8_t* buf, int n, telnet_reply& reply) {
  int out = 0;
  for (int i = 0; i < n; ++i) {
    const uint8_t b = buf[i];
    switch (s.rx) {
      case RX_CR:
        s.rx = RX_DATA;
        if (b == LF || b == NUL) break;
        [[fallthrough]];
      case RX_DATA:
        if (b == TELNET_IAC) {
          s.rx = RX_IAC;
        } else {
          buf[out++] = b;
          if (b == CR) s.rx = RX_CR;
        }
        break;
      case RX_IAC:
        s.rx = RX_DATA;
        if (b == TELNET_IAC) {
          buf[out++] = b;
        } else if (b == TELNET_EC) {
          buf[out++] = BS;  // a client's Backspace in its line mode
        } else if (b >= TELNET_WILL && b <= TELNET_DONT) {
          s.verb = b;
          s.rx = RX_OPTION;
        } else if (b == TELNET_SB) {
          s.rx = RX_SB;
        }  // NOP, GA, AYT, BRK, a stray SE...: two bytes, no data
        break;
      case RX_OPTION:
        negotiate(s, s.verb, b, reply);
        s.rx = RX_DATA;
        break;
      case RX_SB:
        if (b == TELNET_IAC) s.rx = RX_SB_IAC;
        break;
      case RX_SB_IAC:
        // IAC SE ends it; IAC IAC is an FFh of the subnegotiation's own data.
        s.rx = b == TELNET_SE ? RX_DATA : RX_SB;
        break;
      default:
        s.rx = RX_DATA;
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
