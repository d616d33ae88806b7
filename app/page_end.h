// The end of a page: the activity log (its header, its lines, its last line),
// the comment screen, and end_page, the one way out of the program once the
// door is open.
#pragma once
#include <cstddef>

#include "app/page_outcome.h"

// Opens the activity log (configuration line 5) for appending and writes the
// block's header. Without a log every later log line is skipped.
void write_log_header();

// Appends one formatted line to the activity log; nothing when there is no log.
void page_log(const char* format, ...) __attribute__((format(printf, 1, 2)));

// The caller's summary line of the page, indented, with control bytes as blanks.
void page_log_summary(const char* summary);

// Asks the caller to leave a comment (comment.ans for ANSI callers, else the
// built-in text) and waits for Enter.
void comment_screen();

// Last log line, log closed, the SHELL program, door closed, exit with the
// status of the page's outcome: own (what the page's flow ended as), settled
// against the stop request (page_outcome_settled). After a stop from the system:
// no SHELL program, and status 1.
[[noreturn]] void end_page(page_outcome own);

// own as the stop request leaves it now.
page_outcome settled_outcome(page_outcome own);

// The door's stop handler: ends the page at once through end_page (stopped),
// unless the end is already under way, which then finishes by itself.
void stop_page();

// The three date and time texts of the log, for the current DOS date and time:
// "HH:MM:SS   MM/DD/YYYY".
void log_time_text(char* out, size_t size);

// Splits a command line at its first blank: the program before it, the
// arguments after it (null when the line has no blank). Returns false for an
// empty line. The program is cut to fit program_size.
bool split_command_line(const char* line, char* program, size_t program_size, const char** arguments);
