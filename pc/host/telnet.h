// The telnet layer of a caller's line (RFC 854/855): what a peer on a telnet
// socket sends besides data is taken out of the input, and data bytes FFh are
// doubled on output. Pure byte functions over a small parser state, so a command
// split across two reads (an IAC at a buffer edge) is handled like a whole one.
// Who calls: pc/host/line.cpp, the fuzzer. Never does I/O, never answers options:
// the BBS has negotiated the session before the door runs.
#pragma once
#include <cstdint>

namespace pc::host {

constexpr uint8_t TELNET_IAC = 0xFF;   // interpret as command
constexpr uint8_t TELNET_DONT = 0xFE;
constexpr uint8_t TELNET_DO = 0xFD;
constexpr uint8_t TELNET_WONT = 0xFC;
constexpr uint8_t TELNET_WILL = 0xFB;
constexpr uint8_t TELNET_SB = 0xFA;    // subnegotiation begin
constexpr uint8_t TELNET_SE = 0xF0;    // subnegotiation end

struct telnet_rx {
  uint8_t state = 0;  // private to telnet.cpp
};

// Removes telnet commands from n received bytes, in place: IAC IAC is a data
// byte FFh, IAC WILL/WONT/DO/DONT x, IAC SB ... IAC SE and every other IAC x are
// dropped; CR LF and CR NUL arrive as CR. Returns the data bytes left (<= n).
int telnet_decode(telnet_rx& s, uint8_t* buf, int n);

// Copies data bytes into out (room bytes), doubling FFh. Stops before a byte that
// does not fit whole; returns the bytes of out used, and in `taken` how many of
// the n input bytes they carry.
int telnet_encode(const uint8_t* in, int n, uint8_t* out, int room, int& taken);

}  // namespace pc::host
