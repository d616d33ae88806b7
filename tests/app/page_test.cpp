// Whole pages as scripts: keys in, exit status, log block and screens out.
// Each page runs in a child process (end_page exits) on the manual clock.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "page_harness.h"
#include "pc/host/write_open.h"
#include "pc/keyboard.h"

using namespace page_test;

namespace {

// Runs whole pages through run_script and checks what comes back: exit status, log block, screens,
// the caller's bytes and the history. The Pages table covers one script per way a page can end,
// and the single tests after it look at screen layout, odd input files, the history and a caller
// who hangs up. Expected logs are put together from header() and the lines that follow, then
// compared by expect_log, which accepts any date and time. Delays in a script are machine time, so
// they decide whether a key lands while the page still rings or after it.
const std::string EQUALS(60, '=');
// "HH:MM:SS   MM/DD/YYYY" after the prefix.
bool is_stamped(const std::string& line, const std::string& prefix) {
  // A '9' in the form stands for any digit; blanks, colons and slashes must match exactly.
  const std::string form = "99:99:99   99/99/9999";
  // The exact length is checked first, which keeps the index below inside the line and rules out
  // anything after the year.
  if (line.size() != prefix.size() + form.size() || line.compare(0, prefix.size(), prefix) != 0) return false;
  for (size_t i = 0; i < form.size(); ++i) {
    const char c = line[prefix.size() + i];
    if (form[i] == '9' ? !(c >= '0' && c <= '9') : c != form[i]) return false;
  }
  return true;
}

// The log block's lines; "Time of page: " and "Page Ended: " take any date and time.
void expect_log(const std::vector<std::string>& got, const std::vector<std::string>& want) {
  // The loop below indexes got by the size of want, so the sizes must agree. ASSERT leaves only
  // this helper; the calling test goes on.
  ASSERT_EQ(got.size(), want.size()) << testing::PrintToString(got);
  for (size_t i = 0; i < want.size(); ++i) {
    // A wanted line that is just the prefix acts as a pattern; any other line must match to the
    // letter.
    if (want[i] == "Time of page: " || want[i] == "Page Ended: ") {
      EXPECT_TRUE(is_stamped(got[i], want[i])) << got[i];
    } else {
      EXPECT_EQ(got[i], want[i]) << "line " << i + 1;
    }
  }
}

// The six lines that open every block. What the page adds therefore starts at index 6: the reason
// at 6, its summary at 7, and the bell status or the comment line at 8.
std::vector<std::string> header(const char* type = "split") {
  return {EQUALS, "Caller:  JOHN Q PUBLIC", "Time of page: ", std::string("Page Screen Type: ") + type,
          "Node (if applicable): 1", "Security level: 30"};
}

// Joins log lines. It hides the harness's operator+ from plain lookup in this namespace, but
// scripts still find theirs, because key_event lives in page_test.
std::vector<std::string> operator+(std::vector<std::string> a, const std::vector<std::string>& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

// A screen is one string without line breaks, so a text must stand within a row as it is shown,
// and blanks count. It serves for the caller's bytes too.
bool screen_has(const std::string& screen, const std::string& text) { return screen.find(text) != std::string::npos; }

// local_keys turns these two characters into the full key words for Enter and Esc.
const std::string ENTER = "\r";
const std::string ESC = "\x1b";

// One row of the table: the setup and script, then the status and log they must give. An empty
// shown skips the look at the screens.
struct page_case {
  const char* name;
  page_setup setup;
  std::vector<key_event> keys;
  int status;
  std::vector<std::string> log;
  std::string shown = "";  // a text some screen of the page shows
};

// GoogleTest finds this by its name and prints the row's name instead of the bytes of the struct.
void PrintTo(const page_case& c, std::ostream* os) { *os << c.name; }

page_setup with(std::initializer_list<std::pair<int, const char*>> lines, page_setup s = {}) {
  s.config = default_config();
  for (const auto& [n, text] : lines) s.config[static_cast<size_t>(n - 2)] = text;
  return s;
}

page_setup plain() {
  page_setup s;
  s.ansi = false;
  return s;
}

// Become choices 3, 4 and 5 of the menu, after the two built-in ones, with one action of each
// kind.
const char* const REASONS = "Tech support,BELL,3\r\nBilling,COMMENT\r\nRun the program,SHELL\r\n";

// The delay in a script picks the way the page ends. With 3600 ms the 3.5 s ring has run out and
// Enter lands on the comment screen; 700 ms still catches it ringing, so the sysop's key decides.
// 2600 ms does the same as 3600 for the 2.5 s pattern. Choice 2 is silent and is over within 2100
// ms.
std::vector<page_case> cases() {
  // Pattern 1 with one cycle lasts 3.5 s; pattern 3 (Tech support) 2.5 s.
  return {
      {"QuitAtTheMenu", {}, local_keys("q"), 0,
       header() + std::vector<std::string>{"Caller exited Tolvane without paging sysop", "Page Ended: "}},
      {"NoAnswerAsksForAComment", {}, local_keys("1") + local_keys("printer on fire" + ENTER) +
                                          after(3600, local_keys(ENTER)),
       0,
       header() + std::vector<std::string>{"Reason for Page: EMERGENCY PAGE", "  PRINTER ON FIRE",
                                           "Page Bell Status: BELL = 1", "Caller was asked to leave a comment",
                                           "Page Ended: "},
       "I'm sorry, the sysop is currently unavailable"},
      {"SilentReasonThenSysopSendsBack", {}, local_keys("2") + local_keys("hi" + ENTER) + after(500, local_keys("q")),
       0,
       header() + std::vector<std::string>{"Reason for Page: Normal Chit Chat", "  HI", "Page Bell Status: NOBELL",
                                           "Caller was forced back to the board by The Sysop", "Page Ended: "},
       "PAGING: *  "},
      {"SysopAsksForAComment", {}, local_keys("1") + local_keys("x" + ENTER) + after(700, local_keys("c")) +
                                       local_keys(ENTER),
       0,
       header() + std::vector<std::string>{"Reason for Page: EMERGENCY PAGE", "  X", "Page Bell Status: BELL = 1",
                                           "Caller was asked to leave a comment", "Page Ended: "}},
      {"ChatEndedWithEsc", {}, local_keys("1") + local_keys("x" + ENTER) + after(100, local_keys("a")) +
                                   local_keys("hello" + ESC),
       0,
       header() + std::vector<std::string>{"Reason for Page: EMERGENCY PAGE", "  X", "Page Bell Status: BELL = 1",
                                           "Page Ended: "},
       "Hello John, what can I do for you?"},
      {"ChatEndedWithCtrlX", {}, local_keys("1") + local_keys("x" + ENTER) + after(100, local_keys("a\x18")), 0,
       header() + std::vector<std::string>{"Reason for Page: EMERGENCY PAGE", "  X", "Page Bell Status: BELL = 1",
                                           "Sysop pressed Ctrl-X to return caller to board", "Page Ended: "}},
      {"CtrlZSendsToTheBitBucket", {}, local_keys("1") + local_keys("x" + ENTER) + after(100, local_keys("a\x1a")),
       2,
       header() + std::vector<std::string>{"Reason for Page: EMERGENCY PAGE", "  X", "Page Bell Status: BELL = 1",
                                           "Sysop pressed Ctrl-Z to send user to the Bit bucket", "Page Ended: "},
       "User sent to Bit Bucket!"},
      {"ControlBytesOfTheCallersNameAreBlanksInTheLog", [] {
         page_setup s;
         // ESC, tab and BEL each turn into one blank, while the printable "[2J" stays. The name
         // has no blank of its own, so the whole of it travels as the first name.
         s.caller = "JOHN\x1b[2J\tQ\x07PUBLIC";
         return s;
       }(),
       local_keys("q"), 0,
       std::vector<std::string>{EQUALS, "Caller:  JOHN [2J Q PUBLIC", "Time of page: ", "Page Screen Type: split",
                                "Node (if applicable): 1", "Security level: 30",
                                "Caller exited Tolvane without paging sysop", "Page Ended: "}},
      {"ReasonFromFileWithItsBell", [] {
         // Choice 3 is the first line of the file, and its pattern 3 must show up in the log's
         // bell status.
         page_setup s;
         s.reasons = REASONS;
         return s;
       }(),
       local_keys("3") + local_keys("disk" + ENTER) + after(2600, local_keys(ENTER)), 0,
       header() + std::vector<std::string>{"Reason for Page: Tech support", "  DISK", "Page Bell Status: BELL = 3",
                                           "Caller was asked to leave a comment", "Page Ended: "}},
      {"CommentReasonSkipsTheAlarm", [] {
         // No bell status is logged and the last Enter needs no delay, since the page goes
         // straight from the summary to the comment screen.
         page_setup s;
         s.reasons = REASONS;
         return s;
       }(),
       local_keys("4") + local_keys("bill" + ENTER) + local_keys(ENTER), 0,
       header() + std::vector<std::string>{"Reason for Page: Billing", "  BILL",
                                           "Caller asked to leave comment due to \"REASONS\" configuration",
                                           "Page Ended: "}},
      {"CommentHoursWinForEveryReason", with({{11, "23:00-22:59"}}), local_keys("1") + local_keys("y" + ENTER) +
                                                                     local_keys(ENTER),
       0,
       header() + std::vector<std::string>{"Reason for Page: EMERGENCY PAGE", "  Y",
                                           "Caller asked to leave a comment due to config file time settings",
                                           "Page Ended: "}},
      {"ShellReasonEndsWith999", [] {
         page_setup s = with({{13, "/usr/bin/touch shell-ran.txt second-arg.txt"}});
         s.reasons = REASONS;
         return s;
       }(),
       local_keys("5") + local_keys("run" + ENTER), 999 & 0xFF,
       header() + std::vector<std::string>{"Reason for Page: Run the program", "  RUN", "Page Ended: "}},
      {"ShellWinsOverCommentHours", [] {
         page_setup s = with({{11, "23:00-22:59"}, {13, "/usr/bin/true"}});
         s.reasons = REASONS;
         return s;
       }(),
       local_keys("5") + local_keys("run" + ENTER), 999 & 0xFF,
       header() + std::vector<std::string>{"Reason for Page: Run the program", "  RUN", "Page Ended: "}},
      {"PlainCallerGetsTheSameLog", plain(), local_keys("2") + local_keys("plain" + ENTER) + after(2100, local_keys(ENTER)),
       0,
       header("normal") + std::vector<std::string>{"Reason for Page: Normal Chit Chat", "  PLAIN",
                                                   "Page Bell Status: NOBELL", "Caller was asked to leave a comment",
                                                   "Page Ended: "}},
      {"KeyboardTimeoutOnTheCommentScreenIsStatus1", {}, local_keys("1") + local_keys("x" + ENTER), 1,
       header() + std::vector<std::string>{"Reason for Page: EMERGENCY PAGE", "  X", "Page Bell Status: BELL = 1",
                                           "Caller was asked to leave a comment", "Page Ended: "}},
      {"KeysThatAreNoChoiceAreIgnored", {}, local_keys("0345xq"), 0,
       header() + std::vector<std::string>{"Caller exited Tolvane without paging sysop", "Page Ended: "}},
      {"EmptySummaryIsReadAgain", {}, local_keys("2" + ENTER + ENTER) + local_keys("ok" + ENTER) +
                                          after(1000, local_keys("q")),
       0,
       header() + std::vector<std::string>{"Reason for Page: Normal Chit Chat", "  OK", "Page Bell Status: NOBELL",
                                           "Caller was forced back to the board by The Sysop", "Page Ended: "}},
  };
}

class Pages : public testing::TestWithParam<page_case> {};

// Runs one row of the table and checks it from outside, by what the child left behind.
TEST_P(Pages, StatusAndLog) {
  const page_case& c = GetParam();
  const page_run run = run_script(c.setup, c.keys);
  EXPECT_EQ(run.status, c.status);
  expect_log(run.log, c.log);
  // A page that ended too early leaves keys unused, which a matching log alone might not reveal.
  EXPECT_EQ(run.key_ms.size(), c.keys.size()) << "every scripted key was taken";
  if (!c.shown.empty()) {
    bool seen = false;
    // Searches the screens before each key and the final one, since the text may be gone again by
    // the end.
    for (const auto& screen : run.screens) seen = seen || screen_has(screen, c.shown);
    EXPECT_TRUE(seen) << c.shown << "\n" << run.final_screen();
  }
}

// The row's name becomes part of the test's name, so names must be unique and hold only letters,
// digits and underscores.
INSTANTIATE_TEST_SUITE_P(Script, Pages, testing::ValuesIn(cases()),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(PageScreens, MenuTitleBoxReasonsAndSummary) {
  page_setup s;
  s.reasons = REASONS;
  // Screen 0 is taken before the first key and so shows the menu. The closing "q" comes without
  // delay, so the screen it meets is the start of the alarm.
  const page_run run = run_script(s, local_keys("3") + local_keys("abcdefghijklmnopqrst" + ENTER) + local_keys("q"));
  const std::string menu = run.screen(0);
  // The box is 31 characters wide from column 26: two CP437 corners around 29 line characters.
  EXPECT_EQ(row(menu, 1), std::string(25, ' ') + "\xDA" + std::string(29, '\xC4') + "\xBF");
  EXPECT_EQ(row(menu, 2), std::string(25, ' ') + "\xB3           Tolvane           \xB3");
  EXPECT_EQ(row(menu, 3), std::string(25, ' ') + "\xB3       by Quennoch           \xB3");
  EXPECT_EQ(row(menu, 4), std::string(25, ' ') + "\xB3         version:  1.0       \xB3");
  EXPECT_EQ(row(menu, 5), std::string(25, ' ') + "\xC0" + std::string(29, '\xC4') + "\xD9");
  EXPECT_EQ(row(menu, 8), "     Please select the reason for this page:");
  EXPECT_EQ(row(menu, 9), "     1...Emergency Page");
  EXPECT_EQ(row(menu, 10), "     2...Normal Chit Chat");
  EXPECT_EQ(row(menu, 11), "     3...Tech support");
  EXPECT_EQ(row(menu, 12), "     4...Billing");
  EXPECT_EQ(row(menu, 13), "     5...Run the program");
  EXPECT_EQ(row(menu, 14), "     Q...Quit back to Harbour Light BBS");
  // The alarm's first screen: the summary centred on row 9 from column 30.
  const std::string paged = run.screen(run.screens.size() - 2);
  EXPECT_EQ(row(paged, 8), "Your reasons for paging is: Tech support");
  // 29 blanks put the text at column 30, and the summary typed in small letters appears in
  // capitals.
  EXPECT_EQ(row(paged, 9), std::string(29, ' ') + "ABCDEFGHIJKLMNOPQRST");
  EXPECT_TRUE(screen_has(paged, "Hey sysop, you're being paged..."));
  // A single star: the page has only just begun to ring when the screen is taken.
  EXPECT_TRUE(screen_has(paged, "PAGING: *  "));
}

TEST(PageScreens, NineReasonLinesOfferSevenAndTheLastLineNeedsNoLineEnd) {
  page_setup s;
  // Nine lines for the seven choices 3 to 9, so r10 and r11 are not offered. Choice n stands on
  // screen row n + 8, which puts r9 on row 17 and the Q line right below it.
  s.reasons = "r3,BELL,1\nr4,BELL,1\nr5\nr6,NOBELL\nr7,BELL,2\nr8,BELL,2\nr9,BELL,2\nr10,BELL,1\nr11,BELL,1";
  page_run run = run_script(s, local_keys("q"));
  EXPECT_EQ(row(run.screen(0), 11), "     3...r3");
  EXPECT_EQ(row(run.screen(0), 13), "     5...");  // no comma: an empty text
  EXPECT_EQ(row(run.screen(0), 14), "     6...r6");
  EXPECT_EQ(row(run.screen(0), 17), "     9...r9");
  EXPECT_EQ(row(run.screen(0), 18), "     Q...Quit back to Harbour Light BBS");

  // The last line has no line end and must still keep both its text and its action; choosing it
  // shows the action through the log.
  s.reasons = "first,BELL,1\r\nlast without end,COMMENT";
  run = run_script(s, local_keys("4") + local_keys("z" + ENTER) + local_keys(ENTER));
  EXPECT_EQ(row(run.screen(0), 12), "     4...last without end");
  // Stops the test before log[8], the first line after header, reason and summary, is read from a
  // block that is too short.
  ASSERT_GE(run.log.size(), 9u);
  EXPECT_EQ(run.log[8], "Caller asked to leave comment due to \"REASONS\" configuration");
}

TEST(PageScreens, BadReasonLinesNeitherCrashNorSpill) {
  page_setup s;
  std::string binary = "\x01\x02\xff\xfe,BELL,2\n";
  // More than 400 bytes in one line must stay one reason: if the rest spilled over, the lines
  // after it would move to other choices.
  binary += std::string(100, 'L') + ",BELL,4," + std::string(300, 'x') + "\n";  // one reason, however long
  // The length is given because the text has a NUL inside; 18 counts it and the line end. Without
  // it the string would stop after "nul".
  binary += std::string("nul\0inside,BELL,1\n", 18);
  binary += "ok,BELL,5\n";
  s.reasons = binary;
  // Choice 6 is the fourth line, so its text and bell 5 in the log prove that the three lines
  // before it were each read as one.
  const page_run run = run_script(s, local_keys("6") + local_keys("z" + ENTER) + local_keys("q"));
  EXPECT_EQ(run.status, 0);
  // The two control bytes become blanks, and the high bytes stay as they are.
  EXPECT_EQ(row(run.screen(0), 11), "     3...  \xff\xfe");
  EXPECT_EQ(row(run.screen(0), 12), "     4..." + std::string(49, 'L'));
  EXPECT_EQ(row(run.screen(0), 13), "     5...nul inside");  // a NUL byte reads as a blank
  EXPECT_EQ(row(run.screen(0), 14), "     6...ok");
  ASSERT_GE(run.log.size(), 9u);
  EXPECT_EQ(run.log[6], "Reason for Page: ok");
  EXPECT_EQ(run.log[8], "Page Bell Status: BELL = 5");
}

// Three runs: the file with an ANSI caller, no file, and the file with a plain caller. Only the
// first may show it; the others get the built-in text.
TEST(PageScreens, CommentAnsForAnsiCallersOnly) {
  page_setup s;
  s.comment_ans = true;
  page_run run = run_script(s, local_keys("2") + local_keys("c" + ENTER) + after(5200, local_keys(ENTER)));
  // The last screen is the one at exit; the one before it is what the final Enter met, which is
  // the comment screen.
  EXPECT_TRUE(screen_has(run.screen(run.screens.size() - 2), "LEAVE A COMMENT FOR THE SYSOP"));
  s.comment_ans = false;  // an ANSI caller without the file: the built-in text
  run = run_script(s, local_keys("2") + local_keys("c" + ENTER) + after(2100, local_keys(ENTER)));
  EXPECT_TRUE(screen_has(run.screen(run.screens.size() - 2), "I'm sorry, the sysop is currently unavailable"));
  s.comment_ans = true;
  s.ansi = false;
  run = run_script(s, local_keys("2") + local_keys("c" + ENTER) + after(2100, local_keys(ENTER)));
  const std::string last = run.screen(run.screens.size() - 2);
  EXPECT_FALSE(screen_has(last, "LEAVE A COMMENT FOR THE SYSOP"));
  EXPECT_TRUE(screen_has(last, "I'm sorry, the sysop is currently unavailable"));
  EXPECT_TRUE(screen_has(last, "Please leave a comment for the sysop when I return to the board"));
}

TEST(PageScreens, ShellActionRunsTheProgramWithItsArguments) {
  // touch gets two names, so the second file appears only if the arguments are passed on
  // separately.
  page_setup s = with({{13, "/usr/bin/touch shell-ran.txt second-arg.txt"}});
  s.reasons = REASONS;
  const page_run run = run_script(s, local_keys("5") + local_keys("run" + ENTER));
  struct stat st;
  // The child works in the BBS directory, so the relative names end up there. run must stay alive
  // until here, because the directory goes with its last copy.
  EXPECT_EQ(stat((run.dir + "/shell-ran.txt").c_str(), &st), 0);
  EXPECT_EQ(stat((run.dir + "/second-arg.txt").c_str(), &st), 0);
}

TEST(PageScreens, NormalExitMessageNamesTheBoardButNotAfterCtrlX) {
  page_setup s;
  // The farewell is looked for in the caller's bytes, so the caller has to be on the line.
  s.remote = true;
  // Both runs share the script up to the answered chat and differ only in the key that ends it.
  const auto keys = local_keys("1") + local_keys("x" + ENTER) + after(100, local_keys("a"));
  page_run run = run_script(s, keys + local_keys(ESC));
  EXPECT_EQ(run.status, 0);
  // Colour sequences may stand between the characters of the text, so they are removed before the
  // search.
  EXPECT_TRUE(screen_has(without_ansi(run.caller_output), "returning to Harbour Light BBS")) << run.caller_output;
  run = run_script(s, keys + local_keys("\x18"));
  EXPECT_FALSE(screen_has(without_ansi(run.caller_output), "returning to"));
}

TEST(PageScreens, LongBoardNameIsCutToTheExitMessagesRoom) {
  const std::string name = "The Very Long Name Of A Bulletin Board System Somewhere";
  page_setup s = with({{2, name.c_str()}});
  s.remote = true;
  const page_run run = run_script(s, local_keys("q"));
  EXPECT_EQ(run.status, 0);
  // The message has room for 43 characters, its line ends included: the name is cut.
  const std::string shown = without_ansi(run.caller_output);
  // The first 20 characters of the name must come through, so a message that dropped the name
  // altogether fails here.
  const size_t at = shown.find("returning to " + name.substr(0, 20));
  ASSERT_NE(at, std::string::npos) << shown;
  // "returning to " has 13 characters; with 31 of the name that makes 44, one more than the room
  // of 43, so this much must not appear.
  EXPECT_EQ(shown.find(name.substr(0, 31), at), std::string::npos);
}

TEST(PageScreens, UnwritableLogStillRunsThePage) {
  page_setup s;
  // An absolute path is used as it stands, not placed under the BBS directory, and its parent does
  // not exist.
  s.log_path = "/nonexistent-dir/tolvane/ACTIVITY.LOG";
  const page_run run = run_script(s, local_keys("2") + local_keys("z" + ENTER) + after(100, local_keys("q")));
  EXPECT_EQ(run.status, 0);
  // read_lines gives an empty list for a file that was never made.
  EXPECT_TRUE(run.log.empty());
}

TEST(PageScreens, EmptyLogLineWritesNothing) {
  page_setup s;
  s.log_path = "";
  const page_run run = run_script(s, local_keys("q"));
  EXPECT_EQ(run.status, 0);
}

TEST(PageScreens, TwoPagesAppendTwoBlocks) {
  // Every run has a BBS directory of its own, so a log that two runs share must lie elsewhere and
  // outlive both.
  const testing_pc::scratch_dir logs;
  page_setup s;
  s.log_path = logs / "two-pages.log";
  run_script(s, local_keys("q"));
  const page_run run = run_script(s, local_keys("q"));
  // A page left at the menu logs eight lines, six of header and two of its own, so the second
  // block starts at index 8.
  ASSERT_EQ(run.log.size(), 16u);
  EXPECT_EQ(run.log[0], EQUALS);
  EXPECT_EQ(run.log[8], EQUALS);
}

// ---- the caller hangs up ----

// A remote caller on a page of 100 cycles, answered or not; the hang-up is a key event.
page_setup long_remote_page(bool sysop_terminal = false) {
  page_setup s = with({{6, "100"}});
  s.remote = true;
  s.sysop_terminal = sysop_terminal;
  return s;
}

// What every page of these tests logs after the header, as their scripts begin with choice 1 and
// the summary "x".
const std::vector<std::string> RANG = {"Reason for Page: EMERGENCY PAGE", "  X", "Page Bell Status: BELL = 1"};

// Gives the size of the list when there is no hang-up, which is no valid index; the scripts that
// use it contain one.
size_t index_of_hang_up(const std::vector<key_event>& keys) {
  for (size_t i = 0; i < keys.size(); ++i)
    if (keys[i].hang_up) return i;
  return keys.size();
}

// The fields of a history line (tab-separated).
std::vector<std::string> fields_of(const std::string& line) {
  // Starts with one empty field, so the result has one entry more than the line has tabs and empty
  // fields are kept: "a\t\tb" gives three.
  std::vector<std::string> out(1);
  for (char c : line) {
    if (c == '\t') {
      out.emplace_back();
    } else {
      out.back() += c;
    }
  }
  return out;
}

TEST(HangUps, WhileThePageRingsTheAlarmEndsWithoutTheCommentScreen) {
  // The hang-up comes 2 s after the summary, well inside the ringing.
  const auto keys = local_keys("1") + local_keys("x" + ENTER) + after(2000, hang_up());
  page_setup s = long_remote_page();
  s.history = true;
  const page_run run = run_script(s, keys);
  EXPECT_EQ(run.status, 1);
  expect_log(run.log, header() + RANG + std::vector<std::string>{"Caller hung up while the page rang", "Page Ended: "});
  ASSERT_EQ(run.key_ms.size(), keys.size());
  // The alarm has to notice the lost line by itself, since the script has no more keys.
  EXPECT_LT(run.end_ms - run.key_ms.back(), 5000.0);
  // Nobody is left to read the comment screen, so it must not appear on any screen.
  for (const auto& screen : run.screens) EXPECT_FALSE(screen_has(screen, "the sysop is currently unavailable"));
  // What happened, in one line: in the history and in syslog alike. It rang the
  // 2 s to the hang-up and the carrier watch's 4.5 s or so after it.
  ASSERT_EQ(run.history.size(), 1u);
  EXPECT_EQ(run.syslog, run.history);
  const auto f = fields_of(run.history[0]);
  ASSERT_EQ(f.size(), 8u) << run.history[0];
  // The first field is the time of the page and is left out. The 6 is the ring in whole seconds: 2
  // s and about 4.5 s make 6.5, cut to 6.
  EXPECT_EQ(std::vector<std::string>(f.begin() + 1, f.end()),
            (std::vector<std::string>{"1", "JOHN Q PUBLIC", "EMERGENCY PAGE", "X", "hung_up_ringing", "6", "0"}));
}

TEST(History, OneLineAPageInAFileOfMode0640) {
  page_setup s;
  s.history = true;
  // The sysop answers after 100 ms and ends the chat 12.5 s later.
  const page_run run = run_script(s, local_keys("1") + local_keys("fire" + ENTER) + after(100, local_keys("a")) +
                                         after(12500, local_keys(ESC)));
  ASSERT_EQ(run.history.size(), 1u);
  const auto f = fields_of(run.history[0]);
  ASSERT_EQ(f.size(), 8u) << run.history[0];
  EXPECT_EQ(f[5], "answered");
  EXPECT_EQ(f[6], "0");   // answered within the first second
  // 12.5 s and 3 s make 15.5, and the fraction is dropped.
  EXPECT_EQ(f[7], "15");  // 12.5 s of talk and the farewell's 3 s pause
  // Local time in ISO 8601 with its offset.
  ASSERT_EQ(f[0].size(), 25u) << f[0];
  // In "2026-12-22T23:05:09+00:00" the date takes 10 characters and the sign of the offset is at
  // index 19.
  EXPECT_EQ(f[0][10], 'T');
  EXPECT_TRUE(f[0][19] == '+' || f[0][19] == '-') << f[0];
  struct stat st;
  ASSERT_EQ(stat((run.dir + "/history.tsv").c_str(), &st), 0);
  // The mask removes the file type bits from st_mode and leaves the permissions.
  EXPECT_EQ(st.st_mode & 0777, 0640u);

  const page_run quit = run_script(s, local_keys("q"));  // a page that never rang has its line too
  // The second run has a new directory and so a new file: one line again, not two.
  ASSERT_EQ(quit.history.size(), 1u);
  EXPECT_EQ(fields_of(quit.history[0])[5], "quit");
}

TEST(History, AFileThatCannotBeWrittenCostsOneDiagnosticAndNothingElse) {
  page_setup s;
  s.history = true;
  // The directory does not exist, so the file can neither be opened nor made.
  s.history_name = "no-such-directory/history.tsv";
  const page_run run = run_script(s, local_keys("2") + local_keys("z" + ENTER) + after(100, local_keys("q")));
  EXPECT_EQ(run.status, 0);
  // rfind with position 0 tests for a beginning: the log block is still complete to its last line.
  EXPECT_EQ(run.log.back().rfind("Page Ended: ", 0), 0u);
  // Exactly one line, so the failure is not reported again for each attempt or step.
  ASSERT_EQ(run.diagnostics.size(), 1u) << testing::PrintToString(run.diagnostics);
  EXPECT_NE(run.diagnostics[0].find("page history"), std::string::npos) << run.diagnostics[0];
  EXPECT_NE(run.diagnostics[0].find("No such file or directory"), std::string::npos) << run.diagnostics[0];
  ASSERT_EQ(run.syslog.size(), 1u);  // syslog still has the line
  // The "q" pressed during the alarm sends the caller back to the board, which is the outcome
  // recorded.
  EXPECT_EQ(fields_of(run.syslog[0])[5], "sent_back");
}

// A history reached through a link anyone could have planted (its directory is
// writable by all) is not written: the file behind it stays as it was.
TEST(History, ALinkOthersCouldHavePlantedIsNotFollowed) {
  const testing_pc::scratch_dir elsewhere("tolvane-history");
  elsewhere.put("target", "not the history\n");
  // Putting a file there creates the directory "open", which is given its mode below.
  elsewhere.put("open/placeholder", "");
  // Mode 0777 lets every user write in the directory, which is the condition the refusal depends
  // on.
  ASSERT_EQ(chmod((elsewhere / "open").c_str(), 0777), 0);
  // The link's target is relative to the directory of the link, so "../target" is the file put
  // beside "open".
  ASSERT_EQ(symlink("../target", (elsewhere / "open/history.tsv").c_str()), 0);
  page_setup s;
  s.history = true;
  // The child sets the history path under its BBS directory, so this climbs out of it and into the
  // other scratch directory. It works only while both have the same parent.
  s.history_name = "../" + std::filesystem::path(elsewhere.path()).filename().string() + "/open/history.tsv";
  const page_run run = run_script(s, local_keys("q"));
  EXPECT_EQ(run.status, 0);
  ASSERT_EQ(run.diagnostics.size(), 1u) << testing::PrintToString(run.diagnostics);
  EXPECT_NE(run.diagnostics[0].find("page history"), std::string::npos) << run.diagnostics[0];
  // Compared through the constant, so the test does not depend on the wording of the message.
  EXPECT_NE(run.diagnostics[0].find(pc::host::WRITE_OPEN_LINK_REFUSED), std::string::npos) << run.diagnostics[0];
  // The content behind the link is the proof that nothing was added or cut.
  EXPECT_EQ(testing_pc::file_bytes(elsewhere / "target"), "not the history\n");
  ASSERT_EQ(run.syslog.size(), 1u);  // syslog still has the line
  EXPECT_EQ(fields_of(run.syslog[0])[5], "quit");
}

// A chat whose caller hangs up ends by itself at once when no sysop can press a
// key; with a sysop at a terminal, a minute after the hang-up whatever the sysop
// types, or within 5 s of a key that ends a chat. Either way the log says so, in
// place of the key's own line, and the BBS gets status 1.
struct chat_hang_up_case {
  const char* name;
  bool sysop_terminal;
  std::vector<key_event> after_hang_up;  // the sysop's keys
  // The lower limit is included, the upper one is not.
  double min_ms, max_ms;                 // from the hang-up (or the last key) to the end
};

void PrintTo(const chat_hang_up_case& c, std::ostream* os) { *os << c.name; }

class ChatHangUps : public testing::TestWithParam<chat_hang_up_case> {};

TEST_P(ChatHangUps, EndTheChatWithStatus1) {
  const chat_hang_up_case& c = GetParam();
  // The sysop answers after 100 ms and the caller hangs up a second into the chat; the row's own
  // keys follow.
  const auto keys = local_keys("1") + local_keys("x" + ENTER) + after(100, local_keys("a")) +
                    after(1000, hang_up()) + c.after_hang_up;
  const page_run run = run_script(long_remote_page(c.sysop_terminal), keys);
  EXPECT_EQ(run.status, 1);
  // The same line for every row, so Ctrl-X and Ctrl-Z must not log their usual text once the
  // caller is gone.
  expect_log(run.log, header() + RANG + std::vector<std::string>{"Caller hung up during chat", "Page Ended: "});
  ASSERT_EQ(run.key_ms.size(), keys.size());
  // Without later keys the time counts from the hang-up, otherwise from the last key, which is the
  // one that should end the chat.
  const double from = c.after_hang_up.empty() ? run.key_ms[index_of_hang_up(keys)] : run.key_ms.back();
  EXPECT_GE(run.end_ms - from, c.min_ms);
  EXPECT_LT(run.end_ms - from, c.max_ms);
}

// The rows at a terminal press their key 8 s after the hang-up, when the line already counts as
// gone. "hello?" begins 30 s after it, so a minute from the hang-up is about 30 s from these keys:
// the limits come to 29500 and 35000 ms, with 500 ms of slack for the typing.
const chat_hang_up_case CHAT_HANG_UPS[] = {
    // The carrier watch needs about 4.9 s to call the line gone.
    {"NobodyToPressAKeyEndsItAtOnce", false, {}, 0, 5000},
    {"SysopTypingKeepsItNoLongerThanAMinute", true, after(30000, local_keys("hello?")), 60000 - 30000 - 500,
     65000 - 30000},
    {"SysopEsc", true, after(8000, local_keys(ESC)), 0, 5000},
    {"SysopCtrlX", true, after(8000, local_keys("\x18")), 0, 5000},
    {"SysopCtrlZ", true, after(8000, local_keys("\x1a")), 0, 5000},
    {"SysopF8", true, after(8000, std::vector<key_event>{{pc::KEY_F8, false, 0}}), 0, 5000},
};

INSTANTIATE_TEST_SUITE_P(Script, ChatHangUps, testing::ValuesIn(CHAT_HANG_UPS),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(PageScreens, StopRequestAtTheMenuEndsWithStatus1) {
  // F8: the sysop sends the caller back, a stop request while the menu waits.
  const page_run run = run_script({}, {{pc::KEY_F8, false, 0}});
  // Status 1 tells the BBS that the page was cut short; a caller who quits at the menu gives 0.
  EXPECT_EQ(run.status, 1);
  // No reason was chosen and the caller did not quit, so nothing stands between the header and the
  // end.
  expect_log(run.log, header() + std::vector<std::string>{"Page Ended: "});
}

}  // namespace
