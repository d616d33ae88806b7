// The caller's line end to end: the built tolvane with its caller on a socketpair
// (fd:N) and on a pty (a tty path) through menu, summary, alarm and chat back to
// the BBS; the caller hanging up while the page rings (the alarm ends, status 1),
// in a chat (the sysop's ESC ends it at once, status 1) and during the menu
// (status 1); and a fast caller whose megabyte
// reaches the door whole and in order while the door is busy writing (through the
// small door program tests/e2e/driver/line_driver.cpp).
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cinttypes>
#include <cstdio>
#include <string>
#include <vector>

#include "e2e_harness.h"
#include "support/scratch_dir.h"

namespace {

using e2e::side;

constexpr const char* MENU_PROMPT = "Please select the reason for this page:";
constexpr const char* SUMMARY_PROMPT = "Please enter a single line summary explaining your page:";

struct line_case {
  const char* name;
  e2e::line_kind kind;
};
const line_case LINES[] = {{"socket", e2e::line_kind::socket_fd}, {"pty", e2e::line_kind::pty_path}};

class Line : public e2e::door_test {
 protected:
  // A remote ANSI caller on COM1; the page alarm (100 cycles of 3.5 s) runs long
  // enough for the sysop to answer on the fast clock, which lets the carrier watch
  // (ten misses, 9 ticks apart) pass in a fraction of a second.
  e2e::options page_setup(e2e::line_kind kind) {
    put("DOOR.SYS", e2e::door_sys(e2e::caller_info{}));
    std::vector<std::string> cfg = e2e::sample_config("DOOR.SYS", "PAGE.LOG");
    cfg[5] = "100";
    put("tolvane.cfg", e2e::config_file(cfg));
    e2e::options o;
    o.program = "app/tolvane";
    o.args = {"tolvane.cfg"};
    o.line = kind;
    o.keep_line_end = kind == e2e::line_kind::socket_fd;
    o.clock_rate = 20;
    o.deadline_ms = 5000;
    return o;
  }

  // Menu, reason 1, a summary, up to the alarm on both screens.
  ::testing::AssertionResult page_until_alarm(e2e::process& p, const char* summary) {
    if (auto r = p.send_caller("1"); !r) return r;
    if (auto r = p.wait_for_text(side::caller, SUMMARY_PROMPT); !r) return r;
    if (auto r = p.send_caller(std::string(summary) + "\r"); !r) return r;
    if (auto r = p.wait_for_text(side::caller, "PAGING:"); !r) return r;
    return p.wait_for_text(side::sysop, "Hey sysop, you're being paged");
  }

  // Started, then the menu and the summary up to the alarm.
  ::testing::AssertionResult started_until_alarm(e2e::process& p, const char* summary) {
    if (auto r = p.started(); !r) return r;
    if (auto r = p.wait_for_text(side::caller, MENU_PROMPT); !r) return r;
    return page_until_alarm(p, summary);
  }


  std::string log_text() const { return testing_pc::file_bytes(path("PAGE.LOG")); }
};

TEST_F(Line, PageAndChatOverTheLineThenBackToTheBbs) {
  for (const line_case& c : LINES) {
    SCOPED_TRACE(c.name);
    auto& p = start(page_setup(c.kind));
    ASSERT_TRUE(p.started());
    ASSERT_TRUE(p.wait_for_text(side::caller, MENU_PROMPT));
    EXPECT_NE(p.screen(side::caller).find("Tolvane"), std::string::npos) << p.dump();
    ASSERT_TRUE(page_until_alarm(p, "printer on fire"));

    ASSERT_TRUE(p.send_sysop("A"));
    ASSERT_TRUE(p.wait_for_text(side::caller, "Hello John, what can I do for you?"));
    ASSERT_TRUE(p.send_caller("caller speaking"));
    ASSERT_TRUE(p.wait_for_text(side::sysop, "caller speaking"));
    ASSERT_TRUE(p.send_sysop("sysop speaking"));
    ASSERT_TRUE(p.wait_for_text(side::caller, "sysop speaking"));
    ASSERT_TRUE(p.send_escape(side::sysop));
    ASSERT_TRUE(p.wait_for_text(side::caller, "Goodbye John!"));
    ASSERT_TRUE(p.wait_exit(0));
    EXPECT_NE(p.bytes(side::caller).find("returning to KELDMOOR BBS"), std::string::npos) << p.dump();
    EXPECT_NE(log_text().find("PRINTER ON FIRE"), std::string::npos) << log_text();

    if (c.kind != e2e::line_kind::socket_fd) continue;
    // The BBS's copy of the line: still connected, blocking again, usable both ways.
    const int bbs = p.program_line_fd();
    ASSERT_GE(bbs, 0);
    EXPECT_EQ(fcntl(bbs, F_GETFL) & O_NONBLOCK, 0);
    ASSERT_EQ(write(bbs, "BBS>", 4), 4);
    ASSERT_TRUE(p.wait_for_bytes(side::caller, "BBS>"));
    ASSERT_TRUE(p.send_caller("x"));
    char got = 0;
    ASSERT_EQ(read(bbs, &got, 1), 1);
    EXPECT_EQ(got, 'x');
  }
}

TEST_F(Line, CallerHangingUpWhileThePageRingsEndsIt) {
  for (const line_case& c : LINES) {
    SCOPED_TRACE(c.name);
    auto& p = start(page_setup(c.kind));
    ASSERT_TRUE(started_until_alarm(p, "are you there"));
    // 100 cycles would ring for almost six minutes of machine time; the carrier
    // watch ends the alarm about 5 s (a quarter of a second here) after the hang-up.
    p.hang_up();
    ASSERT_TRUE(p.wait_exit(1));
    EXPECT_NE(p.screen(side::sysop).find("CARRIER LOST!!"), std::string::npos) << p.dump();
    const std::string log = log_text();
    EXPECT_NE(log.find("Caller hung up while the page rang"), std::string::npos) << log;
    EXPECT_EQ(log.find("Caller was asked to leave a comment"), std::string::npos) << log;
  }
}

TEST_F(Line, CallerHangingUpInAChatLeavesTheSysopToEndIt) {
  for (const line_case& c : LINES) {
    SCOPED_TRACE(c.name);
    auto& p = start(page_setup(c.kind));
    ASSERT_TRUE(started_until_alarm(p, "are you there"));
    ASSERT_TRUE(p.send_sysop("A"));
    ASSERT_TRUE(p.wait_for_text(side::caller, "Hello John, what can I do for you?"));
    p.hang_up();
    ASSERT_TRUE(p.send_sysop("anyone there"));
    ASSERT_TRUE(p.wait_for_text(side::sysop, "anyone there"));
    // The sysop learns it in the chat, on the status row right of the caller's
    // name, in blinking bright red; the chat stays for the sysop's key.
    ASSERT_TRUE(p.wait_for_row(side::sysop, 23, "JOHN PUBLIC CARRIER LOST!!"));
    const size_t at = p.row(side::sysop, 23).find("CARRIER LOST!!");
    const e2e::cell mark = p.cell_at(side::sysop, 23, static_cast<int>(at));
    EXPECT_TRUE(mark.blink);
    EXPECT_EQ(mark.fg, 9);  // bright red as the terminal sees it
    EXPECT_FALSE(p.exited());
    ASSERT_TRUE(p.send_escape(side::sysop));
    ASSERT_TRUE(p.wait_exit(1));
    EXPECT_NE(log_text().find("Caller hung up during chat"), std::string::npos) << log_text();
  }
}

TEST_F(Line, HangUpDuringTheMenuEndsWithStatusOne) {
  for (const line_case& c : LINES) {
    SCOPED_TRACE(c.name);
    auto& p = start(page_setup(c.kind));
    ASSERT_TRUE(p.started());
    ASSERT_TRUE(p.wait_for_text(side::caller, MENU_PROMPT));
    p.hang_up();
    ASSERT_TRUE(p.wait_exit(1));
    EXPECT_NE(p.screen(side::sysop).find("CARRIER LOST!!"), std::string::npos) << p.dump();
  }
}

// A binding that places the caller's UART at another port's standard base (the
// README's example, and COM2's) reaches the door through the override of line 16:
// the standard UART that has no line must not answer there too.
TEST_F(Line, PortPlacedAtAStandardBaseReachesTheCaller) {
  struct placement {
    const char* binding;
    const char* override_line;
  };
  for (const placement& c : {placement{",base=2E8,irq=5", "PORT:02E8:5"}, placement{",base=2F8,irq=3", "PORT:02F8:3"}}) {
    SCOPED_TRACE(c.override_line);
    e2e::options o = page_setup(e2e::line_kind::socket_fd);
    std::vector<std::string> cfg = e2e::sample_config("DOOR.SYS", "PAGE.LOG");
    cfg[15] = c.override_line;
    put("tolvane.cfg", e2e::config_file(cfg));
    o.com_suffix = c.binding;
    auto& p = start(o);
    ASSERT_TRUE(p.started());
    ASSERT_TRUE(p.wait_for_text(side::caller, MENU_PROMPT));
    ASSERT_TRUE(p.send_caller("1"));
    ASSERT_TRUE(p.wait_for_text(side::caller, SUMMARY_PROMPT));
    EXPECT_EQ(p.screen(side::sysop).find("CARRIER LOST!!"), std::string::npos) << p.dump();
    p.hang_up();
    ASSERT_TRUE(p.wait_exit(1));
  }
}

TEST_F(Line, TwoBindingsPlacedOnTheSameAddressesAreRefused) {
  e2e::options o = page_setup(e2e::line_kind::socket_fd);
  o.com_suffix = ",base=2E8,irq=5";
  o.env.push_back({"TOLVANE_COM2", "fd:3,base=2EC"});
  auto& p = start(o);
  ASSERT_TRUE(p.started());
  ASSERT_TRUE(p.wait_exit(1));
  EXPECT_NE(p.bytes(side::sysop).find("TOLVANE_COM2: base=2EC overlaps the UART that TOLVANE_COM1 places at 2E8"),
            std::string::npos)
      << p.dump();
}

// An override into another device's ports or an empty bus: no UART answers, so
// the run is one without carrier and ends at once, never spinning.
TEST_F(Line, OverrideToABaseWithoutAUartEndsAsNoCarrier) {
  for (const char* override_line : {"PORT:0020:2", "PORT:0000:2", "PORT:0040:3", "PORT:0060:4", "PORT:zzzz:5"}) {
    SCOPED_TRACE(override_line);
    e2e::options o = page_setup(e2e::line_kind::socket_fd);
    std::vector<std::string> cfg = e2e::sample_config("DOOR.SYS", "PAGE.LOG");
    cfg[15] = override_line;
    put("tolvane.cfg", e2e::config_file(cfg));
    auto& p = start(o);
    ASSERT_TRUE(p.started());
    ASSERT_TRUE(p.wait_exit(1));
    EXPECT_NE(p.screen(side::sysop).find("CARRIER LOST!!"), std::string::npos) << p.dump();
    EXPECT_EQ(p.bytes(side::caller), "");
  }
}

// A caller who stops reading (Ctrl-S) during a large comment screen and says
// nothing more: the sysop's F8 ends the run at once, the message shown locally
// and sent to the caller once the stuck output is thrown away.
TEST_F(Line, CallerHoldingXoffCannotHoldTheNodeAtExit) {
  e2e::options o = page_setup(e2e::line_kind::socket_fd);
  put("REASONS.DAT", e2e::dos_lines({"Question about my account,COMMENT"}));
  std::string big;
  for (int i = 0; i < 6000; ++i) big += "\x1b[1;33mThe sysop cannot come to the keyboard right now, line " + std::to_string(i) + "\r\n";
  put("comment.ans", big);
  auto& p = start(o);
  ASSERT_TRUE(p.started());
  ASSERT_TRUE(p.wait_for_text(side::caller, MENU_PROMPT));
  ASSERT_TRUE(p.send_caller("3"));  // the first reason of REASONS.DAT
  ASSERT_TRUE(p.wait_for_text(side::caller, SUMMARY_PROMPT));
  ASSERT_TRUE(p.send_caller("my account\r\x13"));
  ASSERT_TRUE(p.wait_for_text(side::sysop, "keyboard right now, line"));
  ASSERT_TRUE(p.send_sysop(e2e::key::F8));
  ASSERT_TRUE(p.wait_for_text(side::sysop, "Sysop has requested your return to the board..."));
  ASSERT_TRUE(p.wait_exit(0));  // the comment path's status
  EXPECT_NE(p.bytes(side::caller).find("Sysop has requested your return to the board..."), std::string::npos);
}

// The time runs out at the menu: the time check in every key poll of the close
// must not cut the message short.
TEST_F(Line, TimeExpiredMessageReachesTheCallerWhole) {
  e2e::options o = page_setup(e2e::line_kind::socket_fd);
  e2e::caller_info c;
  c.minutes_left = 0;  // out of time at the next minute of the clock
  put("DOOR.SYS", e2e::door_sys(c));
  o.deadline_ms = 8000;
  auto& p = start(o);
  ASSERT_TRUE(p.started());
  ASSERT_TRUE(p.wait_for_text(side::caller, MENU_PROMPT));
  ASSERT_TRUE(p.wait_exit(1));
  const std::string& sent = p.bytes(side::caller);
  EXPECT_NE(sent.find("\a Returning to system, time Expired!"), std::string::npos)
      << testing::PrintToString(sent.substr(sent.size() > 80 ? sent.size() - 80 : 0));
}

uint64_t fnv1a(const std::string& s) {
  uint64_t h = 0xcbf29ce484222325ull;
  for (unsigned char c : s) h = (h ^ c) * 0x100000001b3ull;
  return h;
}

// Printable bytes other than the end byte '~': no NUL, Ctrl-K or Ctrl-S, which
// the serial layer gives meanings of their own.
std::string caller_megabyte() {
  std::string s(1 << 20, ' ');
  uint32_t x = 12345;
  for (char& c : s) {
    x = x * 1103515245u + 12345u;
    c = static_cast<char>(' ' + (x >> 16) % 94);
  }
  return s;
}

TEST_F(Line, FastCallerArrivesWholeWhileTheDoorIsBusy) {
  const std::string data = caller_megabyte();
  char want[64];
  std::snprintf(want, sizeof want, "%zu %016" PRIx64 "\n", data.size(), fnv1a(data));
  for (const line_case& c : LINES) {
    SCOPED_TRACE(c.name);
    put("DOOR.SYS", e2e::door_sys(e2e::caller_info{}));
    e2e::options o;
    o.program = "tests/line_driver";
    o.args = {"sum.txt"};
    o.line = c.kind;
    o.caller_terminal = false;  // megabytes of busy screens: keep the raw bytes only
    o.deadline_ms = 60000;
    auto& p = start(o);
    ASSERT_TRUE(p.started());
    ASSERT_TRUE(p.wait_for_bytes(side::caller, "READY"));
    ASSERT_TRUE(p.send_caller(data + "~"));
    ASSERT_TRUE(p.wait_exit(0));
    EXPECT_EQ(testing_pc::file_bytes(path("sum.txt")), want);
    EXPECT_NE(p.bytes(side::caller).find(std::string("SUM ") + want), std::string::npos);
  }
}

}  // namespace
