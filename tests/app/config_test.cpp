// The configuration: action keywords, cycles, chat screen and the time windows at
// their edges with a fixed clock (config_apply takes the time of day).
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "app/config.h"
#include "door/serial/serial.h"

namespace {

struct keyword_case {
  const char* line;
  // The pattern before the call. It shows whether a line sets the pattern or leaves it: NOBELL
  // turns 1 into 0, while SHELL keeps 1.
  int start_pattern;
  int pattern;
  bool comment;
  bool shell;
};

// The keywords match in either case, and BELL takes its number from behind the comma, even after
// other words: "BELL fast, 2" gives 2. BELL with no usable number gives 0. A line with no known
// keyword, such as "BEL", changes nothing.
TEST(Config, ActionKeywords) {
  const keyword_case cases[] = {
      {"BELL", 1, 0, false, false},        {"bell,4", 1, 4, false, false},
      {"Bell,3 fast", 0, 3, false, false}, {"BELL fast, 2", 1, 2, false, false},
      {"BELL,x", 1, 0, false, false},      {"NOBELL", 1, 0, false, false},
      {"SHELL", 1, 1, false, true},        {"comment", 1, 1, true, false},
      {"anything", 0, 0, false, false},    {"", 1, 1, false, false},
      {"BEL", 1, 1, false, false},
  };
  for (const auto& c : cases) {
    page_reason r{};
    r.bell_pattern = c.start_pattern;
    apply_action_keyword(c.line, r);
    EXPECT_EQ(r.bell_pattern, c.pattern) << c.line;
    EXPECT_EQ(r.comment, c.comment) << c.line;
    EXPECT_EQ(r.shell, c.shell) << c.line;
  }
}

// Cycle counts from 1 to 100 are taken, and anything else falls back to 10. Text after the number
// is ignored, so "7 cycles" gives 7. The split screen is the default, and a line has to start with
// LINE, in either case, to turn it off.
TEST(Config, CyclesAndChatScreen) {
  const struct {
    const char* cycles;
    int expect;
  } cycles[] = {{"0", 10}, {"101", 10}, {"", 10}, {"letters", 10}, {"100", 100}, {"1", 1}, {"7 cycles", 7}};
  for (const auto& c : cycles) {
    page_state_reset();
    std::strcpy(page_state.line[CONFIG_PAGE_CYCLES], c.cycles);
    config_apply(12, 0);
    EXPECT_EQ(page_state.page_cycles, c.expect) << c.cycles;
  }
  const struct {
    const char* line;
    bool split;
  } chats[] = {{"line mode", false}, {"LINE", false}, {"LIN", true}, {"SPLIT", true}, {"", true}};
  for (const auto& c : chats) {
    page_state_reset();
    std::strcpy(page_state.line[CONFIG_CHAT_SCREEN], c.line);
    config_apply(12, 0);
    EXPECT_EQ(page_state.split_chat, c.split) << c.line;
  }
}

// The two lines hold no bell keyword, so the patterns seen are the defaults: 1 for the first
// reason and 0 for the second.
TEST(Config, ReasonsOneAndTwo) {
  page_state_reset();
  std::strcpy(page_state.line[CONFIG_REASON_1_ACTION], "SHELL");
  std::strcpy(page_state.line[CONFIG_REASON_2_ACTION], "whatever");
  config_apply(12, 0);
  EXPECT_STREQ(page_state.reasons[0].text, "Emergency Page");
  EXPECT_EQ(page_state.reasons[0].bell_pattern, 1);
  EXPECT_TRUE(page_state.reasons[0].shell);
  EXPECT_STREQ(page_state.reasons[1].text, "Normal Chit Chat");
  EXPECT_EQ(page_state.reasons[1].bell_pattern, 0);
}

struct window_case {
  const char* window;
  int hour, minute;
  bool inside;
};

// Both ends count: 06:30 is inside and 06:31 is not. A window may run past midnight. When both
// ends share an hour, the whole hour counts, so 10:15-10:45 covers 10:00 to 10:59. Windows with a
// zero or missing hour at either end, or with no end at all, match nothing here.
TEST(Config, TimeWindowsAtTheirEdges) {
  const window_case cases[] = {
      {"22:00-06:30", 22, 0, true},   {"22:00-06:30", 23, 15, true},  {"22:00-06:30", 3, 0, true},
      {"22:00-06:30", 6, 30, true},   {"22:00-06:30", 6, 31, false},  {"22:00-06:30", 21, 59, false},
      {"10:15-10:45", 10, 0, true},   {"10:15-10:45", 10, 59, true},  {"10:15-10:45", 11, 0, false},
      {"10:15-10:45", 9, 59, false},  {"00:00-06:00", 3, 0, false},   {"7:00", 7, 0, false},
      {"", 12, 0, false},             {"09:00-17:00", 12, 0, true},   {"09:00-17:00", 17, 1, false},
      {"09:00-00:30", 10, 0, false},  {":00-05:00", 3, 0, false},     {"9:00-:30", 9, 10, false},
  };
  for (const auto& c : cases) {
    page_state_reset();
    // The same window goes into all three settings, since bell, comment and shell hours must
    // follow the same rule.
    std::strcpy(page_state.line[CONFIG_NO_BELL_HOURS], c.window);
    std::strcpy(page_state.line[CONFIG_COMMENT_HOURS], c.window);
    std::strcpy(page_state.line[CONFIG_SHELL_HOURS], c.window);
    config_apply(c.hour, c.minute);
    const action_source want = c.inside ? ACTION_BY_HOURS : ACTION_NONE;
    EXPECT_EQ(page_state.no_bell, want) << c.window << " at " << c.hour << ":" << c.minute;
    EXPECT_EQ(page_state.leave_comment, want) << c.window;
    EXPECT_EQ(page_state.run_shell, want) << c.window;
  }
}

TEST(Config, NormalExitTextKeepsItsLineEnds) {
  page_state_reset();
  std::strcpy(page_state.line[CONFIG_BBS_NAME], "Tolvane BBS");
  config_apply(12, 0);
  EXPECT_STREQ(exit_message_table[EXIT_NORMAL], "returning to Tolvane BBS\n\n\n\r");
  // A long name is cut; the other messages stay whole.
  std::string long_name(100, 'X');
  // The name is cut from 100 characters to 26 before the line ends are added. The text is then 13
  // + 26 + 4 = 43 characters long and still ends with its line feeds and carriage return.
  std::strcpy(page_state.line[CONFIG_BBS_NAME], long_name.c_str());
  config_apply(12, 0);
  const std::string normal = exit_message_table[EXIT_NORMAL];
  EXPECT_EQ(normal, "returning to " + std::string(26, 'X') + "\n\n\n\r");
  EXPECT_STREQ(exit_message_table[EXIT_CARRIER_LOST], "\r\n\aCARRIER LOST!!");
}

}  // namespace
