// The chat screens as scripts: keys from the sysop and the caller in, the
// screen before each key out. Each chat runs in a child with the door open
// (locally, or with a caller on COM2).
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "app/chat.h"
#include "door/console/console.h"
#include "page_harness.h"
#include "pc/keyboard.h"

using namespace page_test;

namespace {

// Ends each chat here. It is a string so that it can be appended to typed text before local_keys
// turns byte 27 into KEY_ESC.
const std::string ESC = "\x1b";

page_setup split_setup(const char* greeting = "Hello *USER*, what can I do for you?", const char* farewell = "Bye!") {
  page_setup s;
  s.remote = true;
  s.config = default_config();
  s.config[12] = greeting;
  s.config[13] = farewell;
  return s;
}

// The lambda takes the place of run_page in the child. When the chat returns, the child exits with
// 0, so end_ms is the moment the chat ended, pause included.
page_run split_chat(const page_setup& s, const std::vector<key_event>& keys) {
  return run_script(s, keys, [] { split_chat_screen(false); });
}

// Works as split_chat does, but starts on the line screen. Ctrl-S can still move the run to the
// split screen.
page_run line_chat_run(const page_setup& s, const std::vector<key_event>& keys) {
  return run_script(s, keys, [] { line_chat(false); });
}

// The screen just before the last key (the ESC that ends the chat).
std::string before_last(const page_run& r) { return r.screen(r.key_ms.size() - 1); }

// Builds row 12 from 79 shade characters, leaving column 80 blank. Each replace swaps equal
// lengths, so the row keeps its width: "Sam Sysop" with its two markers covers offsets 9 to 19,
// the hint 34 to 44, and "JOHN Q PUBLIC" 59 to 73. A caller name longer than 18 characters would
// make the row grow past 79.
std::string divider(const std::string& sysop, const std::string& caller) {
  std::string row(79, '\xB0');
  row.replace(9, sysop.size() + 2, "\x1E" + sysop + "\x1E");
  row.replace(34, 11, "ESC to Exit");
  row.replace(59, caller.size() + 2, "\x1F" + caller + "\x1F");
  return row;
}

// The greeting fills row 1, so the sysop's typing starts on row 2, while the caller's window
// starts right below the divider on row 13. *USER* becomes the first name in mixed case. The
// caller's bytes are stripped of ANSI sequences first, since a colour or cursor sequence inside
// the text would defeat the search.
TEST(SplitChat, GreetingDividerAndBothWindows) {
  const page_run r = split_chat(split_setup(), local_keys("hello") + remote_keys("hi there") + local_keys(ESC));
  const std::string s = before_last(r);
  EXPECT_EQ(row(s, 1), "Hello John, what can I do for you?");
  EXPECT_EQ(row(s, 2), "hello");
  EXPECT_EQ(row(s, 12), divider("Sam Sysop", "JOHN Q PUBLIC"));
  EXPECT_EQ(row(s, 13), "hi there");
  EXPECT_NE(without_ansi(r.caller_output).find("Hello John, what can I do for you?"), std::string::npos);
  EXPECT_EQ(without_ansi(r.caller_output).find("ESC to Exit"), std::string::npos) << "the hint is the sysop's alone";
}

// The last key is the ESC, so the time from it to the child's exit covers the farewell and the
// pause after it.
TEST(SplitChat, FarewellOnTheNextRowThenThePause) {
  const page_run r = split_chat(split_setup(), local_keys("hello" + ESC));
  EXPECT_GE(r.end_ms - r.key_ms.back(), 3000.0);
  EXPECT_NE(without_ansi(r.caller_output).find("Bye!"), std::string::npos);
}

// Ten Enters between r1 and r11 fill all eleven rows, and one more wraps to row 1. The window does
// not scroll: row 1 takes the new text, row 2 is blanked ahead of it, and r3 to r11 stay. The last
// five keys are Enter, n, e, w and ESC, so the screen at size - 5 is the one before that Enter.
TEST(SplitChat, TheSysopWindowStartsAgainAtTheTop) {
  std::string typed = "x";  // the caller's window must stay as it is
  auto keys = remote_keys(typed);
  for (int n = 1; n <= 11; ++n) keys = keys + local_keys("r" + std::to_string(n) + (n < 11 ? "\r" : ""));
  keys = keys + local_keys("\r") + local_keys("new" + ESC);
  const page_run r = split_chat(split_setup("NONE"), keys);
  const std::string full = r.screen(r.key_ms.size() - 5);  // before the last Enter
  EXPECT_EQ(row(full, 1), "r1");
  EXPECT_EQ(row(full, 11), "r11");
  const std::string s = before_last(r);
  EXPECT_EQ(row(s, 1), "new");
  EXPECT_EQ(row(s, 2), "");
  EXPECT_EQ(row(s, 3), "r3");
  EXPECT_EQ(row(s, 11), "r11");
  EXPECT_EQ(row(s, 12), divider("Sam Sysop", "JOHN Q PUBLIC"));
  EXPECT_EQ(row(s, 13), "x");
}

// A word that reaches the 79th column is carried to the next row as a whole, so row 13 ends up
// empty even though all 79 letters were first typed there.
TEST(SplitChat, CallerWordOf79CharactersMovesWhole) {
  const std::string word(79, 'w');
  const page_run r = split_chat(split_setup("NONE"), remote_keys(word) + local_keys(ESC));
  const std::string s = before_last(r);
  EXPECT_EQ(row(s, 13), "");
  EXPECT_EQ(row(s, 14), word);
}

// The first wrap moves the word from row 13 to row 14. There it fills the row from its start and
// cannot move whole again, so it is split: 79 letters stay and the other 6, "bcdefg", go to row
// 15.
TEST(SplitChat, WordLongerThanTheLine) {
  std::string word;
  for (int i = 0; i < 85; ++i) word += static_cast<char>('a' + i % 26);
  const page_run r = split_chat(split_setup("NONE"), remote_keys(word) + local_keys(ESC));
  const std::string s = before_last(r);
  EXPECT_EQ(row(s, 14).substr(0, 79), word.substr(0, 79));
  EXPECT_EQ(row(s, 15), word.substr(79));
}

// A 79-letter word fills columns 1 to 79; the next letter's place would be column
// 80, which the chat never writes (terminals differ after it, and the local
// screen would scroll the divider away from the caller's last row).
TEST(SplitChat, Column80IsFollowedByAnExplicitPosition) {
  const std::string word(79, 'S');
  // Nine Enters: the word is carried onto the caller's last row, row 23.
  const page_run r = split_chat(split_setup("NONE"), remote_keys(std::string(9, '\r') + word + "S S") +
                                                         local_keys(ESC));
  const std::string s = before_last(r);
  EXPECT_EQ(row(s, 12), divider("Sam Sysop", "JOHN Q PUBLIC"));
  EXPECT_EQ(row(s, 22), "");
  EXPECT_EQ(row(s, 23), word);
  EXPECT_EQ(row(s, 13), "S S");
}

// The text up to "thirteen" is 71 characters and " fourteen" would make it 80, one too many for
// the row. The carried word must go to row 1 of the sysop's window, not onto the divider below row
// 11.
TEST(SplitChat, WrapOnTheLastRowAboveTheDivider) {
  auto keys = local_keys(std::string(10, '\r'));  // the sysop's row is 11
  keys = keys + local_keys("one two three four five six seven eight nine ten eleven twelve thirteen fourteen");
  const page_run r = split_chat(split_setup("NONE"), keys + local_keys(ESC));
  const std::string s = before_last(r);
  EXPECT_EQ(row(s, 11), "one two three four five six seven eight nine ten eleven twelve thirteen");
  EXPECT_EQ(row(s, 12), divider("Sam Sysop", "JOHN Q PUBLIC"));
  EXPECT_EQ(row(s, 1), "fourteen");
}

// Keys 0 to 5 are the letters and key 6 is Ctrl-U, so screen 7, taken before the first x, shows
// the panel. The numbers come from caller_of in the harness. The time row is compared over its
// first 25 characters, 9 blanks and a 16-character label, because the value after them is not
// fixed. Had the word buffer kept "abcdef", those letters would be carried to row 8 in front of
// the x's.
TEST(SplitChat, CtrlUShowsThePanelAndEmptiesTheSysopsWord) {
  const std::string xs(79, 'x');
  const page_run r = split_chat(split_setup("NONE"), local_keys("abcdef\x15" + xs) + local_keys(ESC));
  const std::string panel = r.screen(7);  // right after Ctrl-U
  EXPECT_EQ(row(panel, 1), std::string(9, ' ') + "Name: JOHN Q PUBLIC");
  EXPECT_EQ(row(panel, 2), std::string(9, ' ') + "Security Level: 30  Password: ******");
  EXPECT_EQ(row(panel, 3), std::string(9, ' ') + "Total Downloads: 34  Total Uploads: 12  Total Messages: 56");
  EXPECT_EQ(row(panel, 4), std::string(9, ' ') + "Caller's Birthday: 01/02/70  Default File Protocol: ZMODEM");
  EXPECT_EQ(row(panel, 5).substr(0, 25), std::string(9, ' ') + "Time Remaining: ");
  const std::string s = before_last(r);
  EXPECT_EQ(row(s, 8), xs);  // the carried word holds nothing typed before Ctrl-U
}

// The fourth field of the event makes give_key raise screen_disturbed instead of sending a key.
// Two Enters had put "abcdef" on row 3, so an empty row 3 shows the wipe. Typing restarts on row
// 1, and the 79 x's wrap from there to row 2.
TEST(SplitChat, RepaintAfterTheRuntimeUsedTheScreenStartsAfresh) {
  const std::string xs(79, 'x');
  key_event disturb{0, false, 0, true};
  const page_run r = split_chat(split_setup("NONE"), local_keys("\r\rabcdef") + remote_keys("hi") +
                                                         std::vector<key_event>{disturb} + local_keys(xs + ESC));
  const std::string s = before_last(r);
  EXPECT_EQ(row(s, 1), "");
  EXPECT_EQ(row(s, 2), xs);  // the word carried holds nothing from before the repaint
  EXPECT_EQ(row(s, 3), "");
  EXPECT_EQ(row(s, 12), divider("Sam Sysop", "JOHN Q PUBLIC"));
  EXPECT_EQ(row(s, 13), "");
}

// The sysop's F5 shell writes its texts and new lines over the whole screen; the
// chat starts afresh after it, with the divider back on row 12.
TEST(SplitChat, RepaintAfterTheSysopsShell) {
  // Set before the fork so that the child inherits it. The path names no program, which keeps the
  // test independent of any real shell.
  setenv("COMSPEC", "/nonexistent/shell", 1);
  const page_run r = split_chat(split_setup("NONE"), local_keys("hello") + remote_keys("hi") +
                                                         std::vector<key_event>{{pc::KEY_F5}} + local_keys("ab" + ESC));
  // Later tests fork from this same process and would otherwise inherit the setting.
  unsetenv("COMSPEC");
  const std::string s = before_last(r);
  EXPECT_EQ(s.find("Sysop has"), std::string::npos) << s;
  EXPECT_EQ(row(s, 1), "ab");
  EXPECT_EQ(row(s, 12), divider("Sam Sysop", "JOHN Q PUBLIC"));
  EXPECT_EQ(row(s, 13), "");
}

// After the sysop's shell the sysop's screen comes back with the talk on it; the
// caller's is cleared and gets the divider again. Each side starts again at the
// top of its window with the row below clear, as when a window starts over.
TEST(SplitChat, TheTalkIsStillThereAfterTheSysopsShell) {
  setenv("COMSPEC", "/nonexistent/shell", 1);
  const page_run r = split_chat(split_setup("NONE"), local_keys("one\rtwo\rthree") + remote_keys("hi\rthere\rfriend") +
                                                         std::vector<key_event>{{pc::KEY_F5}} + local_keys("ab" + ESC));
  unsetenv("COMSPEC");
  const std::string s = before_last(r);
  EXPECT_EQ(row(s, 1), "ab");
  EXPECT_EQ(row(s, 2), "");
  EXPECT_EQ(row(s, 3), "three");
  EXPECT_EQ(row(s, 12), divider("Sam Sysop", "JOHN Q PUBLIC"));
  EXPECT_EQ(row(s, 13), "");
  EXPECT_EQ(row(s, 14), "");
  EXPECT_EQ(row(s, 15), "friend");
  const std::string after_shell = r.caller_output.substr(r.caller_output.rfind("Sysop has returned"));
  EXPECT_NE(after_shell.find("\x1b[2J"), std::string::npos);  // the caller's screen repainted
  EXPECT_NE(without_ansi(after_shell).find(std::string(9, '\xB0') + "\x1E" "Sam Sysop"), std::string::npos);
}

// The line chat has nothing to repaint: the sysop's screen is as he left it.
TEST(LineChat, TheTalkIsStillThereAfterTheSysopsShell) {
  setenv("COMSPEC", "/nonexistent/shell", 1);
  const page_run r = line_chat_run(split_setup("NONE"), local_keys("hello\rthere") + remote_keys("hi") +
                                                            std::vector<key_event>{{pc::KEY_F5}} + local_keys("x" + ESC));
  unsetenv("COMSPEC");
  const size_t f5 = 5 + 1 + 5 + 2;  // the screen just before F5, then just after it
  for (int i = 1; i <= 23; ++i) EXPECT_EQ(row(r.screen(f5 + 1), i), row(r.screen(f5), i)) << "row " << i;
  EXPECT_NE(without_ansi(r.caller_output).find("Sysop has returned. Thanks for waiting. "), std::string::npos);
}

// A shell or F10 chat before the page's chat leaves the flag raised: the chat's
// own first screen is fresh, so its greeting stays.
TEST(SplitChat, AnEarlierDisturbanceDoesNotWipeTheGreeting) {
  const page_run r = run_script(split_setup(), local_keys("hello" + ESC), [] {
    screen_disturbed_mark();
    split_chat_screen(false);
  });
  const std::string s = before_last(r);
  EXPECT_EQ(row(s, 1), "Hello John, what can I do for you?");
  EXPECT_EQ(row(s, 2), "hello");
}

// With door_sys off the harness writes DORINFO1.DEF instead, and the panel then stops after the
// name and the security level. Row 2 is compared as far as its label.
TEST(SplitChat, CtrlUShowsTwoRowsWithoutDoorSys) {
  page_setup setup = split_setup("NONE");
  setup.door_sys = false;
  setup.remote = false;
  const page_run r = split_chat(setup, local_keys("\x15") + local_keys(ESC));
  const std::string s = before_last(r);
  EXPECT_EQ(row(s, 1), std::string(9, ' ') + "Name: JOHN Q PUBLIC");
  EXPECT_EQ(row(s, 2).substr(0, 25), std::string(9, ' ') + "Security Level: ");
  EXPECT_EQ(row(s, 3), "");
}

// The arrow keys must leave no character between a and b. The caller's string is split before "d"
// because that letter is a hex digit and would be read as part of \x1b. Its ESC must not end the
// chat: the d after it still arrives.
TEST(SplitChat, ExtendedKeysAreNoText) {
  auto keys = local_keys("a") + std::vector<key_event>{{pc::KEY_UP, false, 0}, {pc::KEY_DOWN, false, 0}} +
              local_keys("b") + remote_keys(std::string("c\x01\x1b" "d", 4)) + local_keys(ESC);
  const page_run r = split_chat(split_setup("NONE"), keys);
  const std::string s = before_last(r);
  EXPECT_EQ(row(s, 1), "ab");
  EXPECT_EQ(row(s, 13), "cd");  // the caller's control codes are ignored here
}

// Names, greeting and typed text must reach the screen as data. If one of them were used as a
// format string, %s and %n would be interpreted instead of shown. The caller's name splits at its
// blank, so the first name is "50%OFF", shown as "50%off".
TEST(SplitChat, PercentSignsAreShownAsTyped) {
  page_setup setup = split_setup("Hi *USER* %s%n");
  setup.caller = "50%OFF %s";
  const page_run r = split_chat(setup, local_keys("100%s %d%n") + local_keys(ESC));
  const std::string s = before_last(r);
  EXPECT_EQ(row(s, 1), "Hi 50%off %s%n");
  EXPECT_EQ(row(s, 2), "100%s %d%n");
  EXPECT_EQ(row(s, 12), divider("Sam Sysop", "50%OFF %s"));
}

// Long names are cut: the sysop's ends before "ESC to Exit", the caller's
// closing triangle is in column 80, and nothing of either spills over.
TEST(SplitChat, TheDividersNamesFit) {
  const struct {
    std::string sysop, caller, sysop_shown, caller_shown;
  } cases[] = {
      {"Sam Sysop", "JOHN Q PUBLIC", "Sam Sysop", "JOHN Q PUBLIC"},
      {"Bartholomew Quennoch-Smythe III", "MAXIMILIAN ALEXANDER PUBL", "Bartholomew Quennoch-Sm",
       "MAXIMILIAN ALEXANDE"},
      {std::string(23, 's'), std::string(19, 'c'), std::string(23, 's'), std::string(19, 'c')},
  };
  for (const auto& c : cases) {
    page_setup setup = split_setup("NONE");
    setup.config[1] = c.sysop;
    setup.caller = c.caller;
    const page_run r = split_chat(setup, remote_keys("hi") + local_keys(ESC));
    const std::string s = before_last(r);
    EXPECT_EQ(row(s, 12), divider(c.sysop_shown, c.caller_shown)) << c.sysop;
    EXPECT_EQ(row(s, 13), "hi") << "the caller's window starts clean";
  }
}

// Both windows go back to their first row, and the greeting is not written again: the d lands on
// row 1. The literal is split because d is a hex digit.
TEST(SplitChat, CtrlCClearsBothWindows) {
  const page_run r =
      split_chat(split_setup(), local_keys("abc") + remote_keys("xyz") + local_keys("\x03" "d") + local_keys(ESC));
  const std::string s = before_last(r);
  EXPECT_EQ(row(s, 1), "d");
  EXPECT_EQ(row(s, 13), "");
  EXPECT_EQ(row(s, 12), divider("Sam Sysop", "JOHN Q PUBLIC"));
}

// The chat is already under way when the screens change, so the line screen shows its own heading
// but no greeting. The missing "ESC to Exit" shows that the divider is gone.
TEST(SplitChat, CtrlSHandsOverToTheLineScreenWithoutAGreeting) {
  const page_run r = split_chat(split_setup(), local_keys("\x13" "abc") + local_keys(ESC));
  const std::string s = before_last(r);
  EXPECT_EQ(s.find("Hello John"), std::string::npos);
  EXPECT_NE(s.find("Press ESC to end chat"), std::string::npos);
  EXPECT_NE(s.find("abc"), std::string::npos);
  EXPECT_EQ(s.find("ESC to Exit"), std::string::npos);
}

// The caller's Enter puts "hi" on a line of its own. The line about ESC is for the sysop, so it
// must be on the screen and absent from the caller's bytes.
TEST(LineChat, GreetingTypedTextAndFarewell) {
  const page_run r = line_chat_run(split_setup(), local_keys("hello") + remote_keys("\rhi") + local_keys(ESC));
  const std::string s = before_last(r);
  EXPECT_NE(s.find("Press ESC to end chat"), std::string::npos);
  EXPECT_NE(s.find("Hello John, what can I do for you?"), std::string::npos);
  EXPECT_NE(s.find("hello"), std::string::npos);
  EXPECT_NE(without_ansi(r.caller_output).find("hello"), std::string::npos);
  EXPECT_EQ(without_ansi(r.caller_output).find("Press ESC to end chat"), std::string::npos);
  EXPECT_NE(without_ansi(r.caller_output).find("Bye!"), std::string::npos);
  EXPECT_GE(r.end_ms - r.key_ms.back(), 3000.0);
}

// Row of the first screen line that holds text, 0 when none.
int row_of(const std::string& screen, const std::string& text) {
  for (int r = 1; r <= 25; ++r)
    if (row(screen, r).find(text) != std::string::npos) return r;
  return 0;
}

// Distances from the "Press ESC" line are compared, so the result does not depend on where the
// chat starts on the screen. The greeting takes exactly one row: 3 rows down with it, 2 without.
TEST(LineChat, NoneWritesNoGreetingAndNoEmptyLine) {
  const page_run with = line_chat_run(split_setup("Hi"), local_keys("typed") + local_keys(ESC));
  const page_run none = line_chat_run(split_setup("NONE"), local_keys("typed") + local_keys(ESC));
  const int press_with = row_of(before_last(with), "Press ESC");
  const int press_none = row_of(before_last(none), "Press ESC");
  EXPECT_EQ(row_of(before_last(with), "typed") - press_with, 3);
  EXPECT_EQ(row_of(before_last(none), "typed") - press_none, 2);
  EXPECT_EQ(row_of(before_last(none), "NONE"), 0);
}

// The keyword also works in lower case, and dropping the farewell text must not drop the pause.
TEST(LineChat, FarewellNoneStillPauses) {
  const page_run r = line_chat_run(split_setup("NONE", "none"), local_keys("x" + ESC));
  EXPECT_GE(r.end_ms - r.key_ms.back(), 3000.0);
}

// The Enter after "abc" must empty the carried word. If it did not, the wrap would bring "abc"
// along in front of the k's. The place of the 80th letter is not checked.
TEST(LineChat, WrapCarriesOnlyTheCurrentLinesLetters) {
  const std::string letters(80, 'k');
  const page_run r = line_chat_run(split_setup("NONE"), local_keys("abc\r" + letters) + local_keys(ESC));
  const std::string s = before_last(r);
  const int abc = row_of(s, "abc");
  // row_of gives 0 when the text is missing, and the row numbers below would then be meaningless.
  ASSERT_GT(abc, 0);
  EXPECT_EQ(row(s, abc), "abc");
  EXPECT_EQ(row(s, abc + 1), "");  // the 79 letters were erased there...
  EXPECT_EQ(row(s, abc + 2).substr(0, 79), std::string(79, 'k'));  // ...and written again
}

// Both sides share the line screen's cursor: whichever writes, a character whose
// place would be column 80 starts the next line first.
TEST(LineChat, Column80IsWrittenAndTheNextLineStartsWithoutTheTerminalsWrap) {
  page_setup s = split_setup("NONE");
  s.config[5] = "LINE";
  const std::string word(79, 'S');
  const page_run r = line_chat_run(s, local_keys(word) + remote_keys("S S") + local_keys(ESC));
  const std::string screen = before_last(r);
  int at = -1;
  for (int i = 1; i <= 23; ++i)
    if (row(screen, i) == word + "S") at = i;
  ASSERT_GT(at, 0) << screen;
  EXPECT_EQ(row(screen, at + 1), " S");  // each side's word is its own
  const page_run mixed = line_chat_run(s, local_keys(std::string(40, 'a')) + remote_keys(std::string(39, 'b')) +
                                               local_keys("cd") + local_keys(ESC));
  const std::string m = before_last(mixed);
  bool found = false;
  for (int i = 1; i < 23; ++i)
    if (row(m, i) == std::string(40, 'a') + std::string(39, 'b') + "c" && row(m, i + 1) == "d") found = true;
  EXPECT_TRUE(found) << m;
}

// A caller's 80-column terminal of either kind: one holds the cursor on column 80
// after writing there (a backspace then goes to column 79), the other moves on to
// the next row at once.
struct caller_terminal {
  bool holds_last_column;
  std::vector<std::string> rows = std::vector<std::string>(25, std::string(80, ' '));
  int r = 0, c = 0, saved_r = 0, saved_c = 0;
  bool pending = false;

  void line_feed() {
    if (r < 24) {
      ++r;
      return;
    }
    rows.erase(rows.begin());
    rows.emplace_back(80, ' ');
  }
  void put(char ch) {
    if (pending) {
      pending = false;
      c = 0;
      line_feed();
    }
    rows[r][c] = ch;
    if (c < 79) {
      ++c;
    } else if (holds_last_column) {
      pending = true;
    } else {
      c = 0;
      line_feed();
    }
  }
  void csi(const std::string& p, char final) {
    const int n = p.empty() ? 1 : std::atoi(p.c_str());
    pending = false;
    if (final == 'H') {
      const auto semi = p.find(';');
      r = (p.empty() ? 1 : std::atoi(p.c_str())) - 1;
      c = (semi == std::string::npos ? 1 : std::atoi(p.c_str() + semi + 1)) - 1;
    } else if (final == 'K') {
      rows[r].replace(c, 80 - c, 80 - c, ' ');
    } else if (final == 'J' && n == 2) {
      for (auto& line : rows) line.assign(80, ' ');
    } else if (final == 's') {
      saved_r = r, saved_c = c;
    } else if (final == 'u') {
      r = saved_r, c = saved_c;
    }
  }
  void feed(const std::string& bytes) {
    for (size_t i = 0; i < bytes.size(); ++i) {
      const char ch = bytes[i];
      if (ch == '\x1b' && i + 1 < bytes.size() && bytes[i + 1] == '[') {
        size_t j = i + 2;
        while (j < bytes.size() && !(bytes[j] >= 0x40 && bytes[j] <= 0x7e)) ++j;
        if (j == bytes.size()) return;
        csi(bytes.substr(i + 2, j - i - 2), bytes[j]);
        i = j;
      } else if (ch == '\r') {
        c = 0, pending = false;
      } else if (ch == '\n') {
        pending = false;
        line_feed();
      } else if (ch == '\b') {
        pending = false;
        if (c > 0) --c;
      } else if (static_cast<unsigned char>(ch) >= 32) {
        put(ch);
      }
    }
  }
  std::string text(int row_number) const {
    std::string t = rows[row_number - 1];
    return t.erase(t.find_last_not_of(' ') + 1);
  }
};

// What the caller's terminal shows at column 80, on both kinds: nothing relies on
// its wrap. Ctrl-X ends the chats, so nothing is cleared after the text.
TEST(Column80, TheCallerSeesTheWrapOnEitherKindOfTerminal) {
  const std::string word(79, 'S');
  page_setup line = split_setup("NONE");
  line.config[5] = "LINE";
  const page_run split_word = split_chat(split_setup("NONE"), remote_keys(std::string(9, '\r') + word + "S S") +
                                                                  local_keys("\x18"));
  const page_run split_blank = split_chat(split_setup("NONE"), remote_keys(word + " S") + local_keys("\x18"));
  const page_run line_mixed = line_chat_run(line, local_keys(std::string(40, 'a')) + remote_keys(std::string(39, 'b')) +
                                                      local_keys("cd") + local_keys("\x18"));
  const page_run line_word = line_chat_run(line, local_keys(word) + remote_keys("S S") + local_keys("\x18"));
  for (const bool holds : {true, false}) {
    SCOPED_TRACE(holds ? "holds the cursor on column 80" : "moves on at once");
    caller_terminal t{holds};
    t.feed(split_word.caller_output);
    EXPECT_EQ(t.text(23), word);
    EXPECT_EQ(t.text(13), "S S");
    EXPECT_EQ(t.text(12).size(), 79u) << "the divider stays";
    caller_terminal b{holds};
    b.feed(split_blank.caller_output);
    EXPECT_EQ(b.text(13), "") << "the word was carried";
    EXPECT_EQ(b.text(14), word);
    EXPECT_EQ(b.text(15), "S") << "a blank in column 80 ends the line";
    caller_terminal m{holds};
    m.feed(line_mixed.caller_output);
    EXPECT_EQ(m.text(m.r), "d");
    EXPECT_EQ(m.text(m.r - 1), std::string(40, 'a') + std::string(39, 'b') + "c");
    caller_terminal w{holds};
    w.feed(line_word.caller_output);
    EXPECT_EQ(w.text(w.r), " S");
    EXPECT_EQ(w.text(w.r - 1), word + "S");
  }
}

// The split screen depends on cursor positioning, so a caller without ANSI stays on the line
// screen and the typing goes on there.
TEST(LineChat, CtrlSIsIgnoredForAPlainCaller) {
  page_setup s = split_setup("NONE");
  s.ansi = false;
  const page_run r = line_chat_run(s, local_keys("\x13" "abc") + local_keys(ESC));
  EXPECT_EQ(before_last(r).find("ESC to Exit"), std::string::npos);
  EXPECT_NE(before_last(r).find("abc"), std::string::npos);
}

// The reverse of the hand-over from the split screen. The greeting was already given on the line
// screen, so row 1 is free for the typed text.
TEST(LineChat, CtrlSBringsUpTheSplitScreenForAnAnsiCaller) {
  const page_run r = line_chat_run(split_setup(), local_keys("\x13" "abc") + local_keys(ESC));
  const std::string s = before_last(r);
  EXPECT_EQ(row(s, 12), divider("Sam Sysop", "JOHN Q PUBLIC"));
  EXPECT_EQ(row(s, 1), "abc");  // no greeting when resumed
}

}  // namespace

namespace {

// The caller's Ctrl-S holds output while the sysop types on until the ring is
// full: the sysop's keys still act, and the key that ends the chat returns to the
// board within 5 s (the farewell's 3 s pause included).
struct ending_key {
  const char* name;
  std::string key;
  int status;
};

void PrintTo(const ending_key& k, std::ostream* os) { *os << k.name; }

class HeldByTheCaller : public ::testing::TestWithParam<ending_key> {};

TEST_P(HeldByTheCaller, TheSysopsKeyEndsTheChat) {
  std::string typing;
  while (typing.size() < 2600) typing += "the caller holds this ";
  const page_run r = split_chat(split_setup("NONE"), remote_keys("\x13") + local_keys(typing) + local_keys(GetParam().key));
  EXPECT_EQ(r.status, GetParam().status);
  EXPECT_LT(r.end_ms - r.key_ms.back(), 5000);
  EXPECT_LT(r.caller_output.size(), 2047u + 200u) << "held output is queued once, not waited for";
}

INSTANTIATE_TEST_SUITE_P(Keys, HeldByTheCaller,
                         ::testing::Values(ending_key{"Esc", ESC, 0}, ending_key{"CtrlX", "\x18", 0},
                                           ending_key{"CtrlZ", "\x1a", 2}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
