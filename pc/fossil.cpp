// The FOSSIL driver on int 14h: buffered, interrupt-free serial I/O over the same
// wires as the UARTs, for programs that ask a driver instead of the chip.
//
// Owns per-port input and output buffers, the Ctrl-C/Ctrl-K watch and the
// transmitter stop flag. Who calls: int 14h (the door's FOSSIL path), the idle
// wait (its source moves bytes between the wires and the buffers). Functions that
// wait (01h, 02h, 08h) let interrupts in while they wait, and give up when the
// carrier drops or their time limit passes, so a dead line never hangs a program.
// 03h and 0Ch are polls of the idle rule; bytes moved are work.
#include "pc/fossil.h"

#include <algorithm>
#include <cstddef>
#include <iterator>

#include "pc/clock.h"
#include "pc/cpu.h"
#include "pc/idle.h"
#include "pc/machine.h"
#include "pc/pic.h"
#include "pc/regs.h"
#include "pc/signals.h"

namespace pc {
namespace {

constexpr int MAX_PORTS = 8;
constexpr int RX_SIZE = 1024;
constexpr int TX_SIZE = 1024;
constexpr uint16_t FOSSIL_SIGNATURE = 0x1954;
constexpr uint64_t TX_WAIT_MS = 10000;     // 01h: room in the output buffer
constexpr uint64_t RX_WAIT_MS = 30000;     // 02h: a byte
constexpr uint64_t FLUSH_WAIT_MS = 30000;  // 08h: output buffer sent
constexpr uint64_t RX_RETRY_NS = 1000000;

// 03h line status (AH) bits.
constexpr uint8_t FS_RDA = 0x01;
constexpr uint8_t FS_THRE = 0x20;  // room in the output buffer
constexpr uint8_t FS_TSRE = 0x40;  // output buffer empty
constexpr uint8_t FS_TIMEOUT = 0x80;
constexpr uint8_t FS_MODEM_ALWAYS = 0x08;  // AL bit 3 is always set by a FOSSIL

struct fossil_port {
  wire w;
  bool active = false;  // initialised by 04h or 1Ch
  uint8_t rx[RX_SIZE] = {};
  int rx_head = 0, rx_n = 0;
  uint8_t tx[TX_SIZE] = {};
  int tx_head = 0, tx_n = 0;
  bool watch = false;     // 10h bit 0: watch for Ctrl-C / Ctrl-K
  bool seen_break = false;  // since the last 10h call
  bool tx_stopped = false;  // 10h bit 1
  bool tx_stalled = false;  // a transmit wait timed out and nothing has left since
  bool dtr = true;
  uint16_t last_status = 0xFFFF;
  int fd_count = 0;  // pollfds given to the last idle wait
  // Input may be waiting: cleared when a read finds nothing, set by POLLIN in the
  // idle wait, so calls do not each cost a system call (wires without
  // descriptors are always read).
  bool rx_maybe = true;
  bool wire_has_fds = false;
  uint64_t rx_tried_ns = 0;  // last read that found nothing
};

struct fossil_state {
  fossil_port ports[MAX_PORTS];
  int count = 0;
  int idle_id = -1;
  bool installed = false;
  handler previous = nullptr;
};
fossil_state fos;
bool shutdown_hooked = false;

void fossil_shutdown() {
  fossil_uninstall();
  shutdown_hooked = false;
}

// Polls of the idle rule never block inside an interrupt handler (the tick
// handler's carrier check would hold every IRQ back for a tick).
void poll_miss() {
  if (pic_isr() == 0) machine_poll_miss();
}

bool carrier(const fossil_port& p) {
  if (!p.w.present() || signal_hangup()) return false;
  return (p.w.ops->modem(p.w.ctx) & WIRE_DCD) != 0;
}

void serve(fossil_port& p) {
  if (!p.w.present()) {
    p.tx_n = 0;
    return;
  }
  while (p.tx_n > 0 && !p.tx_stopped) {
    const int run = std::min(p.tx_n, TX_SIZE - p.tx_head);
    int took = p.w.ops->write(p.w.ctx, p.tx + p.tx_head, run);
    if (took <= 0) {
      p.w.ops->flush(p.w.ctx);
      took = p.w.ops->write(p.w.ctx, p.tx + p.tx_head, run);
      if (took <= 0) break;
    }
    machine_work();
    p.tx_stalled = false;
    p.tx_head = (p.tx_head + took) % TX_SIZE;
    p.tx_n -= took;
  }
  // A busy program (one that never idles) still sees a key within a millisecond.
  if (!p.rx_maybe && clock_cached_ns() - p.rx_tried_ns >= RX_RETRY_NS) p.rx_maybe = true;
  while (p.rx_n < RX_SIZE && (p.rx_maybe || !p.wire_has_fds)) {
    uint8_t buf[256];
    const int want = std::min<int>(RX_SIZE - p.rx_n, sizeof buf);
    const int n = p.w.ops->read(p.w.ctx, buf, want);
    if (n <= 0) {
      p.rx_maybe = false;
      p.rx_tried_ns = clock_cached_ns();
      break;
    }
    for (int i = 0; i < std::min(n, want); ++i) {
      if (p.watch && (buf[i] == 0x03 || buf[i] == 0x0B)) p.seen_break = true;
      p.rx[(p.rx_head + p.rx_n) % RX_SIZE] = buf[i];
      ++p.rx_n;
    }
  }
}

void flush_wire(fossil_port& p) {
  serve(p);
  if (p.w.present()) {
    // The driver's bytes reach the wire as they are put, so handing the batch to
    // the host is where they leave: work, or a poll right after output would
    // sleep to the next tick with the output already gone.
    const int batched = p.w.ops->pending(p.w.ctx);
    p.w.ops->flush(p.w.ctx);
    if (p.w.ops->pending(p.w.ctx) < batched) machine_work();
  }
  serve(p);
}

bool all_sent(const fossil_port& p) {
  return p.tx_n == 0 && (!p.w.present() || p.w.ops->pending(p.w.ctx) == 0);
}

// Waits, interrupts allowed, until done(p) or the carrier drops or limit_ms pass.
template <typename Done>
bool wait_for(fossil_port& p, uint64_t limit_ms, Done done) {
  const bool was = interrupts_enabled();
  enable();
  // Called from an interrupt handler (the tick handler's bell), a wait holds
  // every IRQ behind it: it gets one tick at most.
  const bool in_irq = pic_isr() != 0;
  if (in_irq) limit_ms = std::min<uint64_t>(limit_ms, 55);
  const uint64_t end = machine_ns() + limit_ms * 1000000ull;
  bool ok = true;
  for (;;) {
    flush_wire(p);
    if (done(p)) break;
    if (!carrier(p) || clock_now_ns() >= end || (in_irq && clock_pending_ticks())) {
      ok = false;
      break;
    }
    idle_wait(end);
  }
  if (!was) disable();
  return ok;
}

uint16_t status_word(fossil_port& p) {
  uint8_t ah = 0;
  if (p.rx_n > 0) ah |= FS_RDA;
  if (p.tx_n < TX_SIZE) ah |= FS_THRE;
  if (all_sent(p)) ah |= FS_TSRE;
  uint8_t al = FS_MODEM_ALWAYS;
  if (p.w.present()) al |= static_cast<uint8_t>(p.w.ops->modem(p.w.ctx) & 0xF0);
  if (signal_hangup()) al &= static_cast<uint8_t>(~WIRE_DCD);
  return static_cast<uint16_t>(ah << 8 | al);
}

// The byte waits in the output buffer: it goes to the wire with the others when
// the buffer is full, the program goes idle or a tick comes, so a file shown
// costs one wire write a buffer, not one a byte.
void put(fossil_port& p, uint8_t b) {
  p.tx[(p.tx_head + p.tx_n) % TX_SIZE] = b;
  ++p.tx_n;
}

// ---- int 14h functions (AH), each on the port DX names --------------------

void fn_set_baud_rate(fossil_port& p, regs& r) {  // 00h: the line keeps its own; report status
  r.ax = status_word(p);
}

void fn_transmit(fossil_port& p, regs& r) {  // 01h: transmit, waiting for room
  // A stopped transmitter, or a line that already timed out and has taken
  // nothing since, gives no room to wait for: fail at once, not per byte.
  if (p.tx_n == TX_SIZE) serve(p);
  if (p.tx_n < TX_SIZE ||
      (!p.tx_stopped && !p.tx_stalled && wait_for(p, TX_WAIT_MS, [](fossil_port& q) { return q.tx_n < TX_SIZE; }))) {
    put(p, r.al);
    r.ax = status_word(p);
  } else {
    if (!p.tx_stopped) p.tx_stalled = true;
    r.ax = static_cast<uint16_t>((status_word(p) | FS_TIMEOUT << 8));
  }
}

void fn_receive(fossil_port& p, regs& r) {  // 02h: receive, waiting for a byte
  if (wait_for(p, RX_WAIT_MS, [](fossil_port& q) { return q.rx_n > 0; })) {
    r.ax = p.rx[p.rx_head];
    p.rx_head = (p.rx_head + 1) % RX_SIZE;
    --p.rx_n;
    machine_work();
  } else {
    r.ax = static_cast<uint16_t>(FS_TIMEOUT << 8);
  }
}

void fn_status(fossil_port& p, regs& r) {  // 03h: AH line, AL modem
  serve(p);
  r.ax = status_word(p);
  if (r.ax == p.last_status) {
    // What the wait brought (a byte, a hang-up) is reported now, not at the next poll.
    poll_miss();
    serve(p);
    r.ax = status_word(p);
  }
  p.last_status = r.ax;
}

void fn_initialise(fossil_port& p, regs& r) {  // 04h, 1Ch
  p.active = true;
  p.watch = p.seen_break = p.tx_stopped = false;
  if (p.w.present()) p.w.ops->control(p.w.ctx, true, true);
  p.dtr = true;
  r.ax = FOSSIL_SIGNATURE;
  r.bx = 0x0519;  // revision 5, highest function 19h
}

void fn_deinitialise(fossil_port& p, regs&) {  // 05h, 1Dh: DTR is left as it is
  flush_wire(p);
  p.active = false;
  p.watch = false;
}

void fn_dtr(fossil_port& p, regs& r) {  // 06h: AL = 1 raise, 0 lower (lowering hangs up)
  p.dtr = r.al != 0;
  if (p.w.present()) p.w.ops->control(p.w.ctx, p.dtr, true);
}

void fn_flush_output(fossil_port& p, regs&) {  // 08h: wait until sent (nothing to wait for while stopped)
  if (!p.tx_stopped) wait_for(p, FLUSH_WAIT_MS, all_sent);
}

void fn_purge_output(fossil_port& p, regs&) { p.tx_n = 0; }  // 09h

void fn_purge_input(fossil_port& p, regs&) { p.rx_n = 0; }  // 0Ah

void fn_transmit_no_wait(fossil_port& p, regs& r) {  // 0Bh: AX = 1 when taken
  if (p.tx_n == TX_SIZE) serve(p);
  if (p.tx_n < TX_SIZE) {
    put(p, r.al);
    r.ax = 1;
  } else {
    r.ax = 0;
  }
}

void fn_peek(fossil_port& p, regs& r) {  // 0Ch: FFFFh when empty
  serve(p);
  if (p.rx_n == 0) {
    poll_miss();
    serve(p);  // a byte the wait brought is seen by this peek, not the next
  }
  r.ax = p.rx_n > 0 ? p.rx[p.rx_head] : 0xFFFF;
}

void fn_break_watch(fossil_port& p, regs& r) {  // 10h: Ctrl-C/Ctrl-K watch (bit 0), transmitter stop (bit 1)
  serve(p);
  const bool seen = p.seen_break;
  p.seen_break = false;
  p.watch = (r.al & 0x01) != 0;
  p.tx_stopped = (r.al & 0x02) != 0;
  if (!p.tx_stopped) serve(p);
  r.ax = seen ? 1 : 0;
}

void fn_driver_info(fossil_port&, regs& r) {  // 1Bh: not kept, report nothing
  r.ax = 0;
}

// ---- dispatch ----------------------------------------------------------------

struct fossil_function {
  uint8_t ah;
  const char* name;
  void (*fn)(fossil_port& p, regs& r);
};

constexpr fossil_function fossil_functions[] = {
    {0x00, "set baud rate", fn_set_baud_rate},
    {0x01, "transmit, waiting for room", fn_transmit},
    {0x02, "receive, waiting for a byte", fn_receive},
    {0x03, "status", fn_status},
    {0x04, "initialise", fn_initialise},
    {0x05, "de-initialise", fn_deinitialise},
    {0x06, "raise or lower DTR", fn_dtr},
    {0x08, "flush output", fn_flush_output},
    {0x09, "purge output", fn_purge_output},
    {0x0A, "purge input", fn_purge_input},
    {0x0B, "transmit without waiting", fn_transmit_no_wait},
    {0x0C, "peek", fn_peek},
    {0x10, "Ctrl-C/Ctrl-K watch, transmitter stop", fn_break_watch},
    {0x1B, "driver information", fn_driver_info},
    {0x1C, "initialise (extended)", fn_initialise},
    {0x1D, "de-initialise (extended)", fn_deinitialise},
};

// Sorted by AH, so the dispatch can stop early; checked at compile time.
constexpr bool table_sorted() {
  for (size_t i = 1; i < std::size(fossil_functions); ++i) {
    if (fossil_functions[i - 1].ah >= fossil_functions[i].ah) return false;
  }
  return true;
}
static_assert(table_sorted());

const fossil_function* function_for(uint8_t ah) {
  for (const fossil_function& f : fossil_functions) {
    if (f.ah == ah) return &f;
    if (f.ah > ah) break;
  }
  return nullptr;
}

// A function on a port the driver does not have answers AX = 0 (driver
// information answers that anyway); an unknown function changes nothing.
void fossil_isr(regs& r) {
  if (r.dx >= fos.count) {
    r.ax = 0;
    return;
  }
  if (const fossil_function* f = function_for(r.ah)) f->fn(fos.ports[r.dx], r);
}

int idle_fds(void*, pollfd* out, int max) {
  int n = 0;
  for (int i = 0; i < fos.count; ++i) {
    fossil_port& p = fos.ports[i];
    p.fd_count = 0;
    if (!p.active || !p.w.present() || !p.w.ops->fds || n >= max) continue;
    p.fd_count = std::max(0, p.w.ops->fds(p.w.ctx, out + n, max - n, p.rx_n < RX_SIZE));
    if (p.fd_count > 0) p.wire_has_fds = true;
    n += p.fd_count;
  }
  return n;
}

// The pollfds come back in the order idle_fds gave them; each wire gets its own.
void idle_ready(void*, const pollfd* fds, int n) {
  int used = 0;
  for (int i = 0; i < fos.count; ++i) {
    fossil_port& p = fos.ports[i];
    if (!p.active || !p.w.present()) continue;
    const int k = std::clamp(p.fd_count, 0, n - used);
    if (p.w.ops->ready) p.w.ops->ready(p.w.ctx, fds + used, k);
    for (int j = 0; j < k; ++j) {
      if (fds[used + j].revents & (POLLIN | POLLHUP | POLLERR)) p.rx_maybe = true;
    }
    used += k;
    serve(p);
  }
}

void idle_flush(void*) {
  for (int i = 0; i < fos.count; ++i) {
    if (fos.ports[i].active) flush_wire(fos.ports[i]);
  }
}

}  // namespace

void fossil_install(const wire* wires, int count) {
  fossil_uninstall();
  fos.count = std::clamp(count, 0, MAX_PORTS);
  for (int i = 0; i < fos.count; ++i) fos.ports[i].w = wires[i];
  fos.previous = getvect(0x14);
  setvect(0x14, fossil_isr);
  fos.idle_id = idle_add(idle_source{idle_fds, nullptr, idle_ready, idle_flush, idle_flush, nullptr, nullptr});
  fos.installed = true;
  if (!shutdown_hooked) {
    machine_on_shutdown(fossil_shutdown);
    shutdown_hooked = true;
  }
}

void fossil_uninstall() {
  if (!fos.installed) return;
  for (int i = 0; i < fos.count; ++i) {
    fossil_port& p = fos.ports[i];
    if (p.w.present()) p.w.ops->flush(p.w.ctx);
  }
  idle_remove(fos.idle_id);
  if (getvect(0x14) == fossil_isr) setvect(0x14, fos.previous);
  for (fossil_port& p : fos.ports) p = fossil_port{};
  fos.count = 0;
  fos.installed = false;
}

}  // namespace pc
