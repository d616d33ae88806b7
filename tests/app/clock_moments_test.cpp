// The date and time texts at the moments where clocks go wrong: hour 0, the turn
// of a year during a run, a leap day, the last seconds of a 32-bit time_t, and
// the nights the clocks change for summer time. Each row boots the machine's DOS
// clock at its moment, reads the configuration (a time window), writes a log
// block over a run of some seconds, and checks every text against the row.
#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "app/config.h"
#include "app/page_end.h"
#include "door/door.h"
#include "door/startup/door_time.h"
#include "pc/clock.h"
#include "pc/machine.h"
#include "page_harness.h"
#include "support/machine_fixture.h"
#include "support/scratch_dir.h"

namespace {

struct moment_case {
  pc::wall_time start;
  const char* date;       // door_date_text at the start
  const char* time;       // door_time_text at the start
  const char* window;     // configuration line 10, the no-bell hours
  bool window_open;       // at the start
  unsigned run_seconds;   // from the log's header to its last line
  const char* page_time;  // the log's "Time of page"
  const char* ended;      // the log's "Page Ended"
  const char* date_after; // door_date_text at the end
  int minutes_left;       // of 60 at the start, at the end
};

const moment_case MOMENTS[] = {
    // Hour 0: the windows' hours start at 1, and one across midnight is open.
    {{2027, 1, 1, 0, 30, 0}, "01/01/27", "00:30:00", "22:00-06:30", true, 20,
     "00:30:00   01/01/2027", "00:30:20   01/01/2027", "01/01/27", 60},
    {{2027, 1, 1, 0, 30, 0}, "01/01/27", "00:30:00", "01:00-06:30", false, 20,
     "00:30:00   01/01/2027", "00:30:20   01/01/2027", "01/01/27", 60},
    // The date and the year change during the run; the minute past midnight counts.
    {{2026, 12, 31, 23, 59, 50}, "12/31/26", "23:59:50", "22:00-06:30", true, 20,
     "23:59:50   12/31/2026", "00:00:10   01/01/2027", "01/01/27", 59},
    {{2028, 2, 29, 12, 0, 0}, "02/29/28", "12:00:00", "09:00-17:00", true, 20,
     "12:00:00   02/29/2028", "12:00:20   02/29/2028", "02/29/28", 60},
    {{2028, 2, 28, 23, 59, 50}, "02/28/28", "23:59:50", "22:00-06:30", true, 20,
     "23:59:50   02/28/2028", "00:00:10   02/29/2028", "02/29/28", 59},
    // A run across 03:14:08, where a 32-bit time_t ends.
    {{2038, 1, 19, 3, 14, 0}, "01/19/38", "03:14:00", "22:00-06:30", true, 20,
     "03:14:00   01/19/2038", "03:14:20   01/19/2038", "01/19/38", 60},
    {{1999, 12, 31, 23, 59, 50}, "12/31/99", "23:59:50", "09:00-17:00", false, 20,
     "23:59:50   12/31/1999", "00:00:10   01/01/2000", "01/01/00", 59},
    // Summer time starts (Berlin, 02:00 -> 03:00) and ends (03:00 -> 02:00): the
    // DOS clock runs on through both, so a run of seconds costs no hour of the
    // caller's time and never a whole day.
    {{2027, 3, 28, 1, 59, 50}, "03/28/27", "01:59:50", "02:00-06:30", false, 20,
     "01:59:50   03/28/2027", "02:00:10   03/28/2027", "03/28/27", 59},
    {{2027, 10, 31, 2, 59, 50}, "10/31/27", "02:59:50", "02:00-02:59", true, 20,
     "02:59:50   10/31/2027", "03:00:10   10/31/2027", "10/31/27", 59},
};

std::string config_text(const std::string& log, const char* window) {
  std::string text;
  for (int n = 1; n <= CONFIG_LINES; ++n) {
    const std::string line = n == CONFIG_LOG_FILE ? log : n == CONFIG_NO_BELL_HOURS ? window : "";
    text += line + "\r\n";
  }
  return text;
}

std::string line_starting(const std::vector<std::string>& lines, const std::string& head) {
  for (const auto& l : lines)
    if (l.rfind(head, 0) == 0) return l.substr(head.size());
  return "<no " + head + " line>";
}

TEST(ClockMoments, TextsWindowsAndMinutesAtEachMoment) {
  for (const auto& c : MOMENTS) {
    SCOPED_TRACE(std::string(c.date) + " " + c.time + " " + c.window);
    testing_pc::scratch_dir dir;
    const std::string log = dir / "ACTIVITY.LOG";
    dir.put("T.CFG", config_text(log, c.window));
    pc::machine_boot(testing_pc::test_machine(c.start));
    door_record_reset();
    door.text_drop_file = 1;
    door.minutes_left = 60;
    record_start();
    char text[9];
    door_date_text(text);
    EXPECT_STREQ(text, c.date);
    door_time_text(text);
    EXPECT_STREQ(text, c.time);
    read_config((dir / "T.CFG").c_str());
    EXPECT_EQ(page_state.no_bell, c.window_open ? ACTION_BY_HOURS : ACTION_NONE);

    std::fflush(nullptr);
    const pid_t pid = fork();
    if (pid == 0) {  // end_page leaves the program
      write_log_header();
      pc::clock_advance_ms(c.run_seconds * 1000ull);
      end_page(page_outcome::quit);
    }
    int status = -1;
    waitpid(pid, &status, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    const auto lines = page_test::read_lines(log);
    EXPECT_EQ(line_starting(lines, "Time of page: "), c.page_time);
    EXPECT_EQ(line_starting(lines, "Page Ended: "), c.ended);

    pc::clock_advance_ms(c.run_seconds * 1000ull);
    door_date_text(text);
    EXPECT_STREQ(text, c.date_after);
    EXPECT_EQ(door_time_left(), c.minutes_left);
    pc::machine_shutdown();
  }
}

}  // namespace
