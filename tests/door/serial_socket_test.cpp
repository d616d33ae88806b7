// The serial layer over a real host line: a socket pair stands for the BBS's
// passed connection, the test holds the caller's end. Checks what the scripted
// wire cannot: kernel buffers, a hang-up seen while RTS holds the receiver back.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <string>

#include "door/startup/run_open.h"
#include "door/serial/serial.h"
#include "tests/door/door_state_access.h"
#include "pc/clock.h"
#include "pc/cpu.h"
#include "pc/regs.h"
#include "pc/fossil.h"
#include "pc/host/line.h"
#include "pc/idle.h"
#include "pc/ports.h"
#include "pc/uart.h"
#include "serial_fixture.h"

using namespace pc;
using door_test::SerialDoor;

namespace {

class SerialSocket : public SerialDoor {
 protected:
  int peer = -1;
  host::line_state state;
  void SetUp() override {
    SerialDoor::SetUp();
    int sv[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, sv), 0);
    peer = sv[1];
    fcntl(peer, F_SETFL, fcntl(peer, F_GETFL) | O_NONBLOCK);
    host::line_setting s;
    s.kind = host::line_kind::fds;
    s.in_fd = s.out_fd = sv[0];
    char err[200];
    ASSERT_TRUE(host::line_open(state, "TOLVANE_COM1", s, err, sizeof err)) << err;
    uart_attach(1, 0x3F8, 4, uart_chip::ns16550a, host::line_wire(state));
    run_open(1);
    ASSERT_EQ(port_active(), 1);
  }
  void TearDown() override {
    SerialDoor::TearDown();
    host::line_close(state);
    if (peer >= 0) close(peer);
  }
  std::string peer_read() {
    std::string s;
    char buf[4096];
    for (;;) {
      const ssize_t n = read(peer, buf, sizeof buf);
      if (n <= 0) break;
      s.append(buf, static_cast<size_t>(n));
    }
    return s;
  }
};

TEST_F(SerialSocket, TextReachesTheCallerWhole) {
  std::string text;
  for (int i = 0; i < 20000; ++i) text += static_cast<char>('A' + i % 26);
  serial_put_string(text.c_str());
  serial_io.drain_ticks = 1;
  EXPECT_EQ(tx_drain(), 0);
  // The UART is empty now; the line's last batch goes to the host at the next
  // tick (or when the door idles), as it does in a run.
  clock_advance_ticks(1);
  EXPECT_EQ(peer_read(), text);
}

TEST_F(SerialSocket, CallerBytesArriveInOrder) {
  const std::string typed = "hello, sysop\r";
  ASSERT_EQ(write(peer, typed.data(), typed.size()), static_cast<ssize_t>(typed.size()));
  std::string got;
  for (int i = 0; i < 20 && got.size() < typed.size(); ++i) {
    clock_advance_ticks(1);
    while (serial_rings.rx_count) got += static_cast<char>(rx_get());
  }
  EXPECT_EQ(got, typed);
}

TEST_F(SerialSocket, HangUpIsSeenWhileRtsHoldsTheCallerBack) {
  const std::string flood(2000, 'f');
  ASSERT_EQ(write(peer, flood.data(), flood.size()), static_cast<ssize_t>(flood.size()));
  clock_advance_ticks(2);
  ASSERT_EQ(serial_rings.rx_flow_stopped, 1);  // RTS down, the rest waits in the kernel
  close(peer);
  peer = -1;
  clock_advance_ticks(100);
  EXPECT_EQ(run_end().carrier_lost, 1);
  EXPECT_EQ(run_end().exit_reason, EXIT_CARRIER_LOST);
}

TEST_F(SerialSocket, FossilPathOverTheSameLine) {
  serial_close();
  outportb(0x3FC, 0x01);  // RTS down: the UART stops reading the line (DTR stays, or it hangs up)
  serial_state_reset();
  const wire w = host::line_wire(state);
  fossil_install(&w, 1);
  door.com_port = 0;
  ASSERT_EQ(fossil_probe(0), 0);
  run_open(0);
  ASSERT_EQ(port_active(), 1);
  serial_put_string("through the driver");
  ASSERT_EQ(write(peer, "k", 1), 1);
  int key = 0;
  for (int i = 0; i < 20 && !key; ++i) {
    clock_advance_ticks(1);
    key = serial_get_key();
  }
  EXPECT_EQ(key, 'k');
  serial_close();
  EXPECT_EQ(peer_read(), "through the driver");
}

}  // namespace

// A burst the caller typed ahead is read as fast as the door asks: taking a byte
// from the ring is work, so the key poll between two bytes must not sleep to the
// next tick (it did, and a pasted line came in at 18 bytes a second).
TEST_F(SerialSocket, QueuedBytesAreReadWithoutWaitingForTicks) {
  const std::string typed(600, 'q');
  ASSERT_EQ(write(peer, typed.data(), typed.size()), static_cast<ssize_t>(typed.size()));
  for (int i = 0; i < 50 && serial_rings.rx_count < typed.size(); ++i) clock_advance_ticks(1);
  ASSERT_EQ(serial_rings.rx_count, typed.size());
  const uint64_t t0 = clock_now_ns();
  std::string got;
  while (got.size() < typed.size()) {
    regs r{};
    r.ah = 0x01;  // the local key poll of door_inkey comes first
    int86(0x16, r);
    if (const int k = serial_get_key()) got += static_cast<char>(k);
  }
  EXPECT_EQ(got, typed);
  EXPECT_LT(clock_now_ns() - t0, 2 * tick_due_ns(1)) << "the key polls slept between queued bytes";
}
