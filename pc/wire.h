// The wire side of a serial device (UART or FOSSIL driver): what the device needs
// of the line behind it. Host lines (ttys, sockets, pipes, stdio, with or without
// telnet) provide it in pc/host; tests plug in a scripted wire whose bytes and
// modem lines they set and read back.
#pragma once
#include <poll.h>

#include <cstdint>

namespace pc {

// Modem status bits as the UART's MSR shows them.
constexpr uint8_t WIRE_CTS = 0x10;
constexpr uint8_t WIRE_DSR = 0x20;
constexpr uint8_t WIRE_RI = 0x40;
constexpr uint8_t WIRE_DCD = 0x80;

struct wire_ops {
  // Bytes from the peer, without blocking; 0 when none is ready.
  int (*read)(void* ctx, uint8_t* buf, int max);
  // Queues bytes for the peer; returns how many were taken (fewer when the batch is
  // full and the host cannot take more yet). Never blocks.
  int (*write)(void* ctx, const uint8_t* buf, int n);
  // Hands what is batched to the host, without blocking.
  void (*flush)(void* ctx);
  // Bytes taken by write but not yet handed to the host.
  int (*pending)(void* ctx);
  // Current modem lines (WIRE_* bits); a tty is sampled, a socket reports its
  // connection (DCD, DSR, CTS while the peer is there).
  uint8_t (*modem)(void* ctx);
  // DTR and RTS as the device drives them. DTR falling hangs up.
  void (*control)(void* ctx, bool dtr, bool rts);
  // Descriptors for the idle wait: input (when want_read) and room for output
  // (when output is pending). Returns how many pollfds it filled.
  int (*fds)(void* ctx, pollfd* out, int max, bool want_read);
  // After the wait: what became ready.
  void (*ready)(void* ctx, const pollfd* fds, int n);
  // End of the run: flush, restore modes; a line passed in is not closed unless hung up.
  void (*close)(void* ctx);
};

struct wire {
  const wire_ops* ops = nullptr;
  void* ctx = nullptr;
  // The modem lines change only when the line itself notices a hang-up (a socket
  // or a pipe), so a device may sample them when it is woken or ticked instead of
  // at every status read. False for a tty, whose lines are real wires.
  bool modem_on_events = false;
  bool present() const { return ops != nullptr; }
};

}  // namespace pc
