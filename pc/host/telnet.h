// The telnet layer of a caller's line (RFC 854/855): what a peer on a telnet
// socket sends besides data is taken out of the input, data bytes FFh are doubled
// on output, and option negotiation is answered by the Q method of RFC 1143, so
// neither side can start a negotiation loop. At start the door offers to echo and
// to suppress go-ahead both ways (the caller's client is then in character mode,
// echoing nothing itself) and binary both ways where the client agrees; every
// other option is refused. Pure byte functions over a small state, so a command
// split across two reads (an IAC at a buffer edge) is handled like a whole one.
// Who calls: pc/host/line.cpp, the fuzzer. Never does I/O: answers are bytes the
// line queues for the peer.
#pragma once
#include <cstdint>

namespace pc::host {

constexpr uint8_t TELNET_IAC = 0xFF;   // interpret as command
constexpr uint8_t TELNET_DONT = 0xFE;
constexpr uint8_t TELNET_DO = 0xFD;
constexpr uint8_t TELNET_WONT = 0xFC;
constexpr uint8_t TELNET_WILL = 0xFB;
constexpr uint8_t TELNET_SB = 0xFA;    // subnegotiation begin
constexpr uint8_t TELNET_EC = 0xF7;    // erase character
constexpr uint8_t TELNET_SE = 0xF0;    // subnegotiation end

// Options (the IANA telnet option numbers) the door takes part in.
constexpr uint8_t TELOPT_BINARY = 0;   // RFC 856
constexpr uint8_t TELOPT_ECHO = 1;     // RFC 857
constexpr uint8_t TELOPT_SGA = 3;      // RFC 858, suppress go-ahead

// Longest offer telnet_start writes.
constexpr int TELNET_START_MAX = 15;
// A read of n bytes brings at most n + TELNET_REPLY_CARRY bytes of answers: a
// command whose first two bytes came in the read before is answered by this one.
constexpr int TELNET_REPLY_CARRY = 2;

// One side of one option (RFC 1143): where it stands, and whether the opposite
// of what is being negotiated was asked for meanwhile (the queue bit).
enum class telnet_q : uint8_t { no, yes, want_no, want_yes };
struct telnet_side {
  telnet_q q = telnet_q::no;
  bool opposite = false;
};

// What a side answers a received WILL/DO (positive) or WONT/DONT.
enum class telnet_answer : uint8_t { none, agree, refuse };  // agree: DO/WILL, refuse: DONT/WONT

// The Q method's receive rule as a pure step: side s gets a positive or negative
// request for an option it accepts (acceptable) or not; returns the answer and
// updates s. Disabling is always accepted, as RFC 854 requires.
telnet_answer telnet_q_receive(telnet_side& s, bool positive, bool acceptable);

struct telnet_state {
  uint8_t rx = 0;    // parser state, private to telnet.cpp
  uint8_t verb = 0;  // WILL/WONT/DO/DONT waiting for its option byte
  telnet_side us[256];   // options the door performs (asked with DO, answered WILL/WONT)
  telnet_side him[256];  // options the peer performs (asked with WILL, answered DO/DONT)
};

// Answers to the peer, written by telnet_decode: room must be at least n +
// TELNET_REPLY_CARRY for a read of n bytes, or answers that do not fit are lost.
struct telnet_reply {
  uint8_t* buf;
  int room;
  int len = 0;
};

// The offer at the start of a line: WILL ECHO, WILL SGA, DO SGA, WILL BINARY, DO
// BINARY. Writes at most TELNET_START_MAX bytes into out (room bytes); returns them.
int telnet_start(telnet_state& s, uint8_t* out, int room);

// True once the peer has answered every offer of telnet_start (the client is in
// the mode it will keep: what its terminal sends reaches us at once, unechoed).
bool telnet_settled(const telnet_state& s);

// Removes telnet commands from n received bytes, in place: IAC IAC is a data byte
// FFh, IAC EC is a Backspace (08h), IAC WILL/WONT/DO/DONT x is answered into
// reply, IAC SB ... IAC SE and every other IAC x are dropped; CR LF and CR NUL
// arrive as CR. Returns the data bytes left (<= n).
int telnet_decode(telnet_state& s, uint8_t* buf, int n, telnet_reply& reply);

// Copies data bytes into out (room bytes), doubling FFh. Stops before a byte that
// does not fit whole; returns the bytes of out used, and in `taken` how many of
// the n input bytes they carry.
int telnet_encode(const uint8_t* in, int n, uint8_t* out, int room, int& taken);

}  // namespace pc::host
