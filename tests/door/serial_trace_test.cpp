// The UART handler and the drain, seen from the port bus: every access to the
// UART and the 8259 (direction, port, value, machine time) over a set of runs,
// folded into a count and a hash. The values below were taken from the driver as
// it stood before its handler and drain were rewritten as plain loops; a change
// to either that moves, adds or drops one access fails here.
#include <gtest/gtest.h>
#include <poll.h>
#include <unistd.h>

#include <ostream>
#include <cctype>
#include <string>

#include "door/startup/run_open.h"
#include "pc/machine.h"
#include "door/serial/serial.h"
#include "tests/door/door_state_access.h"
#include "pc/clock.h"
#include "pc/idle.h"
#include "pc/pic.h"
#include "pc/ports.h"
#include "serial_fixture.h"

using namespace pc;
using door_test::SerialDoor;

namespace {

struct access_trace {
  long count = 0;
  uint64_t hash = 14695981039346656037ull;  // FNV-1a
  void note(char kind, uint16_t port, uint8_t value) {
    const uint64_t ns = clock_now_ns();
    auto mix = [&](uint64_t v, int bytes) {
      for (int i = 0; i < bytes; ++i) {
        hash ^= (v >> (8 * i)) & 0xFF;
        hash *= 1099511628211ull;
      }
    };
    mix(static_cast<uint8_t>(kind), 1);
    mix(port, 2);
    mix(value, 1);
    mix(ns, 8);
    ++count;
  }
};

// One port's device as it was, and the trace its accesses go to.
struct recorded_port {
  port_device inner;
  access_trace* trace;
};

uint8_t recorded_read(void* ctx, uint16_t port) {
  auto* p = static_cast<recorded_port*>(ctx);
  const uint8_t v = p->inner.read(p->inner.ctx, port);
  p->trace->note('r', port, v);
  return v;
}

void recorded_write(void* ctx, uint16_t port, uint8_t value) {
  auto* p = static_cast<recorded_port*>(ctx);
  p->trace->note('w', port, value);
  p->inner.write(p->inner.ctx, port, value);
}

// What the wire saw and when, in boundaries and machine time: the bytes of every
// write, every change of DTR and RTS, and where the run ended.
std::string wire_log;
uint64_t log_start = 0;  // the boundaries are counted from here
const wire_ops* logged_ops = nullptr;

void log_event(const std::string& what) {
  wire_log += what + "@" + std::to_string(machine_boundaries() - log_start) + "/" + std::to_string(clock_now_ns()) + "\n";
}
int logged_write(void* ctx, const uint8_t* buf, int n) {
  const int took = logged_ops->write(ctx, buf, n);
  log_event("w" + std::string(reinterpret_cast<const char*>(buf), static_cast<size_t>(took > 0 ? took : 0)));
  return took;
}
void logged_control(void* ctx, bool dtr, bool rts) {
  log_event(std::string("c") + (dtr ? "D" : "d") + (rts ? "R" : "r"));
  logged_ops->control(ctx, dtr, rts);
}

struct trace_case;

class SerialTrace : public SerialDoor, public testing::WithParamInterface<trace_case> {
 public:
  using SerialDoor::line;
  using SerialDoor::pump;
  using SerialDoor::stop_at_ms;

  // Puts a recorder in front of the UART's eight registers and the 8259's two ports.
  void record(uint16_t base) {
    // All devices are taken first: mapping one PIC port unmaps the 8259's pair.
    auto port_of = [&](int i) { return static_cast<uint16_t>(i < 8 ? base + i : PIC_CMD + (i - 8)); };
    for (int i = 0; i < 10; ++i) ports[i] = recorded_port{port_detail::device_at(port_of(i)), &trace};
    for (int i = 0; i < 10; ++i) port_map(port_of(i), 1, port_device{recorded_read, recorded_write, &ports[i]});
  }

  // COM1's UART on the fake wire, whose writes and DTR/RTS changes are logged from
  // here on (wire_log), with the recorders in front of it when asked; fds, when
  // given, stands in for the wire's descriptors.
  void attach_logged(uart_chip chip, bool on_events, bool through_handlers,
                     int (*fds)(void*, pollfd*, int, bool) = nullptr) {
    wire w = line.as_wire();
    w.modem_on_events = on_events;
    logged_ops = w.ops;
    logging_ops = *w.ops;
    logging_ops.write = logged_write;
    logging_ops.control = logged_control;
    if (fds) logging_ops.fds = fds;
    w.ops = &logging_ops;
    wire_log.clear();
    log_start = machine_boundaries();
    uart_attach(1, 0x3F8, 4, chip, w);
    if (through_handlers) record(0x3F8);
  }

 protected:
  access_trace trace;
  recorded_port ports[10] = {};
  wire_ops logging_ops{};  // the wire's own, but for the logged write and control
};

const std::string TEXT_40 = "0123456789012345678901234567890123456789";

void send_and_drain(SerialTrace& t) {
  serial_put_string(TEXT_40.c_str());
  t.pump();
  serial_io.drain_ticks = 1;
  EXPECT_EQ(tx_drain(), 0);
}

struct trace_case {
  const char* name;
  uart_chip chip;
  void (*run)(SerialTrace& t);
  long count;
  uint64_t hash;
};

const trace_case CASES[] = {
    {"a string sent and drained", uart_chip::ns16550a,
     send_and_drain,
     279, 0x7e4bf9aea357f0d7ull},
    {"a string sent by a chip without FIFO", uart_chip::ns8250,
     send_and_drain,
     883, 0xaa61b58289ee8384ull},
    {"more than the ring holds, to a line taking batches", uart_chip::ns16550a,
     [](SerialTrace& t) {
       t.line.batch_limit = 256;
       serial_put_string(std::string(5000, 'd').c_str());
       serial_io.drain_ticks = 1;
       EXPECT_EQ(tx_drain(), 0);
     },
     27789, 0x81c38217265cc8ecull},
    {"the caller's bytes, a pause, its end and flow control", uart_chip::ns16550a,
     [](SerialTrace& t) {
       t.line.feed("ab\x13q");
       t.pump();
       t.line.feed(std::string(900, 'k'));
       t.pump(3000);
       for (int i = 0; i < 900; ++i) (void)serial_get_key();
       t.pump();
     },
     3680, 0x6843b393a6f68676ull},
    {"a pause that holds a string until the caller ends it", uart_chip::ns16550a,
     [](SerialTrace& t) {
       t.line.feed("\x13");
       t.pump();
       serial_put_string("held");
       t.pump();
       t.line.feed("g");
       t.pump();
       serial_put_string(TEXT_40.c_str());
       t.pump();
     },
     359, 0xd5af91155da15fc3ull},
    {"Ctrl-K aborts a long string", uart_chip::ns16550a,
     [](SerialTrace& t) {
       abort_enable();
       t.line.room = 20;
       serial_put_string(std::string(1500, 'a').c_str());
       t.line.feed("\x0b");
       t.pump();
       abort_disable();
     },
     6240, 0x068d4056bf2d1823ull},
    {"CTS falls while sending and rises again", uart_chip::ns16550a,
     [](SerialTrace& t) {
       t.line.lines = WIRE_DCD | WIRE_DSR;
       serial_put_string(TEXT_40.c_str());
       t.pump();
       t.line.lines = WIRE_DCD | WIRE_DSR | WIRE_CTS;
       t.pump();
       serial_io.drain_ticks = 1;
       EXPECT_EQ(tx_drain(), 0);
     },
     637, 0xa8d3dcda1102365full},
    {"a drain that gives up with CTS low", uart_chip::ns16550a,
     [](SerialTrace& t) {
       t.line.lines = WIRE_DCD | WIRE_DSR;
       serial_put_string("stuck");
       serial_io.drain_ticks = 3;
       EXPECT_EQ(tx_drain(), 1);
     },
     213, 0x032d8d038cb9afcbull},
    {"a drain to a peer that never reads", uart_chip::ns16550a,
     [](SerialTrace& t) {
       t.line.room = 0;
       t.line.batch_limit = 16;
       serial_put_string(TEXT_40.c_str());
       serial_io.drain_ticks = 2;
       EXPECT_EQ(tx_drain(), 1);
     },
     408, 0x356a4c87a885e807ull},
    {"a drain cut short by a stop", uart_chip::ns16550a,
     [](SerialTrace& t) {
       t.line.lines = WIRE_DCD | WIRE_DSR;
       serial_put_string("stuck");
       serial_io.drain_ticks = 100;
       t.stop_at_ms(700);
       EXPECT_EQ(tx_drain(), 0);
     },
     184, 0xc7b6f071b649938aull},
    {"a drain on a line whose carrier goes", uart_chip::ns16550a,
     [](SerialTrace& t) {
       t.line.room = 0;
       t.line.batch_limit = 16;
       serial_put_string(TEXT_40.c_str());
       t.line.lines = WIRE_CTS;
       serial_io.drain_ticks = 2;
       (void)tx_drain();
     },
     196, 0x8f2b62c9b44fa028ull},
    {"the close's drain of a slow line", uart_chip::ns16550a,
     [](SerialTrace& t) {
       t.line.room = 8;
       serial_put_string(TEXT_40.c_str());
       serial_close();
     },
     271, 0x64a4733fd22809eaull},
};

void PrintTo(const trace_case& c, std::ostream* os) { *os << c.name; }

}  // namespace

TEST_P(SerialTrace, MakesTheSameAccesses) {
  const trace_case& c = GetParam();
  attach(c.chip);
  record(0x3F8);
  run_open(1);
  ASSERT_EQ(port_active(), 1);
  c.run(*this);
  if (serial_port.vectors_hooked) serial_close();
  EXPECT_EQ(trace.count, c.count);
  EXPECT_EQ(trace.hash, c.hash);
}

// The driver's per-byte registers run inline when the bus finds the model's own
// device at the port, and through the handlers when another device stands in
// front of it: both ways must move the same bytes at the same boundaries, with
// the model's lines sampled at each MSR read (a tty) or only on events (a socket,
// where the MSR read is the quick one).
TEST_P(SerialTrace, InlineRegistersActAsTheirHandlers) {
  const trace_case& c = GetParam();
  for (const bool on_events : {false, true}) {
    std::string logs[2];
    for (const bool through_handlers : {false, true}) {
      TearDown();
      line = testing_pc::fake_wire{};
      trace = access_trace{};
      SetUp();
      attach_logged(c.chip, on_events, through_handlers);
      const uint8_t tag = port_detail::device_at(0x3F8 + UART_IER).inline_reg;
      EXPECT_EQ(tag, through_handlers ? 0 : uart_detail::register_tag(UART_IER));
      EXPECT_EQ(port_window_at(0x3F8).uart != nullptr, !through_handlers);
      run_open(1);
      ASSERT_EQ(serial_port.port_active, 1);
      c.run(*this);
      if (serial_port.vectors_hooked) serial_close();
      log_event("end");
      logs[through_handlers] = wire_log;
      uart_detach_all();
    }
    EXPECT_EQ(logs[0], logs[1]) << (on_events ? "lines sampled on events" : "lines sampled at each read");
    EXPECT_GT(logs[0].size(), 20u);
  }
}

// A device mapped in front of the UART mid-run is reached from the next access
// on, the inline registers included (also inside a loop that looked the port
// up before), and leaves the model working behind it.
SerialTrace* remapping_test = nullptr;
int steps_to_remap = 0;
void remap_at_a_step(void*) {
  if (steps_to_remap > 0 && --steps_to_remap == 0) remapping_test->record(0x3F8);
}

TEST_F(SerialTrace, DeviceMappedMidRunTakesTheNextAccess) {
  attach(uart_chip::ns16550a);
  run_open(1);
  ASSERT_EQ(serial_port.port_active, 1);
  serial_put_string("before");
  pump();
  EXPECT_EQ(trace.count, 0);
  record(0x3F8);
  serial_put_string("after");
  pump();
  EXPECT_GT(trace.count, 5 * 3);  // an IER pair a byte, and the handler's sends
  EXPECT_EQ(line.output(), "beforeafter");
}

TEST_F(SerialTrace, DeviceMappedInsideAStringTakesTheNextAccess) {
  attach(uart_chip::ns16550a);
  run_open(1);
  ASSERT_EQ(serial_port.port_active, 1);
  remapping_test = this;
  steps_to_remap = 2;  // a few hundred boundaries into the string
  const int id = idle_add(idle_source{nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, remap_at_a_step});
  const std::string text(400, 'x');
  const uint64_t start = machine_boundaries();
  serial_put_string(text.c_str());
  const auto crossed = static_cast<long>(machine_boundaries() - start);
  const long recorded = trace.count;
  idle_remove(id);
  pump();
  EXPECT_EQ(steps_to_remap, 0);
  // The accesses from the remap on went through the recorder, the string's and
  // the handler's (a boundary each), and none from before it.
  EXPECT_GT(recorded, crossed / 2);
  EXPECT_LT(recorded, crossed - 100);
  EXPECT_EQ(line.output(), text);
}

// With the host clock most boundaries of a busy loop have nothing due, and the
// string loop and the handler's burst then make their accesses in runs: the
// checks made once for a run, each access doing only its own part. The manual
// clock has something due at every boundary, so here the machine is given
// stretches of boundaries with nothing due (before a string, and at each entry
// of the handler). The runs must move the same bytes at the same boundaries as
// the accesses made one by one through handlers.
namespace {

// n boundaries to go before the next one with work; the count of boundaries
// crossed goes on as before.
void quick_boundaries_ahead(uint64_t n) {
  machine_detail::mark += n - machine_detail::left;
  machine_detail::left = n;
}

// A descriptor for the wire, as a host line has one, readable while the peer's
// bytes wait: the UART then reads the wire on POLLIN only, so with nothing
// waiting its writes and status reads take their quick paths.
struct descriptor_pipes {
  int fd[2][2] = {{-1, -1}, {-1, -1}};  // [0] stays empty, [1] holds a byte
  descriptor_pipes() {
    for (auto& p : fd) EXPECT_EQ(pipe(p), 0);
    EXPECT_EQ(write(fd[1][1], "x", 1), 1);
  }
  ~descriptor_pipes() {
    for (auto& p : fd)
      for (int d : p) close(d);
  }
};
descriptor_pipes* wire_pipes = nullptr;
int fds_readable_while_bytes_wait(void* ctx, pollfd* out, int max, bool) {
  if (max < 1) return 0;
  const bool waiting = !static_cast<testing_pc::fake_wire*>(ctx)->incoming.empty();
  out[0] = pollfd{wire_pipes->fd[waiting][0], POLLIN, 0};
  return 1;
}

handler door_handler = nullptr;
int handler_entries = 0;
void handler_with_quick_boundaries(regs& r) {
  // By turns enough for the fixed accesses and part of a burst, and for all of it.
  quick_boundaries_ahead(++handler_entries % 2 ? 30 : 80);
  door_handler(r);
}

void send_after(uint64_t quick, const std::string& text) {
  quick_boundaries_ahead(quick);
  serial_put_string(text.c_str());
}

void drain() {
  serial_io.drain_ticks = 1;
  (void)tx_drain();
}

struct quick_case {
  const char* name;
  uart_chip chip;
  void (*run)(SerialTrace& t);
};

const quick_case QUICK_CASES[] = {
    {"strings to an idle line and to a busy one", uart_chip::ns16550a,
     [](SerialTrace& t) {
       send_after(200, TEXT_40);  // THRE raised by the first byte ends the stretch
       send_after(200, TEXT_40);  // the FIFO holds bytes: one run
       send_after(10, TEXT_40);   // a run of three bytes, then one by one
       send_after(2, TEXT_40);    // too few for one byte's run
       t.pump();
       send_after(200, TEXT_40);
       drain();
     }},
    {"more than the ring holds", uart_chip::ns16550a,
     [](SerialTrace& t) {
       t.line.batch_limit = 256;
       send_after(9000, "d");
       send_after(9000, std::string(5000, 'd'));
       drain();
     }},
    {"CTS low, then back", uart_chip::ns16550a,
     [](SerialTrace& t) {
       t.line.lines = WIRE_DCD | WIRE_DSR;
       send_after(200, TEXT_40);
       t.pump();
       t.line.lines = WIRE_DCD | WIRE_DSR | WIRE_CTS;
       t.pump();
       drain();
     }},
    {"the caller's pause, and bytes waiting for the receiver", uart_chip::ns16550a,
     [](SerialTrace& t) {
       send_after(200, TEXT_40);
       t.line.feed("\x13");
       t.pump();
       send_after(200, "held");
       t.line.feed("gab");
       t.pump();
       send_after(200, TEXT_40);
       drain();
     }},
    {"Ctrl-K aborts a long string", uart_chip::ns16550a,
     [](SerialTrace& t) {
       abort_enable();
       t.line.room = 20;
       send_after(3000, std::string(1500, 'a'));
       t.line.feed("\x0b");
       t.pump();
       abort_disable();
     }},
    {"a chip without FIFO", uart_chip::ns8250,
     [](SerialTrace&) {
       send_after(200, TEXT_40);
       drain();
     }},
};

}  // namespace

TEST_F(SerialTrace, RunsOfQuickAccessesActAsTheAccessesOneByOne) {
  descriptor_pipes pipes;
  wire_pipes = &pipes;
  for (const quick_case& c : QUICK_CASES) {
    for (const bool on_events : {false, true}) {
      SCOPED_TRACE(std::string(c.name) + (on_events ? ", lines sampled on events" : ", lines sampled at each read"));
      std::string logs[2];
      for (const bool through_handlers : {false, true}) {
        TearDown();
        line = testing_pc::fake_wire{};
        SetUp();
        attach_logged(c.chip, on_events, through_handlers, fds_readable_while_bytes_wait);
        run_open(1);
        ASSERT_EQ(serial_port.port_active, 1);
        door_handler = getvect(0x0C);
        handler_entries = 0;
        setvect(0x0C, handler_with_quick_boundaries);
        pump();  // the idle wait takes the wire's descriptor, as at a run's first key wait
        c.run(*this);
        if (serial_port.vectors_hooked) serial_close();
        log_event("end");
        logs[through_handlers] = wire_log;
        uart_detach_all();
      }
      EXPECT_EQ(logs[0], logs[1]);
      EXPECT_GT(logs[0].size(), 20u);
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Runs, SerialTrace, testing::ValuesIn(CASES), [](const auto& info) {
  std::string name;
  for (const char* p = info.param.name; *p; ++p)
    if (std::isalnum(static_cast<unsigned char>(*p))) name += *p;
  return name;
});
