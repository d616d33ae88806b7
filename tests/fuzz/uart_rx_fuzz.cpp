// Fuzz target: bytes received from the caller, through the UART model (pc/uart.cpp)
// and the door's serial layer (the UART handler, the receive ring, RTS flow
// control, Ctrl-K and the Ctrl-S pause, door/serial). A scripted wire plays the
// caller; the input is a script of steps for it and for the door.
// Input: a mode byte (bits 0-1 the UART chip; bit 2: the modem lines may change;
// bit 3: through the FOSSIL driver on int 14h instead of the UART),
// then steps, each one byte: its top two bits pick the kind, the low six a count n:
//   00 the caller sends the next n+1 bytes     01 the machine runs n+1 rounds
//   10 the door reads up to 4(n+1) bytes       11 modem lines (bit 2 set) or n ms pass
// Checks: the ring never holds more than it can; with the lines steady, what the
// door reads is exactly what was sent less Ctrl-K, Ctrl-S and the byte ending a
// pause (through the FOSSIL driver: exactly what was sent): flow control loses
// nothing, even with a slow reader.
#include <deque>
#include <string>

#include "door/startup/run_open.h"
#include "door/serial/serial.h"
#include "door/door.h"
#include "tests/door/door_state_access.h"
#include "fuzz_support.h"
#include "pc/clock.h"
#include "pc/fossil.h"
#include "pc/idle.h"
#include "pc/machine.h"
#include "pc/uart.h"
#include "pc/wire.h"

namespace {

struct caller_wire {
  std::deque<uint8_t> incoming;
  uint8_t lines = pc::WIRE_DCD | pc::WIRE_DSR | pc::WIRE_CTS;
};
caller_wire cw;

int w_read(void*, uint8_t* buf, int max) {
  int n = 0;
  while (n < max && !cw.incoming.empty()) {
    buf[n++] = cw.incoming.front();
    cw.incoming.pop_front();
  }
  return n;
}
int w_write(void*, const uint8_t*, int n) { return n; }  // the caller reads everything at once
void w_flush(void*) {}
int w_pending(void*) { return 0; }
uint8_t w_modem(void*) { return cw.lines; }
void w_control(void*, bool, bool) {}
int w_fds(void*, pollfd*, int, bool) { return 0; }
void w_ready(void*, const pollfd*, int) {}
void w_close(void*) {}
const pc::wire_ops OPS = {w_read, w_write, w_flush, w_pending, w_modem, w_control, w_fds, w_ready, w_close};

constexpr pc::uart_chip CHIPS[] = {pc::uart_chip::ns16550a, pc::uart_chip::ns16550_broken_fifo,
                                   pc::uart_chip::ns16450, pc::uart_chip::ns8250};
constexpr uint8_t LINE_STATES[] = {pc::WIRE_DCD | pc::WIRE_DSR | pc::WIRE_CTS, pc::WIRE_DSR | pc::WIRE_CTS,
                                   pc::WIRE_DCD | pc::WIRE_DSR, pc::WIRE_DCD | pc::WIRE_CTS | pc::WIRE_RI};

void run_rounds(int n) {
  for (int i = 0; i < n; ++i) {
    pc::idle_service();
    pc::machine_boundary();
  }
}

// What the door should read of what the caller sent, with the lines steady.
struct receive_model {
  bool paused = false;
  std::string expected;
  void sent(uint8_t b) {
    if (b == 0x0B) return;  // Ctrl-K: a flag, never a byte
    if (b == 0x13) {
      paused = true;
    } else if (paused) {
      paused = false;  // the byte that ends the pause is swallowed
    } else {
      expected += static_cast<char>(b);
    }
  }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz::reader in{data, size};
  const uint8_t mode = in.byte();
  const bool lines_vary = mode & 4;
  const bool fossil = mode & 8;

  pc::machine_boot(fuzz::fixed_machine());
  cw = caller_wire{};
  door_record_reset();
  serial_state_reset();
  door.text_drop_file = 1;
  const pc::wire w{&OPS, nullptr};
  if (fossil) {
    pc::fossil_install(&w, 1);
    door.com_port = 0;
    FUZZ_CHECK(fossil_probe(0) == 0);
    run_open(0);
  } else {
    door.com_port = 1;
    pc::uart_attach(1, 0x3F8, 4, CHIPS[mode & 3], w);
    run_open(1);
  }
  FUZZ_CHECK(port_active() == 1);

  receive_model model;
  std::string got;
  while (in.n) {
    const uint8_t step = in.byte();
    const int n = (step & 0x3F) + 1;
    switch (step >> 6) {
      case 0:
        for (int i = 0; i < n && in.n; ++i) {
          const uint8_t b = in.byte();
          cw.incoming.push_back(b);
          if (fossil) model.expected += static_cast<char>(b);
          else model.sent(b);
        }
        break;
      case 1:
        run_rounds(n);
        break;
      case 2:
        for (int i = 0; i < 4 * n && rx_ready(); ++i) got += static_cast<char>(rx_get());
        break;
      default:
        if (lines_vary) cw.lines = LINE_STATES[n & 3];
        else pc::clock_advance_ms(static_cast<uint64_t>(n));
        break;
    }
    FUZZ_CHECK(serial_rings.rx_count <= 1023);
  }
  // Let everything arrive, reading as it comes.
  for (int round = 0; round < 2000 && (!cw.incoming.empty() || rx_ready()); ++round) {
    run_rounds(2);
    while (rx_ready()) got += static_cast<char>(rx_get());
  }
  run_rounds(4);
  while (rx_ready()) got += static_cast<char>(rx_get());
  if (!lines_vary) FUZZ_CHECK(got == model.expected);

  serial_close();
  if (fossil) pc::fossil_uninstall();
  else pc::uart_detach_all();
  pc::machine_shutdown();
  return 0;
}
