// The scripted wire of the serial tests (see fake_wire.h): plain containers
// behind the pc::wire operations, no descriptors, nothing that blocks.
#include "fake_wire.h"

#include <algorithm>

namespace testing_pc {
namespace {

// Turns the opaque context of a wire callback back into the fake_wire that as_wire() put there.
// Bytes from feed() wait in incoming until a read takes them; written bytes collect in batch and
// move to sent on a flush, as far as room allows.
fake_wire& fw(void* ctx) { return *static_cast<fake_wire*>(ctx); }

int fw_read(void* ctx, uint8_t* buf, int max) {
  fake_wire& f = fw(ctx);
  ++f.reads;
  int n = 0;
  while (n < max && !f.incoming.empty()) {
    buf[n++] = f.incoming.front();
    f.incoming.pop_front();
  }
  return n;
}

void fw_flush(void* ctx) {
  fake_wire& f = fw(ctx);
  // With room 3 and 5 bytes batched, 3 are sent, 2 stay in the batch and room drops to 0.
  const long n = std::min<long>(f.room, static_cast<long>(f.batch.size()));
  f.sent += f.batch.substr(0, static_cast<size_t>(n));
  f.batch.erase(0, static_cast<size_t>(n));
  f.room -= n;
}

int fw_write(void* ctx, const uint8_t* buf, int n) {
  fake_wire& f = fw(ctx);
  // A full batch is flushed first. If the host has no room it stays full, and the write returns 0.
  if (static_cast<int>(f.batch.size()) >= f.batch_limit) fw_flush(ctx);
  const int take = std::min(n, f.batch_limit - static_cast<int>(f.batch.size()));
  if (take <= 0) return 0;
  f.batch.append(reinterpret_cast<const char*>(buf), static_cast<size_t>(take));
  return take;
}

int fw_pending(void* ctx) { return static_cast<int>(fw(ctx).batch.size()); }
uint8_t fw_modem(void* ctx) { return fw(ctx).lines; }

void fw_control(void* ctx, bool dtr, bool rts) {
  fake_wire& f = fw(ctx);
  // Must run before f.dtr is overwritten, since only a change from on to off takes the snapshot.
  if (f.dtr && !dtr) f.output_when_dtr_fell = f.output();
  f.dtr = dtr;
  f.rts = rts;
  ++f.control_calls;
}

int fw_fds(void*, pollfd*, int, bool) { return 0; }
void fw_ready(void*, const pollfd*, int) {}
void fw_close(void* ctx) {
  fw_flush(ctx);
  fw(ctx).closed = true;
}

const pc::wire_ops fake_ops = {fw_read, fw_write, fw_flush, fw_pending, fw_modem,
                               fw_control, fw_fds, fw_ready, fw_close};

}  // namespace

// The wire points back at this object, which must outlive it and stay at the same address.
pc::wire fake_wire::as_wire() { return pc::wire{&fake_ops, this}; }

void fake_wire::feed(const std::string& bytes) {
  for (char c : bytes) incoming.push_back(static_cast<uint8_t>(c));
}

void fake_wire::feed(const std::vector<uint8_t>& bytes) {
  for (uint8_t c : bytes) incoming.push_back(c);
}

std::string fake_wire::take_output() {
  std::string s = output();
  sent.clear();
  batch.clear();
  return s;
}

}  // namespace testing_pc
