// The page's notifications: the sysop's notifier program (TOLVANE_PAGE_NOTIFY) is
// told when the alarm begins, what the sysop answered, and when the page ends, so a
// page can reach a sysop who is away from the console. Called by the alarm, the
// page's flow and end_page; nothing here can change the course of the page.
#pragma once
#include <cstddef>

enum class alarm_route;

enum class page_event { page, answered, sent_back, comment, ended };

// The name the notifier sees in TOLVANE_EVENT.
const char* page_event_name(page_event e);

// The event of the sysop's answer (or of no answer).
page_event page_event_after_alarm(alarm_route r);

// The node as a number: the drop file's field without its padding blanks.
void page_node_digits(char* out, size_t size);

// Starts the notifier for e, when one is set. ended is sent only for a page whose
// alarm began, and once.
void page_notify(page_event e);
