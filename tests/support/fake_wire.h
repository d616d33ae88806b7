// A scripted wire for tests of the serial devices: the test queues the peer's
// bytes, sets DCD/CTS/DSR, limits how many more bytes the host can take, and
// reads back what was sent and how DTR and RTS were driven. No descriptors: on
// the manual clock the idle wait simply moves on to the next deadline.
#pragma once
#include <cstdint>
#include <deque>
#include <string>
#include <vector>

#include "pc/wire.h"

namespace testing_pc {

struct fake_wire {
  std::deque<uint8_t> incoming;  // from the peer, not yet read by the device
  std::string batch;             // taken by write, not yet flushed
  std::string sent;              // handed to the host
  long room = 1 << 30;           // how many more bytes the host can take
  int batch_limit = 4096;        // write takes at most this much before a flush
  uint8_t lines = pc::WIRE_DCD | pc::WIRE_DSR | pc::WIRE_CTS;
  bool dtr = false, rts = false;
  int control_calls = 0;
  std::string output_when_dtr_fell;  // output() at the last DTR drop
  int reads = 0;
  bool closed = false;

  pc::wire as_wire();
  void feed(const std::string& bytes);
  void feed(const std::vector<uint8_t>& bytes);
  // Everything sent so far, including what is still batched.
  std::string output() const { return sent + batch; }
  std::string take_output();
};

}  // namespace testing_pc
