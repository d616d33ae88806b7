// CPU, PIC, clock and boundary rules of the virtual PC.
#include <gtest/gtest.h>

#include <array>
#include <string>
#include <utility>
#include <vector>

#include "pc/clock.h"
#include "pc/cpu.h"
#include "pc/idle.h"
#include "pc/machine.h"
#include "pc/pic.h"
#include "pc/ports.h"
#include "support/machine_fixture.h"

using namespace pc;

namespace {

// Handlers are plain functions and cannot capture anything, so they record their runs here. SetUp
// empties it for each test.
std::vector<int> order;

// Without the EOI the level would stay in service and hold back further requests on IRQ 3 and on
// the lower priorities.
void irq3_isr(regs&) {
  order.push_back(3);
  outportb(PIC_CMD, PIC_EOI);
}
void irq4_isr(regs&) {
  order.push_back(4);
  outportb(PIC_CMD, PIC_EOI);
}
// Holds its level in service (no EOI) so lower levels must wait.
void irq3_no_eoi(regs&) { order.push_back(3); }

class Core : public testing_pc::MachineTest {
 protected:
  void SetUp() override {
    MachineTest::SetUp();
    order.clear();
    // IRQ n arrives at vector 08h + n, so IRQ 3 uses 0Bh and IRQ 4 uses 0Ch.
    setvect(0x0B, irq3_isr);
    setvect(0x0C, irq4_isr);
    outportb(PIC_DATA, pic_imr() & ~0x18);  // unmask IRQ 3 and 4
  }
};

TEST_F(Core, InitialMaskIsTheBiosOne) {
  machine_boot(testing_pc::test_machine());
  EXPECT_EQ(pic_imr(), 0xB8);
}

TEST_F(Core, LowerIrqNumberIsDeliveredFirst) {
  // With interrupts off both requests are pending before either can run, so the order seen comes
  // from priority and not from arrival.
  disable();
  pic_pulse(4);
  pic_pulse(3);
  EXPECT_TRUE(order.empty());  // nothing while IF is clear
  enable();
  EXPECT_EQ(order, (std::vector<int>{3, 4}));
}

TEST_F(Core, MaskedIrqWaitsUntilUnmasked) {
  outportb(PIC_DATA, pic_imr() | 0x10);
  pic_pulse(4);
  machine_boundary();
  EXPECT_TRUE(order.empty());
  // The port write is itself a boundary, so the waiting IRQ is delivered inside this call.
  outportb(PIC_DATA, pic_imr() & ~0x10);
  EXPECT_EQ(order, (std::vector<int>{4}));
}

TEST_F(Core, InServiceLevelBlocksLowerUntilEoi) {
  setvect(0x0B, irq3_no_eoi);
  pic_pulse(3);
  pic_pulse(4);
  machine_boundary();
  EXPECT_EQ(order, (std::vector<int>{3}));
  EXPECT_EQ(pic_isr(), 0x08);
  // The handler sent no EOI, so the test does. It clears bit 3 of the in-service register, and IRQ
  // 4 gets through during the same write.
  outportb(PIC_CMD, PIC_EOI);
  EXPECT_EQ(order, (std::vector<int>{3, 4}));
}

TEST_F(Core, EdgeTriggeredLineLatchesOnlyOnRise) {
  disable();
  pic_set_line(4, true);
  pic_set_line(4, true);  // still high: no second request
  enable();
  // The line never fell, so raising it again after the first delivery makes no new request.
  pic_set_line(4, true);
  machine_boundary();
  EXPECT_EQ(order, (std::vector<int>{4}));
  pic_set_line(4, false);
  pic_set_line(4, true);
  machine_boundary();
  EXPECT_EQ(order, (std::vector<int>{4, 4}));
}

// A port read counts as a boundary whatever the port; its value is thrown away.
TEST_F(Core, DeliveryHappensOnlyAtBoundaries) {
  pic_pulse(3);  // latched, but no boundary yet
  EXPECT_TRUE(order.empty());
  (void)inportb(0x3FF);
  EXPECT_EQ(order, (std::vector<int>{3}));
}

TEST_F(Core, HandlerRunsWithInterruptsOffAndIretRestoresThem) {
  // Starts as true so that the test also fails if the handler never runs.
  static bool seen_if = true;
  setvect(0x0B, [](regs&) {
    seen_if = interrupts_enabled();
    outportb(PIC_CMD, PIC_EOI);
  });
  pic_pulse(3);
  machine_boundary();
  EXPECT_FALSE(seen_if);
  EXPECT_TRUE(interrupts_enabled());
}

TEST_F(Core, TickCountOverAnHourOfManualTime) {
  const uint32_t start = bios_tick_count_peek();
  clock_advance_ms(3600 * 1000);
  // 3600 s * 1193182 / 65536 = 65543.0... ticks
  EXPECT_EQ(bios_tick_count_peek() - start, 65543u);
}

TEST_F(Core, TicksDueWhileMaskedComeLaterNoneLostNoneDoubled) {
  disable();
  clock_advance_ticks(5);
  EXPECT_EQ(bios_tick_count_peek(), 0u);
  enable();
  // Ten boundaries for five due ticks: a tick delivered twice would push the count past 5.
  for (int i = 0; i < 10; ++i) machine_boundary();
  EXPECT_EQ(bios_tick_count_peek(), 5u);
}

TEST_F(Core, LongStallSetsTheCountForwardInsteadOfABurst) {
  static int handler_runs = 0;
  handler_runs = 0;
  static handler prev = getvect(0x08);
  // A static initialiser runs once per process, so the vector is read again here for a repeated
  // run of the test.
  prev = getvect(0x08);
  setvect(0x08, [](regs& r) {
    ++handler_runs;
    prev(r);
  });
  disable();
  clock_advance_ticks(100);
  enable();
  for (int i = 0; i < 200; ++i) machine_boundary();
  EXPECT_EQ(bios_tick_count_peek(), 100u);
  // Of the 100 ticks due only 18 reach the handler; the other 82 are added to the count directly.
  // The 200 boundaries leave room for a full burst to show.
  EXPECT_EQ(handler_runs, 18);
}

// What a first handler (IRQ 4) does that makes a second IRQ deliverable: the
// second runs as soon as the first returns, before any other boundary, on
// either clock (on the host's the boundaries between looks only count).
namespace handoff {
enum class way { raise_higher, unmask_latched, eoi_frees_lower };
way how;
uint64_t first_done = 0, second_at = 0;
void first(regs&) {
  order.push_back(4);
  if (how == way::raise_higher) {
    outportb(PIC_CMD, PIC_EOI);
    pic_pulse(3);
  } else if (how == way::unmask_latched) {
    outportb(PIC_CMD, PIC_EOI);
    outportb(PIC_DATA, pic_imr() & ~0x08);
  } else {
    outportb(PIC_CMD, PIC_EOI);  // IRQ 5, latched behind this level, may go now
  }
  first_done = machine_boundaries();
}
void second(regs&) {
  order.push_back(0);
  second_at = machine_boundaries();
  outportb(PIC_CMD, PIC_EOI);
}
}  // namespace handoff

TEST(CoreChain, IrqMadeDeliverableInAHandlerRunsRightAfterIt) {
  using handoff::way;
  for (const bool manual : {true, false}) {
    for (const way w : {way::raise_higher, way::unmask_latched, way::eoi_frees_lower}) {
      const std::string what = std::string(manual ? "manual clock" : "host clock") + ", way " +
                               std::to_string(static_cast<int>(w));
      machine_options o = testing_pc::test_machine();
      o.manual_clock = manual;
      machine_boot(o);
      order.clear();
      handoff::how = w;
      setvect(0x0B, handoff::second);
      setvect(0x0C, handoff::first);
      setvect(0x0D, handoff::second);
      outportb(PIC_DATA, static_cast<uint8_t>(pic_imr() & ~(w == way::unmask_latched ? 0x30 : 0x38)));
      for (int i = 0; i < 300; ++i) machine_boundary();  // past the first looks
      disable();
      if (w == way::unmask_latched) pic_pulse(3);  // masked: it waits
      if (w == way::eoi_frees_lower) pic_pulse(5);
      pic_pulse(4);
      enable();
      EXPECT_EQ(order, (std::vector<int>{4, 0})) << what;
      EXPECT_EQ(handoff::second_at, handoff::first_done) << what;
      machine_shutdown();
    }
  }
}

// A hook on int 10h that counts and passes the request on to the saved vector.
handler saved_video;
int hook_calls;
void video_hook(regs& r) {
  ++hook_calls;
  // Changed before chaining, so the base handler's copy of BX into CX proves that it receives the
  // hook's registers.
  r.bx = 0x1234;
  saved_video(r);
}

TEST_F(Core, Int86CallsTheCurrentVectorAndAHookCanChain) {
  static int base_calls = 0;
  base_calls = 0;
  setvect(0x10, [](regs& r) {
    ++base_calls;
    r.cx = r.bx;
  });
  // Taken after the base handler is installed and before the hook, so the chain runs from hook to
  // base.
  saved_video = getvect(0x10);
  setvect(0x10, video_hook);
  hook_calls = 0;
  regs in{}, out{};
  in.ah = 0x0E;
  int86(0x10, in, out);
  EXPECT_EQ(hook_calls, 1);
  EXPECT_EQ(base_calls, 1);
  EXPECT_EQ(out.cx, 0x1234);
  EXPECT_EQ(in.cx, 0);  // the input record is left alone
}

// A dispatcher registered with its service table (as the BIOS video, DOS and the
// screen guard are): calls and chains reach its entries, and a hook set on the
// vector at any moment is the one called.
std::vector<std::string> served;
void svc_named(regs& r) {
  served.push_back("0A");
  r.cx = 0x0A;
}
void svc_unlisted(regs&) { served.push_back("other"); }
constexpr service dispatcher_list[] = {{0x0A, "named", svc_named}};
constexpr service_table dispatcher_table = make_service_table(dispatcher_list, svc_unlisted);
void table_dispatcher(regs& r) { dispatcher_table[r.ah](r); }

saved_vector below_hook;
int hooked_calls;
void chaining_hook(regs& r) {
  ++hooked_calls;
  chain(below_hook, r);
}

regs call_ah(uint8_t n, uint8_t ah) {
  regs r{};
  r.ah = ah;
  int86(n, r);
  return r;
}

TEST_F(Core, ARegisteredDispatcherServesAndAHookSetLaterIsCalled) {
  services_register(table_dispatcher, &dispatcher_table);
  setvect(0x60, table_dispatcher);
  served.clear();
  hooked_calls = 0;
  EXPECT_EQ(call_ah(0x60, 0x0A).cx, 0x0A);
  call_ah(0x60, 0x0B);
  EXPECT_EQ(served, (std::vector<std::string>{"0A", "other"}));
  // Hooked between two calls: the hook runs and chains to the table.
  below_hook = save_vector(getvect(0x60));
  setvect(0x60, chaining_hook);
  EXPECT_EQ(call_ah(0x60, 0x0A).cx, 0x0A);
  EXPECT_EQ(hooked_calls, 1);
  // Unhooked: the hook is not called any more.
  setvect(0x60, below_hook.fn);
  call_ah(0x60, 0x0B);
  EXPECT_EQ(hooked_calls, 1);
  EXPECT_EQ(served, (std::vector<std::string>{"0A", "other", "0A", "other"}));
  // A hook over a plain handler chains to it; over nothing it passes nothing on.
  setvect(0x61, svc_unlisted);
  below_hook = save_vector(getvect(0x61));
  setvect(0x61, chaining_hook);
  call_ah(0x61, 0x0A);
  below_hook = save_vector(nullptr);
  call_ah(0x61, 0x0A);
  EXPECT_EQ(hooked_calls, 3);
  EXPECT_EQ(served.size(), 5u);
  EXPECT_EQ(served.back(), "other");
}

// Plain handlers that tell who they are, more of them than a few tables hold: on
// many vectors at once, unhooked and set again elsewhere, and saved to chain to.
template <int k>
void numbered(regs& r) {
  r.cx = static_cast<uint16_t>(0x100 + k);
}
template <int... k>
constexpr std::array<handler, sizeof...(k)> numbered_list(std::integer_sequence<int, k...>) {
  return {numbered<k>...};
}
constexpr auto NUMBERED = numbered_list(std::make_integer_sequence<int, 60>{});
constexpr int COUNT = 40;  // the rest are new to the last round

uint16_t answer(uint8_t n) { return call_ah(n, 0).cx; }  // 0: nothing answered

TEST_F(Core, AnyNumberOfPlainHandlersEachCallReachesItsOwn) {
  for (int k = 0; k < COUNT; ++k) setvect(static_cast<uint8_t>(0x60 + k), NUMBERED[k]);
  for (int k = 0; k < COUNT; ++k) EXPECT_EQ(answer(static_cast<uint8_t>(0x60 + k)), 0x100 + k) << k;
  // Every other one unhooked, and all set again in reverse on other vectors.
  for (int k = 0; k < COUNT; k += 2) setvect(static_cast<uint8_t>(0x60 + k), nullptr);
  for (int k = 0; k < COUNT; ++k) setvect(static_cast<uint8_t>(0xA0 + k), NUMBERED[COUNT - 1 - k]);
  for (int k = 0; k < COUNT; ++k) {
    EXPECT_EQ(answer(static_cast<uint8_t>(0x60 + k)), k % 2 ? 0x100 + k : 0) << k;
    EXPECT_EQ(answer(static_cast<uint8_t>(0xA0 + k)), 0x100 + COUNT - 1 - k) << k;
  }
  // Saved, then taken off every vector and new ones set in their place: a chain
  // still reaches each, and the vectors reach theirs.
  std::vector<saved_vector> saved;
  for (int k = 0; k < COUNT; ++k) saved.push_back(save_vector(NUMBERED[k]));
  for (int k = 0; k < COUNT; ++k) {
    setvect(static_cast<uint8_t>(0x60 + k), nullptr);
    setvect(static_cast<uint8_t>(0xA0 + k), nullptr);
  }
  for (int k = 0; k < COUNT / 2; ++k) setvect(static_cast<uint8_t>(0x60 + k), NUMBERED[COUNT + k]);
  for (int k = 0; k < COUNT; ++k) {
    regs r{};
    chain(saved[static_cast<size_t>(k)], r);
    EXPECT_EQ(r.cx, 0x100 + k) << k;
    EXPECT_EQ(answer(static_cast<uint8_t>(0x60 + k)), k < COUNT / 2 ? 0x100 + COUNT + k : 0) << k;
  }
}

// Two INTs made as one run (as a glyph's 09h and 02h): the second reads the vector
// again, so a hook set by the first call runs; each runs with the flag clear; the
// boundary after the first delivers an IRQ latched meanwhile only when the flag
// was set, and the flag is as it was after the run.
std::vector<std::string> run_log;
void second_of_run(regs&) { run_log.push_back(interrupts_enabled() ? "second IF" : "second"); }
void first_of_run(regs&) {
  run_log.push_back(interrupts_enabled() ? "first IF" : "first");
  setvect(0x62, second_of_run);
  pic_pulse(3);
}
void irq3_logged(regs&) {
  run_log.push_back("irq");
  outportb(PIC_CMD, PIC_EOI);
}

TEST_F(Core, ARunOfIntsReadsTheVectorAtEachCallAndTakesABoundaryAfterEach) {
  struct run_case {
    bool flag;
    std::vector<std::string> want;
    uint64_t boundaries;  // of the run alone, the handlers' own ports aside
  };
  const run_case cases[] = {
      {true, {"first", "irq", "second"}, 2},
      {false, {"first", "second"}, 0},
  };
  setvect(0x0B, irq3_logged);
  for (const run_case& tc : cases) {
    SCOPED_TRACE(tc.flag ? "flag set" : "flag clear");
    run_log.clear();
    setvect(0x62, first_of_run);
    if (!tc.flag) disable();
    const uint64_t before = machine_boundaries();
    regs r{};
    int86_run run;
    run.call(0x62, r);
    run.call(0x62, r);
    run.end();
    const uint64_t ports = tc.flag ? 1 : 0;  // the IRQ handler's EOI
    EXPECT_EQ(machine_boundaries() - before - ports, tc.boundaries);
    EXPECT_EQ(run_log, tc.want);
    EXPECT_EQ(interrupts_enabled(), tc.flag);
    enable();  // the IRQ held while the flag was clear comes now
    EXPECT_EQ(run_log.back(), tc.flag ? "second" : "irq");
  }
}

TEST_F(Core, DelayOnTheManualClockJumpsAndDeliversTicks) {
  const uint64_t t0 = machine_ms();
  delay(1000);
  EXPECT_EQ(machine_ms() - t0, 1000u);
  EXPECT_EQ(bios_tick_count_peek(), 18u);  // 1 s = 18.2 ticks
}

TEST_F(Core, PollAfterWorkReturnsAtOncePollWithoutWorkSleepsToNextTick) {
  const uint64_t t0 = clock_now_ns();
  machine_work();
  // The work noted just before lets this miss return at once and is used up by it, so the next
  // miss sleeps until tick 1.
  machine_poll_miss();
  EXPECT_EQ(clock_now_ns(), t0);
  machine_poll_miss();
  EXPECT_EQ(clock_now_ns(), tick_due_ns(1));
}

}  // namespace

namespace {

TEST_F(Core, APollAfterADelayDoesNotSleepAgain) {
  // "poll, wait 10 ms" a hundred times lasts one second, not a hundred ticks.
  const uint64_t t0 = machine_ms();
  machine_poll_miss();
  for (int i = 0; i < 100; ++i) {
    delay(10);
    machine_poll_miss();
  }
  // The 100 delays make 1000 ms, and the first poll may sleep up to one tick, about 55 ms.
  // Sleeping a tick at each poll would take about 5.5 seconds.
  EXPECT_LE(machine_ms() - t0, 1000u + 55u);
}

}  // namespace
