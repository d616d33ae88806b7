// One page, from the log header to the exit status: menu, then the comment
// screen, the SHELL end, or the alarm and what the sysop answered.
#pragma once

struct page_state_record;

// Called by main once the door is open and plain_caller is set. Never returns.
[[noreturn]] void run_page();

// What follows a chosen reason.
enum class page_route { shell_end, comment_by_hours, comment_by_reason, alarm };
page_route route_after_menu(const page_state_record& p);

// What follows the alarm's result (page_alarm's ALARM_*).
enum class alarm_route { comment, line_chat, split_chat, board, hung_up };
alarm_route route_after_alarm(int result, bool plain_caller, bool split_chat);
