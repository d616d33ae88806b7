// The caller's character set end to end: a remote caller on a BBS terminal that
// shows CP437 (the bytes as the door writes them) and on a UTF-8 terminal, each
// forced (TOLVANE_CHARSET=cp437 or utf8) and found out by asking the terminal
// (auto, the default; also on a line bound from DOOR32.SYS), each read back through libvterm as rows: the
// title box as the sysop's console draws it, the chat divider's triangles, the
// clear that homes the cursor, what the caller types (UTF-8, and DEL for
// Backspace) reaching the summary and the activity log in CP437.
#include <gtest/gtest.h>
#include <iconv.h>

#include <string>
#include <vector>

#include "e2e_harness.h"
#include "support/scratch_dir.h"

namespace {

using e2e::side;

constexpr const char* MENU_PROMPT = "Please select the reason for this page:";
constexpr const char* SUMMARY_PROMPT = "Please enter a single line summary explaining your page:";

struct charset_case {
  const char* name;
  const char* setting;   // TOLVANE_CHARSET; empty leaves it unset
  bool cp437_terminal;   // the caller's terminal shows CP437
  std::string typed_e;   // é as the caller's terminal sends it
  bool door32_telnet;    // the line is bound late, from a DOOR32.SYS telnet socket handle
};
const charset_case CHARSETS[] = {
    {"cp437", "cp437", true, "\x82", false},
    {"utf8", "utf8", false, "\xc3\xa9", false},
    {"utf8 on a DOOR32.SYS telnet socket", "utf8", false, "\xc3\xa9", true},
    {"auto on a CP437 terminal", "", true, "\x82", false},
    {"auto on a UTF-8 terminal", "", false, "\xc3\xa9", false},
    {"auto on a DOOR32.SYS telnet socket", "", false, "\xc3\xa9", true},
};

// The data of what a telnet line sent: the door's only commands are its option
// offers and answers, IAC verb option.
std::string without_negotiation(const std::string& s) {
  std::string out;
  for (size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '\xff' && i + 2 < s.size()) {
      i += 2;
      continue;
    }
    out += s[i];
  }
  return out;
}

bool valid_utf8(const std::string& s) {
  iconv_t cd = iconv_open("UTF-32LE", "UTF-8");
  std::string out(s.size() * 4 + 4, '\0');
  char* in = const_cast<char*>(s.data());
  char* o = out.data();
  size_t in_left = s.size(), out_left = out.size();
  const size_t r = iconv(cd, &in, &in_left, &o, &out_left);
  iconv_close(cd);
  return r != static_cast<size_t>(-1) && in_left == 0;
}

std::string trimmed(std::string s) {
  while (!s.empty() && s.back() == ' ') s.pop_back();
  return s;
}

int box_top(const e2e::process& p, side s) {
  for (int r = 0; r < 23; ++r) {
    if (p.row(s, r).find("┌") != std::string::npos) return r;
  }
  return -1;
}

class CallerCharset : public e2e::door_test {
 protected:
  // A remote ANSI caller on COM1 over a socket; the alarm runs long enough for
  // the sysop to answer.
  e2e::process& start_page(const charset_case& c, bool answers = true) {
    const char* drop = c.door32_telnet ? "DOOR32.SYS" : "DOOR.SYS";
    put(drop, c.door32_telnet ? e2e::door32_sys(e2e::caller_info{}, 2, 3) : e2e::door_sys(e2e::caller_info{}));
    std::vector<std::string> cfg = e2e::sample_config(drop, "PAGE.LOG");
    cfg[5] = "100";
    put("tolvane.cfg", e2e::config_file(cfg));
    e2e::options o;
    o.program = "app/tolvane";
    o.args = {"tolvane.cfg"};
    o.line = e2e::line_kind::socket_fd;
    o.caller_cp437 = c.cp437_terminal;
    o.set_com = !c.door32_telnet;
    o.caller_telnet = c.door32_telnet;
    if (*c.setting) o.env = {{"TOLVANE_CHARSET", c.setting}};
    o.caller_answers = answers;
    o.stderr_file = path("stderr.txt");
    o.clock_rate = 20;
    o.deadline_ms = 5000;
    return start(o);
  }
  std::string log_text() const { return testing_pc::file_bytes(path("PAGE.LOG")); }
};

TEST_F(CallerCharset, TitleBoxAndChatDividerAsTheCallerSeesThem) {
  for (const charset_case& c : CHARSETS) {
    SCOPED_TRACE(c.name);
    auto& p = start_page(c);
    ASSERT_TRUE(p.started());
    ASSERT_TRUE(p.wait_for_text(side::caller, MENU_PROMPT));
    ASSERT_TRUE(p.wait_for_text(side::sysop, MENU_PROMPT));
    // The box as the sysop's console draws it from the same bytes.
    const int top = box_top(p, side::sysop), caller_top = box_top(p, side::caller);
    ASSERT_GE(top, 0) << p.dump();
    ASSERT_GE(caller_top, 0) << p.dump();
    for (int r = 0; r < 5; ++r)
      EXPECT_EQ(trimmed(p.row(side::caller, caller_top + r)), trimmed(p.row(side::sysop, top + r))) << "row " << r;
    // A terminal like xterm leaves the cursor where it was on a clear; the door's
    // screens assume a home, which the line adds in either character set.
    EXPECT_EQ(caller_top, top);

    ASSERT_TRUE(p.send_caller("1"));
    ASSERT_TRUE(p.wait_for_text(side::caller, SUMMARY_PROMPT));
    ASSERT_TRUE(p.send_caller("sysop?\r"));
    ASSERT_TRUE(p.wait_for_text(side::sysop, "Hey sysop, you're being paged"));
    ASSERT_TRUE(p.send_sysop("A"));
    ASSERT_TRUE(p.wait_for_row(side::caller, 11, "THE SYSOP"));
    ASSERT_TRUE(p.wait_for_row(side::caller, 11, "JOHN PUBLIC"));
    const std::string divider = p.row(side::caller, 11);
    const bool triangles = divider.find("▲THE SYSOP▲") != std::string::npos &&
                           divider.find("▼JOHN PUBLIC▼") != std::string::npos;
    ASSERT_TRUE(p.send_escape(side::sysop));
    ASSERT_TRUE(p.wait_exit(0));

    const std::string& bytes = p.bytes(side::caller);
    if (c.cp437_terminal) {
      // The bytes as the door writes them: CP437, the triangles as control codes.
      EXPECT_NE(bytes.find("\xda\xc4\xc4"), std::string::npos);
      EXPECT_NE(bytes.find('\x1e'), std::string::npos);
      EXPECT_NE(bytes.find("\x1b[2J\x1b[H"), std::string::npos);  // xterm homes only when told
      EXPECT_FALSE(triangles) << divider;
    } else {
      EXPECT_TRUE(valid_utf8(c.door32_telnet ? without_negotiation(bytes) : bytes));
      EXPECT_TRUE(triangles) << divider;
      EXPECT_NE(bytes.find("\x1b[2J\x1b[H"), std::string::npos);  // xterm homes only when told
    }
  }
}

TEST_F(CallerCharset, TypedTextAndBackspaceReachTheSummaryAndTheLogInCp437) {
  for (const charset_case& c : CHARSETS) {
    SCOPED_TRACE(c.name);
    auto& p = start_page(c);
    ASSERT_TRUE(p.started());
    ASSERT_TRUE(p.wait_for_text(side::caller, MENU_PROMPT));
    ASSERT_TRUE(p.send_caller("1"));
    ASSERT_TRUE(p.wait_for_text(side::caller, SUMMARY_PROMPT));
    // Backspace as today's terminals send it: DEL.
    ASSERT_TRUE(p.send_caller("caf" + c.typed_e + " au laixy\x7f\x7f" "t\r"));
    ASSERT_TRUE(p.wait_for_text(side::sysop, "Hey sysop, you're being paged"));
    EXPECT_TRUE(p.wait_for_text(side::caller, "CAFÉ AU LAIT"));  // the summary shown back
    EXPECT_TRUE(p.wait_for_text(side::sysop, "CAFÉ AU LAIT"));
    ASSERT_TRUE(p.send_sysop("A"));
    ASSERT_TRUE(p.wait_for_row(side::caller, 11, "THE SYSOP"));
    if (!c.cp437_terminal) {
      ASSERT_TRUE(p.send_caller("5\xe2\x82\xac!"));  // € has no CP437 form
      EXPECT_TRUE(p.wait_for_text(side::sysop, "5?!"));
    }
    ASSERT_TRUE(p.send_escape(side::sysop));
    ASSERT_TRUE(p.wait_exit(0));
    const std::string log = log_text();
    EXPECT_NE(log.find("  CAF\x90 AU LAIT\n"), std::string::npos) << log;
    EXPECT_EQ(log.find('\x7f'), std::string::npos) << log;
  }
}

// Auto asks the terminal before the first screen: one that answers as UTF-8 gets
// UTF-8, one that answers as CP437 or not at all (within 1.5 s) gets CP437. What
// the probe wrote is erased, its report never typed; one line tells the sysop.
TEST_F(CallerCharset, AutoAsksTheTerminal) {
  const struct {
    const char* name;
    bool cp437_terminal;
    bool answers;
    bool utf8;
    const char* told;
  } cases[] = {
      {"a UTF-8 terminal", false, true, true, "the caller's terminal answered as UTF-8; using utf8"},
      {"a CP437 terminal", true, true, false, "the caller's terminal answered as CP437; using cp437"},
      {"a terminal that answers nothing", false, false, false,
       "the caller's terminal did not answer within 1.5 s; using cp437"},
  };
  const std::string probe = "\r\xc3\xa9\x1b[6n\r\x1b[K";
  for (const auto& t : cases) {
    SCOPED_TRACE(t.name);
    const charset_case c{t.name, "", t.cp437_terminal, "", false};
    auto& p = start_page(c, t.answers);
    ASSERT_TRUE(p.started());
    ASSERT_TRUE(p.wait_for_text(side::caller, MENU_PROMPT));
    ASSERT_TRUE(p.wait_for_text(side::sysop, MENU_PROMPT));  // both screens drawn before they are compared
    const std::string& bytes = p.bytes(side::caller);
    EXPECT_EQ(bytes.find(probe), 0u) << "before anything of the door";
    EXPECT_NE(bytes.find(t.utf8 ? "\xe2\x94\x8c" : "\xda\xc4"), std::string::npos);  // the box's corner
    EXPECT_EQ(p.screen(side::caller).find(t.cp437_terminal ? "├⌐" : "é"), std::string::npos) << "erased";
    if (t.utf8 || t.cp437_terminal) {
      EXPECT_EQ(box_top(p, side::caller), box_top(p, side::sysop));
    }
    // A report that comes after the wait is taken out too: never a key.
    ASSERT_TRUE(p.send_caller("\x1b[3;2R2"));
    ASSERT_TRUE(p.wait_for_text(side::caller, SUMMARY_PROMPT));
    ASSERT_TRUE(p.send_caller("ok\r"));
    ASSERT_TRUE(p.wait_for_text(side::sysop, "Hey sysop, you're being paged"));
    ASSERT_TRUE(p.send_sysop("q"));  // back to the BBS
    ASSERT_TRUE(p.wait_exit(0));
    EXPECT_NE(log_text().find("  OK\n"), std::string::npos) << log_text();
    const std::string told = testing_pc::file_bytes(path("stderr.txt"));
    EXPECT_NE(told.find(std::string("TOLVANE_CHARSET=auto: ") + t.told + "\n"), std::string::npos) << told;
    EXPECT_EQ(told.find("TOLVANE_CHARSET"), told.rfind("TOLVANE_CHARSET")) << "one line: " << told;
  }
}

}  // namespace
