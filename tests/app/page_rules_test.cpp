// The page's decisions as pure functions: REASONS.DAT lines, a chosen reason
// against the time windows' flags, the route after the menu and after the
// alarm, the greeting and farewell texts, the SHELL command line.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "app/chat.h"
#include "app/menu.h"
#include "app/page.h"
#include "app/page_end.h"
#include "app/page_history.h"
#include "app/page_outcome.h"
#include "app/config.h"
#include "app/door_printf.h"

namespace {

// Checks the page's rules directly in the test process, without a child, a machine or a script.
// Tables pair inputs with the wanted result, and a loop runs the function under test on each row.
// The functions get their input as arguments, except apply_reason, which works on the global
// page_state; its test resets that state for every row. Failure messages mostly carry the row's
// input, since the line number is the same for the whole table.
struct reason_case {
  const char* line;
  const char* text;
  int bell;
  bool comment;
  bool shell;
};

// An action counts only after the first comma, in either letter case, and an unknown word or a
// missing number leaves the reason without bell, comment or shell. "Loud,bell,4 fast" still gives
// bell 4, so text after the number is ignored.
TEST(ReasonLine, FieldsAndActions) {
  const reason_case cases[] = {
      {"Tech support,BELL,3\n", "Tech support", 3, false, false},
      {"Billing,COMMENT\n", "Billing", 0, true, false},
      {"Chat only,NOBELL\n", "Chat only", 0, false, false},
      {"Run it,SHELL\n", "Run it", 0, false, true},
      {"Loud,bell,4 fast\n", "Loud", 4, false, false},
      {"Mystery,whatever\n", "Mystery", 0, false, false},
      {"BELL,5\n", "BELL", 0, false, false},       // the text stands before the comma; "5" is no keyword
      {"NOBELL\n", "", 0, false, false},           // no comma: empty text, whole line examined
      {"BELL without comma\n", "", 0, false, false},
      {"Last line,BELL,2", "Last line", 2, false, false},  // no line end
      {"Tab\there,BELL,1\n", "Tab here", 1, false, false},  // control codes never reach the screen
      {"", "", 0, false, false},
  };
  for (const auto& c : cases) {
    page_reason r{};
    // The fields start with values no row wants together, 77 and true, so a parser that leaves one
    // untouched is caught instead of passing on a zeroed record.
    r.bell_pattern = 77;
    r.comment = r.shell = true;
    parse_reason_line(c.line, r);
    EXPECT_STREQ(r.text, c.text) << c.line;
    EXPECT_EQ(r.bell_pattern, c.bell) << c.line;
    EXPECT_EQ(static_cast<bool>(r.comment), c.comment) << c.line;
    EXPECT_EQ(static_cast<bool>(r.shell), c.shell) << c.line;
  }
}

// 200 characters are cut to 49, yet the action behind them is still read: cutting the text must
// not make the parser lose its place in the line.
TEST(ReasonLine, LongTextIsCutToItsRoom) {
  std::string line(200, 'x');
  line += ",BELL,2\n";
  page_reason r{};
  parse_reason_line(line.c_str(), r);
  EXPECT_EQ(std::strlen(r.text), 49u);
  EXPECT_EQ(r.bell_pattern, 2);
}

// One row: the reason's own settings, the three flags as the time windows left them, and the
// pattern and flags wanted after the choice.
struct apply_case {
  int bell;
  bool comment, shell;
  action_source no_bell, leave_comment, run_shell;  // before
  int want_bell;
  action_source want_no_bell, want_comment, want_shell;
};

// A flag already set by the hours keeps ACTION_BY_HOURS even if the reason asks for the same
// thing, because the later route and log lines depend on who set it. A silent reason under
// ACTION_NONE turns no_bell to ACTION_BY_REASON.
TEST(ApplyReason, FlagsFromReasonNeverOverwriteHours) {
  constexpr action_source none = ACTION_NONE, by_reason = ACTION_BY_REASON, by_hours = ACTION_BY_HOURS;
  const apply_case cases[] = {
      {3, false, false, none, none, none, 3, none, none, none},
      {0, false, false, none, none, none, -1, by_reason, none, none},
      {0, false, false, by_hours, none, none, 0, by_hours, none, none},  // the hours keep the bell off
      {4, false, false, by_hours, none, none, 4, by_hours, none, none},
      {1, true, false, none, none, none, 1, none, by_reason, none},
      {1, true, false, none, by_hours, none, 1, none, by_hours, none},
      {1, false, true, none, none, none, 1, none, none, by_reason},
      {1, false, true, none, none, by_hours, 1, none, none, by_hours},
      {0, true, true, none, none, none, -1, by_reason, by_reason, by_reason},
  };
  for (const auto& c : cases) {
    // apply_reason reads and writes the global record, so without the reset a flag set by one row
    // would carry over into the next.
    page_state_reset();
    // Rows that want -1 expect the pattern to read as it did before the choice; the row with the
    // bell already off by the hours wants 0 instead.
    page_state.bell_pattern = -1;
    page_state.reasons[4] = page_reason{};
    page_state.reasons[4].bell_pattern = c.bell;
    page_state.reasons[4].comment = c.comment;
    page_state.reasons[4].shell = c.shell;
    // Three reasons from the file follow the two built-in ones, so the choices run to 5 and number
    // 5 lies in slot 4.
    page_state.reason_count = 3;
    page_state.no_bell = c.no_bell;
    page_state.leave_comment = c.leave_comment;
    page_state.run_shell = c.run_shell;
    apply_reason(5);
    EXPECT_EQ(page_state.bell_pattern, c.want_bell) << c.bell;
    EXPECT_EQ(page_state.no_bell, c.want_no_bell) << c.bell;
    EXPECT_EQ(page_state.leave_comment, c.want_comment) << c.bell;
    EXPECT_EQ(page_state.run_shell, c.want_shell) << c.bell;
  }
}

// Only the two flags decide the route. Either source of a shell flag leads to the same end, while
// the comment route keeps reason and hours apart because they are logged differently.
TEST(PageRoute, AfterMenu) {
  constexpr action_source none = ACTION_NONE, by_reason = ACTION_BY_REASON, by_hours = ACTION_BY_HOURS;
  struct {
    action_source comment, shell;
    page_route want;
  } cases[] = {
      {none, none, page_route::alarm},
      {by_reason, none, page_route::comment_by_reason},
      {by_hours, none, page_route::comment_by_hours},
      {by_hours, by_reason, page_route::shell_end},  // SHELL wins over the comment hours
      {none, by_hours, page_route::shell_end},
  };
  for (const auto& c : cases) {
    // Zeroed first, so that nothing but the two flags set below can influence the route.
    page_state_record p{};
    p.leave_comment = c.comment;
    p.run_shell = c.shell;
    EXPECT_EQ(route_after_menu(p), c.want);
  }
}

// Only result 1, the answered page, looks at the screen: split chat needs a caller who is not
// plain and the split setting; if either fails it is line chat. Results 0, 2 and 3 lead to the
// comment, the board and the hang-up whatever the screen type.
TEST(PageRoute, AfterAlarm) {
  struct {
    int result;
    bool plain, split;
    alarm_route want;
  } cases[] = {
      {0, false, true, alarm_route::comment},      {1, false, true, alarm_route::split_chat},
      {1, true, true, alarm_route::line_chat},     {1, false, false, alarm_route::line_chat},
      {2, false, true, alarm_route::board},        {3, false, true, alarm_route::hung_up},
  };
  for (const auto& c : cases) EXPECT_EQ(route_after_alarm(c.result, c.plain, c.split), c.want) << c.result;
}

// The history line: eight tab-separated fields whatever the texts hold; the
// door's CP437 bytes as the UTF-8 of their glyphs, control bytes included.
TEST(HistoryLine, FieldsAsGlyphsWithTabsAsBlanks) {
  // The second row mixes the hard cases: a tab inside a name becomes a blank so the field count
  // holds, 0x82 becomes an e with acute accent, and ESC and 0x01 become their arrow and face
  // glyphs. Empty texts still leave their tabs.
  const struct {
    history_fields f;
    const char* want;
  } cases[] = {
      {{"2027-01-01T03:41:59+00:00", "7", "JOHN Q PUBLIC", "EMERGENCY PAGE", "PRINTER ON FIRE", "answered", 12, 340},
       "2027-01-01T03:41:59+00:00\t7\tJOHN Q PUBLIC\tEMERGENCY PAGE\tPRINTER ON FIRE\tanswered\t12\t340"},
      {{"t", "", "A\tB", "caf\x82", "\x1b[2J\x01", "hung_up_ringing", 5, 0},
       "t\t\tA B\tcaf\u00e9\t\u2190[2J\u263a\thung_up_ringing\t5\t0"},
      {{"t", "1", "", "", "", "quit", 0, 0}, "t\t1\t\t\t\tquit\t0\t0"},
  };
  for (const auto& c : cases) {
    char line[512];
    // The returned length counts bytes, not glyphs, which is why it is compared with strlen of the
    // UTF-8 text.
    EXPECT_EQ(history_line(c.f, line, sizeof line), std::strlen(c.want));
    EXPECT_STREQ(line, c.want);
  }
  // Cut to fit at a character's end, never inside a glyph.
  char small[12];
  // Twelve bytes hold the ten digits, one tab and the closing NUL. The next field's glyph takes
  // two bytes in UTF-8, so it and everything behind it are left out.
  const history_fields f{"1234567890", "\x82", "", "", "", "", 0, 0};
  history_line(f, small, sizeof small);
  EXPECT_STREQ(small, "1234567890\t");
}

TEST(HistoryLine, LocalTimeWithItsOffset) {
  std::tm t{};
  // std::tm counts years from 1900 and months from 0, so 11 is December.
  t.tm_year = 2026 - 1900;
  t.tm_mon = 11;
  t.tm_mday = 22;
  t.tm_hour = 23;
  t.tm_min = 5;
  t.tm_sec = 9;
  const struct {
    long offset;
    // The offset only labels the time and does not shift it: the clock digits are the same in all
    // rows. -(3 * 3600 + 1800) is -12600 seconds and reads -03:30; 20700 seconds reads +05:45. The
    // sign belongs to hours and minutes together.
    const char* want;
  } cases[] = {{0, "2026-12-22T23:05:09+00:00"}, {3600, "2026-12-22T23:05:09+01:00"},
               {-(3 * 3600 + 1800), "2026-12-22T23:05:09-03:30"}, {5 * 3600 + 2700, "2026-12-22T23:05:09+05:45"}};
  for (const auto& c : cases) {
    char text[40];
    history_time_text(t, c.offset, text, sizeof text);
    EXPECT_STREQ(text, c.want);
  }
}

// What the stop request makes of the way a page's flow ended.
TEST(PageOutcome, SettledByTheStopRequest) {
  using enum page_outcome;
  // The second flag is set in all four kinds of stop; the others say which kind it was, and a stop
  // with the second flag alone has no special cause.
  constexpr page_stop_facts none{false, false, false, false};
  constexpr page_stop_facts system{true, true, false, false};
  constexpr page_stop_facts idle{false, true, true, false};
  constexpr page_stop_facts time{false, true, false, true};
  constexpr page_stop_facts other{false, true, false, false};  // F8, a hang-up
  // An idle or time stop replaces only comment and stopped, the ends a stop could have caused.
  // Answered and hung_up_ringing stand against such a stop, since they had already happened. A
  // system stop replaces even answered and shell with stopped, and a stop of no special kind
  // changes nothing.
  const struct {
    page_outcome own;
    page_stop_facts stop;
    page_outcome want;
  } cases[] = {
      {comment, none, comment},          {comment, idle, idle_timeout},     {comment, time, time_expired},
      {comment, other, comment},         {stopped, idle, idle_timeout},     {stopped, time, time_expired},
      {stopped, other, stopped},         {answered, system, stopped},       {shell, system, stopped},
      {answered, time, answered},        {hung_up_chat, other, hung_up_chat}, {quit, none, quit},
      {hung_up_ringing, idle, hung_up_ringing},
  };
  // Outcomes are compared by name so that a failure prints words; the std::string on one side
  // makes it compare text instead of pointers.
  for (const auto& c : cases)
    EXPECT_EQ(page_outcome_name(page_outcome_settled(c.own, c.stop)), std::string(page_outcome_name(c.want)))
        << page_outcome_name(c.own);
}

// A line that begins with "none" in any case switches the message off: the result is false and the
// text empty. "NON" is too short for that and is an ordinary text, and an empty line counts as a
// written, empty message. The name is put in with a capital and small letters, so "mARY" appears
// as "Mary".
TEST(ChatMessage, MarkerNoneAndEmpty) {
  struct {
    const char* line;
    const char* first_name;
    bool written;
    const char* text;
  } cases[] = {
      {"Hello *USER*, how are you?", "JOHN", true, "Hello John, how are you?"},
      {"Hello there", "JOHN", true, "Hello there"},
      {"*USER* and *USER*", "mARY", true, "Mary and *USER*"},  // only the first marker
      {"Bye *USER*", "", true, "Bye "},
      {"Rate 100% *USER*", "ann%s", true, "Rate 100% Ann%s"},  // texts are never formats
      {"NONE", "JOHN", false, ""},
      {"none at all", "JOHN", false, ""},
      {"NON", "JOHN", true, "NON"},
      {"", "JOHN", true, ""},
  };
  for (const auto& c : cases) {
    char out[256];
    EXPECT_EQ(chat_message_text(c.line, c.first_name, out, sizeof out), c.written) << c.line;
    // Checked for the switched-off rows too: the buffer must hold an empty string and not be left
    // as it was.
    EXPECT_STREQ(out, c.text) << c.line;
  }
}

// The split is at the first blank: the program name is copied into the buffer and the rest, "-a
// -b", stays one string.
TEST(ShellCommand, ProgramAndArguments) {
  char program[128];
  const char* args = nullptr;
  ASSERT_TRUE(split_command_line("/usr/bin/prog -a -b", program, sizeof program, &args));
  EXPECT_STREQ(program, "/usr/bin/prog");
  EXPECT_STREQ(args, "-a -b");
  // args still points at the previous arguments here, so this call also proves that a command
  // without any sets it to null.
  ASSERT_TRUE(split_command_line("prog", program, sizeof program, &args));
  EXPECT_STREQ(program, "prog");
  EXPECT_EQ(args, nullptr);
  // An empty command line names no program and is refused.
  EXPECT_FALSE(split_command_line("", program, sizeof program, &args));
}

}  // namespace
