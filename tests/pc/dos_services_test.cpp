// DOS services other than files: console output before and after the door owns
// the screen, key input without echo, date and time on the machine clock,
// vectors, Ctrl-Break, terminate, the environment and the dispatch's failures.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <signal.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstdio>
#include <ctime>
#include <string>
#include <vector>

#include "pc/clock.h"
#include "pc/cpu.h"
#include "pc/dos.h"
#include "pc/idle.h"
#include "pc/keyboard.h"
#include "pc/machine.h"
#include "pc/pic.h"
#include "pc/ports.h"
#include "pc/signals.h"
#include "pc/video.h"
#include "support/machine_fixture.h"

using namespace pc;

namespace {

// Calls DOS services both as registers through interrupt 21h and as direct functions, then checks
// the results, the screen or what reached a host descriptor. Console output is read back by
// swapping a pipe in under the descriptor while a callback runs. Handlers installed in the vector
// table count Ctrl-Break and IRQ 3 in file-level counters, which outlast a test and so are zeroed
// before use. Calls that end the process run as exit tests in a child.
class DosServices : public testing_pc::MachineTest {};

// Runs fn with host descriptor fd pointing at a pipe; returns what reached it.
template <typename F>
std::string captured(int fd, F fn) {
  int p[2];
  // Nothing reads the pipe until fn returns. Being non-blocking, output beyond its capacity fails
  // to be written instead of hanging the test.
  if (pipe2(p, O_NONBLOCK) != 0) return "<pipe failed>";
  // Without this, text buffered earlier could be flushed into the pipe and counted as output of
  // fn.
  fflush(nullptr);
  const int saved = dup(fd);
  dup2(p[1], fd);
  fn();
  dup2(saved, fd);
  close(saved);
  close(p[1]);
  std::string out;
  char buf[256];
  ssize_t n;
  while ((n = read(p[0], buf, sizeof buf)) > 0) out.append(buf, static_cast<size_t>(n));
  close(p[0]);
  return out;
}

TEST_F(DosServices, ConsoleOutputReachesTheHostUntilTheDoorOwnsIt) {
  uint16_t written = 0;
  EXPECT_EQ(captured(1, [&] {
              EXPECT_EQ(dos_write(1, "start-up error\n", 15, written), 0);
              dos_putc('!');
            }),
            "start-up error\n!");
  EXPECT_EQ(written, 15);
  EXPECT_EQ(captured(2, [&] { dos_write(2, "err", 3, written); }), "err");

  dos_set_stdout_is_line(true);  // stdout is the caller: keep start-up text off it
  std::string on_stderr;
  // Stderr is captured inside a capture of stdout, so a single write shows that the text came out
  // on one and not on the other.
  EXPECT_EQ(captured(1, [&] { on_stderr = captured(2, [&] { dos_write(1, "msg", 3, written); }); }), "");
  EXPECT_EQ(on_stderr, "msg");

  // From here neither descriptor may receive anything, yet the write still reports its full count
  // of 6.
  dos_console_owned(true);
  EXPECT_EQ(captured(2, [&] {
              EXPECT_EQ(captured(1, [&] {
                          EXPECT_EQ(dos_write(1, "screen", 6, written), 0);
                          dos_putc('x');
                        }),
                        "");
            }),
            "");
  EXPECT_EQ(written, 6);
  // The 'x' continues at the cursor left by "screen": seven characters, then one blank cell.
  EXPECT_EQ(video_row_text(0).substr(0, 8), "screenx ");  // through the ANSI driver
}

TEST_F(DosServices, KeyInputGivesExtendedKeysInTwoCalls) {
  // An extended key returns 0 first and its scan code on the next call.
  auto key = [] {
    regs r{};
    r.ah = 0x08;
    int86(0x21, r);
    return r.al;
  };
  auto status = [] {
    regs r{};
    r.ah = 0x0B;
    int86(0x21, r);
    return r.al;
  };
  EXPECT_EQ(status(), 0x00);
  kbd_push(KEY_F1);
  // The high byte is the scan code and the low byte the character, so this key takes one call
  // where F1 takes two.
  kbd_push(0x1E61);  // 'a'
  EXPECT_EQ(status(), 0xFF);
  EXPECT_EQ(key(), 0x00);
  EXPECT_EQ(status(), 0xFF);  // the scan code is still due
  EXPECT_EQ(key(), 0x3B);
  EXPECT_EQ(key(), 'a');
  EXPECT_EQ(status(), 0x00);
}

TEST_F(DosServices, KeyInputWaitsInTheIdleWait) {
  static int waits;
  waits = 0;
  idle_set_test_hook(
      [](void*) {
        // The key appears only on the third wait, so the call has to keep waiting until then.
        if (++waits == 3) kbd_push(KEY_ENTER);
        return waits >= 3;
      },
      nullptr);
  regs r{};
  r.ah = 0x07;
  int86(0x21, r);
  // Removed before the checks, since the hook would otherwise stay in place for later tests.
  idle_set_test_hook(nullptr, nullptr);
  EXPECT_EQ(r.al, 0x0D);
  EXPECT_GE(waits, 3);
}

// Puts the time into one number from 0 to 8,639,999 so that readings can be subtracted;
// 00:01:01.05 is 6105.
int centiseconds_of_day() {
  int h, m, s, hs;
  dos_get_time(h, m, s, hs);
  return ((h * 60 + m) * 60 + s) * 100 + hs;
}

TEST_F(DosServices, DateAndTimeFollowTheMachineClock) {
  constexpr int DAY = 24 * 60 * 60 * 100;
  const int t0 = centiseconds_of_day();
  clock_advance_ms(61000);
  const int t1 = centiseconds_of_day();
  // Adding a day covers midnight between the readings: from 8,639,000 to 5,100 is -8,633,900,
  // which becomes 6,100.
  EXPECT_EQ((t1 - t0 + DAY) % DAY, 6100);
  clock_advance_ms(250);
  EXPECT_EQ((centiseconds_of_day() - t1 + DAY) % DAY, 25);

  int y, mo, d;
  dos_get_date(y, mo, d);
  EXPECT_GE(y, 1980);
  EXPECT_TRUE(mo >= 1 && mo <= 12 && d >= 1 && d <= 31);
}

// The host's zone, set for one test and put back.
class HostZone : public ::testing::Test {
 protected:
  void SetUp() override {
    const char* tz = getenv("TZ");
    had_ = tz != nullptr;
    if (had_) saved_ = tz;
  }
  void TearDown() override {
    machine_shutdown();
    if (had_)
      setenv("TZ", saved_.c_str(), 1);
    else
      unsetenv("TZ");
    tzset();
  }
  static void zone(const char* tz) {
    setenv("TZ", tz, 1);
    tzset();
  }

 private:
  bool had_ = false;
  std::string saved_;
};

// Without a given start the DOS clock starts at the host's local time; after
// that it counts machine time only, so a change of the host's offset during a
// run (summer time beginning or ending) neither costs nor gives the door an hour.
TEST_F(HostZone, TheClockStartsAtLocalTimeAndKeepsItsPaceWhenTheZoneChanges) {
  constexpr int DAY = 24 * 60 * 60 * 100;
  zone("XST-5");  // five hours ahead of UTC
  const long utc = static_cast<long>(std::time(nullptr) % 86400);
  machine_boot(machine_options{true, 1.0});
  const int t0 = centiseconds_of_day();
  const long ahead = ((t0 / 100 - utc) % 86400 + 86400) % 86400;
  EXPECT_NEAR(static_cast<double>(ahead), 5 * 3600, 2);
  zone("XST-6");
  clock_advance_ms(1000);
  EXPECT_EQ((centiseconds_of_day() - t0 + DAY) % DAY, 100);
  zone("XST-4");
  clock_advance_ms(1000);
  EXPECT_EQ((centiseconds_of_day() - t0 + DAY) % DAY, 200);
}

// A given start is the DOS date and time at boot, whatever the host's zone.
TEST_F(HostZone, AGivenStartIsTheDateAndTimeInAnyZone) {
  for (const char* tz : {"UTC0", "XST-14", "YST+12"}) {
    zone(tz);
    machine_boot(testing_pc::test_machine({2027, 3, 28, 1, 59, 50}));
    int y, mo, d, h, m, s, hs;
    dos_get_date(y, mo, d);
    dos_get_time(h, m, s, hs);
    EXPECT_EQ((std::vector<int>{y, mo, d, h, m, s, hs}), (std::vector<int>{2027, 3, 28, 1, 59, 50, 0})) << tz;
  }
}

void fake_vector(regs&) {}

TEST_F(DosServices, VectorsAreSetAndReadBack) {
  regs r{};
  r.ah = 0x25;
  r.al = 0x1C;
  r.vec = fake_vector;
  int86(0x21, r);
  // A vector set through the interrupt must show up in the direct call too, and in function 35h
  // below.
  EXPECT_EQ(getvect(0x1C), fake_vector);
  regs g{};
  g.ah = 0x35;
  g.al = 0x1C;
  int86(0x21, g);
  EXPECT_EQ(g.vec, fake_vector);
}

int breaks;
void count_break(regs&) { ++breaks; }

TEST_F(DosServices, CtrlBreakIsRaisedOnceAtTheNextCall) {
  breaks = 0;
  setvect(0x23, count_break);
  // raise returns after the signal handler has run, so the break is already pending when the next
  // DOS call starts.
  raise(SIGINT);
  int y, m, d;
  dos_get_date(y, m, d);
  EXPECT_EQ(breaks, 1);
  dos_get_date(y, m, d);
  EXPECT_EQ(breaks, 1);
}

int irq3_calls;
void irq3_calls_dos(regs&) {
  int y, m, d;
  dos_get_date(y, m, d);
  ++irq3_calls;
  // Without the end-of-interrupt the controller would keep IRQ 3 in service and hold back further
  // requests on it.
  outportb(PIC_CMD, PIC_EOI);
}

TEST_F(DosServices, CtrlBreakWaitsForTheMainFlow) {
  breaks = 0;
  setvect(0x23, count_break);
  setvect(0x0B, irq3_calls_dos);
  // IRQ 3 arrives at vector 0x0B, that is 8 plus 3, and clearing bit 3 of the mask lets it
  // through.
  outportb(PIC_DATA, pic_imr() & ~0x08);
  irq3_calls = 0;
  raise(SIGINT);
  pic_pulse(3);
  machine_boundary();  // DOS is called while IRQ 3 is in service
  EXPECT_EQ(irq3_calls, 1);
  // The DOS call inside the handler must leave the break pending; the next call from the main flow
  // raises it.
  EXPECT_EQ(breaks, 0);
  int y, m, d;
  dos_get_date(y, m, d);
  EXPECT_EQ(breaks, 1);
}

// A break some other signal question took first (the modem status read asks for
// hang-ups at every read) is still due at the next call, the display's too. On
// the host's clock most boundaries have nothing to do, as in a run, and the
// entry takes its short way; on the manual clock every one is a full one.
TEST_F(DosServices, CtrlBreakTakenByAnotherQuestionIsRaisedAtTheNextCall) {
  const struct {
    const char* name;
    void (*first)();
  } cases[] = {
      {"nothing else asked", [] {}},
      {"hang-up asked", [] { (void)signal_hangup(); }},
      {"stop asked", [] { (void)signal_stop(); }},
  };
  for (const bool manual : {true, false}) {
    machine_options o = testing_pc::test_machine();
    o.manual_clock = manual;
    machine_boot(o);
    dos_console_owned(true);
    setvect(0x23, count_break);
    for (const auto& c : cases) {
      SCOPED_TRACE(std::string(c.name) + (manual ? ", manual clock" : ", host clock"));
      breaks = 0;
      for (int i = 0; i < 3; ++i) dos_putc('.');  // calls with nothing due before
      raise(SIGINT);
      c.first();
      dos_putc('x');
      EXPECT_EQ(breaks, 1);
      dos_putc('y');
      EXPECT_EQ(breaks, 1);
    }
  }
}

// A hook that leaves other registers in the record does not change what the
// next byte of the text asks for.
saved_vector under_dos;
void clobbering_dos_hook(regs& r) {
  chain(under_dos, r);
  r.ah = 0x4C;  // terminate, were it called again as it is
  r.dl = 0;
}

TEST_F(DosServices, EachByteOfATextIsItsOwnDisplayCall) {
  dos_console_owned(true);
  under_dos = save_vector(getvect(0x21));
  setvect(0x21, clobbering_dos_hook);
  dos_puts("abc");
  setvect(0x21, under_dos.fn);
  EXPECT_EQ(video_row_text(0).substr(0, 4), "abc ");
}

void break_then_call() {
  raise(SIGINT);
  int y, m, d;
  dos_get_date(y, m, d);
}

void terminate_with(uint8_t code) {
  regs r{};
  r.ah = 0x4C;
  r.al = code;
  int86(0x21, r);
}

TEST_F(DosServices, DefaultCtrlBreakAndTerminateExit) {
  // 130 is 128 plus 2, the number of SIGINT.
  EXPECT_EXIT(break_then_call(), testing::ExitedWithCode(130), "");
  EXPECT_EXIT(terminate_with(7), testing::ExitedWithCode(7), "");
}

TEST_F(DosServices, UnknownFunctionFailsCleanly) {
  regs r{};
  r.ah = 0x99;
  int86(0x21, r);
  EXPECT_TRUE(carry(r));
  EXPECT_EQ(r.ax, DOSERR_INVALID_FUNCTION);
}

TEST_F(DosServices, ComspecFallsBackToTheShell) {
  const char* saved_shell = getenv("SHELL");
  // Copied at once, because changing the variable below may invalidate the pointer from getenv.
  const std::string shell = saved_shell ? saved_shell : "";
  unsetenv("COMSPEC");
  setenv("SHELL", "/bin/zsh-test", 1);
  EXPECT_STREQ(dos_getenv("COMSPEC"), "/bin/zsh-test");
  unsetenv("SHELL");
  EXPECT_STREQ(dos_getenv("COMSPEC"), "/bin/sh");
  setenv("COMSPEC", "/nowhere/COMMAND.COM", 1);
  EXPECT_STREQ(dos_getenv("COMSPEC"), "/nowhere/COMMAND.COM");
  unsetenv("COMSPEC");
  // The fallback belongs to COMSPEC; this unset name gives null.
  EXPECT_EQ(dos_getenv("TOLVANE_SURELY_UNSET"), nullptr);
  if (saved_shell) setenv("SHELL", shell.c_str(), 1);
}

}  // namespace
