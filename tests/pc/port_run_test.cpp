// Runs of quick accesses (ports.h, port_run) against the accesses made one by
// one through the UART's handlers. Two UARTs are brought to the same state by
// the same register writes; where the run finds an access quiet, one UART takes
// it through its port and the other as the run does, and both must be left alike
// (registers, FIFO, IRQ line). Each case also says whether the access is quiet
// there, so a check that lets too much through, or too little, shows too.
#include <gtest/gtest.h>
#include <poll.h>
#include <unistd.h>

#include <string>

#include "pc/cpu.h"
#include "pc/idle.h"
#include "pc/pic.h"
#include "pc/ports.h"
#include "pc/uart.h"
#include "support/fake_wire.h"
#include "support/machine_fixture.h"

using namespace pc;

namespace {

constexpr uint16_t BASES[2] = {0x3F8, 0x2F8};
constexpr uint8_t LCR_8N1 = 0x03;  // 8 data bits, no parity, 1 stop bit
constexpr int IRQS[2] = {4, 3};

// A descriptor for each wire that is never readable, as a host line's with
// nothing from the peer: the receivers then go idle, and the writes may be quick.
struct quiet_pipe {
  int fd[2] = {-1, -1};
  quiet_pipe() { EXPECT_EQ(pipe(fd), 0); }
  ~quiet_pipe() {
    close(fd[0]);
    close(fd[1]);
  }
};
quiet_pipe* wire_pipe = nullptr;
int never_readable(void*, pollfd* out, int max, bool) {
  if (max < 1) return 0;
  out[0] = pollfd{wire_pipe->fd[0], POLLIN, 0};
  return 1;
}

// n boundaries to go before the next one with work, as a busy loop on the host
// clock has them (the manual clock has work at every boundary).
void quick_boundaries_ahead(uint64_t n) {
  machine_detail::mark += n - machine_detail::left;
  machine_detail::left = n;
}

void write_reg(uint16_t base, uint16_t reg, uint8_t v) { outportb(static_cast<uint16_t>(base + reg), v); }

// The port as a driver opens it: 8N1, FIFO on, DTR, RTS and OUT2, receive and
// modem interrupts.
void opened(uint16_t base, testing_pc::fake_wire&) {
  write_reg(base, UART_LCR, LCR_8N1);
  write_reg(base, UART_FCR, UART_FCR_ENABLE | UART_FCR_R_TRIG_14);
  write_reg(base, UART_MCR, UART_MCR_DTR | UART_MCR_RTS | UART_MCR_OUT2);
  write_reg(base, UART_IER, UART_IER_RDI | UART_IER_RLSI | UART_IER_MSI);
}
// The transmit interrupt on with the FIFO empty: THRE pending, the line up.
void thre_waiting(uint16_t base, testing_pc::fake_wire& line) {
  opened(base, line);
  write_reg(base, UART_IER, UART_IER_RDI | UART_IER_THRI | UART_IER_MSI);
}
void sending(uint16_t base, testing_pc::fake_wire& line) {
  opened(base, line);
  write_reg(base, UART_THR, 'a');
  write_reg(base, UART_THR, 'b');
}
// Fifteen bytes in the FIFO: the sixteenth is no quick write.
void fifo_nearly_full(uint16_t base, testing_pc::fake_wire& line) {
  opened(base, line);
  for (char c : std::string("abcdefghijklmno")) write_reg(base, UART_THR, static_cast<uint8_t>(c));
}

// A byte from the peer in the receive FIFO (RTS raised again lets the UART look).
void received(uint16_t base, testing_pc::fake_wire& line) {
  sending(base, line);
  line.feed("x");
  write_reg(base, UART_MCR, UART_MCR_DTR | UART_MCR_OUT2);
  write_reg(base, UART_MCR, UART_MCR_DTR | UART_MCR_RTS | UART_MCR_OUT2);
}
// DCD gone on a tty's lines, its modem interrupt off: the change waits unseen.
void carrier_dropped(uint16_t base, testing_pc::fake_wire& line) {
  opened(base, line);
  write_reg(base, UART_IER, UART_IER_RDI | UART_IER_RLSI);
  line.lines = WIRE_CTS | WIRE_DSR;
  idle_service();  // the lines sampled
}

enum class access : uint8_t { ier_pair, mcr, lsr, iir, msr, thr };

struct run_case {
  const char* name;
  void (*setup)(uint16_t base, testing_pc::fake_wire& line);
  bool lines_on_events;  // a socket's lines (else a tty's, sampled at each read)
  bool in_handler;       // the UART's IRQ in service
  access what;
  uint8_t value;
  bool quiet;
};

constexpr uint8_t IER_ALL = UART_IER_RDI | UART_IER_THRI | UART_IER_MSI;
constexpr uint8_t MCR_RUN = UART_MCR_DTR | UART_MCR_RTS | UART_MCR_OUT2;

const run_case CASES[] = {
    {"IER pair while the FIFO holds bytes", sending, true, false, access::ier_pair, IER_ALL, true},
    {"IER pair of a tty's UART", sending, false, false, access::ier_pair, IER_ALL, true},
    {"IER pair with the FIFO empty: THRE rises", opened, true, false, access::ier_pair, IER_ALL, false},
    {"IER pair with DLAB set",
     [](uint16_t b, testing_pc::fake_wire& l) {
       sending(b, l);
       write_reg(b, UART_LCR, UART_LCR_DLAB | LCR_8N1);
     },
     true, false, access::ier_pair, IER_ALL, false},
    {"IER pair with bits above the four", sending, true, false, access::ier_pair, 0xF0 | IER_ALL, true},
    {"IER pair while a byte waits for the receiver", received, true, false, access::ier_pair, IER_ALL, false},
    {"IER pair that enables a change waiting unseen", carrier_dropped, false, false, access::ier_pair,
     UART_IER_RDI | UART_IER_RLSI | UART_IER_MSI, false},
    {"IER pair while THRE holds the line up", thre_waiting, true, false, access::ier_pair, UART_IER_RDI | UART_IER_MSI,
     false},
    {"MCR rewritten as it is", sending, true, true, access::mcr, MCR_RUN, true},
    {"MCR rewritten while a byte waits for the receiver", received, true, true, access::mcr, MCR_RUN, false},
    {"MCR with RTS dropped", sending, true, true, access::mcr, UART_MCR_DTR | UART_MCR_OUT2, false},
    {"LSR in the handler while the FIFO holds bytes", sending, true, true, access::lsr, 0, true},
    {"LSR in the handler with the FIFO empty", opened, true, true, access::lsr, 0, false},
    {"LSR in the handler while a byte waits for the receiver", received, true, true, access::lsr, 0, false},
    {"LSR outside the handler", sending, true, false, access::lsr, 0, false},
    {"IIR in the handler with nothing on", sending, true, true, access::iir, 0, true},
    {"IIR in the handler with a modem change on",
     [](uint16_t b, testing_pc::fake_wire& l) {
       carrier_dropped(b, l);
       write_reg(b, UART_IER, UART_IER_RDI | UART_IER_RLSI | UART_IER_MSI);
     },
     false, true, access::iir, 0, true},
    {"IIR in the handler with THRE on", thre_waiting, true, true, access::iir, 0, false},
    {"IIR outside the handler", sending, true, false, access::iir, 0, false},
    {"MSR in the handler, a socket's lines", sending, true, true, access::msr, 0, true},
    {"MSR outside the handler", sending, true, false, access::msr, 0, false},
    {"MSR in the handler, a tty's lines", sending, false, true, access::msr, 0, false},
    {"THR with room in the FIFO", sending, true, true, access::thr, 'c', true},
    {"THR into the FIFO's last place", fifo_nearly_full, true, true, access::thr, 'p', false},
    {"THR while THRE waits to be acknowledged", thre_waiting, true, true, access::thr, 'c', false},
};

std::string state_of(const uart_detail::uart_state& u) {
  std::string s = "ier=" + std::to_string(u.ier) + " lcr=" + std::to_string(u.lcr) + " mcr=" + std::to_string(u.mcr) +
                  " pending=" + std::to_string(u.pending) + " irq_out=" + std::to_string(u.irq_out) +
                  " msr=" + std::to_string(u.last_msr) + "/" + std::to_string(u.msr_delta) +
                  " lsr=" + std::to_string(u.last_lsr) + " iir=" + std::to_string(u.last_iir) +
                  " rx_n=" + std::to_string(u.rx_n) + " tx=";
  for (int i = 0; i < u.tx_n; ++i) s += static_cast<char>(u.tx[(u.tx_head + i) & uart_detail::FIFO_MASK]);
  return s;
}

bool quiet_in_run(const port_run& r, const run_case& c) {
  switch (c.what) {
    case access::ier_pair:
      return run_writes_quiet(r, UART_IER, 0) && run_writes_quiet(r, UART_IER, c.value);
    case access::mcr:
      return run_writes_quiet(r, UART_MCR, c.value);
    case access::lsr:
      return run_reads_quiet(r, UART_LSR);
    case access::iir:
      return run_reads_quiet(r, UART_IIR);
    case access::msr:
      return run_reads_quiet(r, UART_MSR);
    case access::thr:
      return run_thr_room(r) > 0;
  }
  return false;
}

// A UART reached through its ports one by one, by their handlers (the UART's
// own devices), with the accesses a run makes.
struct through_ports {
  uint16_t base;
};
void outportb(through_ports& p, uint16_t reg, uint8_t v) { write_reg(p.base, reg, v); }
uint8_t inportb(through_ports& p, uint16_t reg) { return pc::inportb(static_cast<uint16_t>(p.base + reg)); }

// The case's access (the value a read gives), made through the ports or in a run.
template <class Port>
uint8_t access_of(Port& port, const run_case& c) {
  switch (c.what) {
    case access::ier_pair:
      outportb(port, UART_IER, 0);
      outportb(port, UART_IER, c.value);
      return 0;
    case access::mcr:
      outportb(port, UART_MCR, c.value);
      return 0;
    case access::lsr:
      return inportb(port, UART_LSR);
    case access::iir:
      return inportb(port, UART_IIR);
    case access::msr:
      return inportb(port, UART_MSR);
    case access::thr:
      outportb(port, UART_THR, c.value);
      return 0;
  }
  return 0;
}

class PortRun : public testing_pc::MachineTest {
 protected:
  testing_pc::fake_wire lines[2];  // kept past each case: the machine's shutdown closes them
  wire_ops ops[2] = {};
};

TEST_F(PortRun, QuietAccessesLeaveTheUartAsItsHandlersDo) {
  quiet_pipe p;
  wire_pipe = &p;
  for (const run_case& c : CASES) {
    SCOPED_TRACE(c.name);
    TearDown();
    SetUp();
    disable();  // the IRQs are watched at the 8259, not delivered
    for (int i = 0; i < 2; ++i) {
      lines[i] = testing_pc::fake_wire{};
      wire w = lines[i].as_wire();
      ops[i] = *w.ops;
      ops[i].fds = never_readable;
      w.ops = &ops[i];
      w.modem_on_events = c.lines_on_events;
      uart_attach(i + 1, BASES[i], IRQS[i], uart_chip::ns16550a, w);
    }
    idle_service();  // the wires' descriptors are taken, and the receivers find nothing
    for (int i = 0; i < 2; ++i) c.setup(BASES[i], lines[i]);
    if (c.in_handler) {
      for (int irq : IRQS) pic_acknowledge(irq);
    }
    quick_boundaries_ahead(100);
    uart_detail::uart_state& by_port = *port_window_at(BASES[0]).uart;
    port_run run = port_run_at(port_window_at(BASES[1]));
    ASSERT_NE(run.q.u, nullptr);
    ASSERT_EQ(state_of(by_port), state_of(*run.q.u));
    EXPECT_EQ(quiet_in_run(port_run_at(port_window_at(BASES[0])), c), c.quiet);
    EXPECT_EQ(quiet_in_run(run, c), c.quiet);
    if (c.quiet) {
      const uint64_t start = machine_boundaries();
      through_ports port{BASES[0]};
      const uint8_t read_by_port = access_of(port, c);
      const uint64_t crossed = machine_boundaries() - start;
      const uint8_t read_in_run = access_of(run, c);
      EXPECT_EQ(machine_boundaries() - start, 2 * crossed);
      EXPECT_EQ(read_by_port, read_in_run);
      EXPECT_EQ(state_of(by_port), state_of(*run.q.u));
      EXPECT_EQ((pic_irr() >> IRQS[0]) & 1, (pic_irr() >> IRQS[1]) & 1);
    }
  }
}

}  // namespace
