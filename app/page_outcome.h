// How a page ended, in one word, and what the BBS is told of it: the outcome the
// page history, syslog and the notifier's ended event name, and the one table of
// exit statuses by outcome. Also when the page rang and when its chat ran, for the
// history's durations and for anyone who shows a ringing page. Called by the
// page's flow (which says what it is ending as) and by end_page (which settles it
// against the door's stop request).
#pragma once
#include <cstdint>

enum class page_outcome : uint8_t {
  quit,             // the caller quit at the menu
  answered,         // a chat the sysop ended (ESC, Ctrl-X)
  comment,          // the caller was asked for a comment
  sent_back,        // the sysop's Q at the alarm
  bit_bucket,       // the sysop's Ctrl-Z in a chat
  shell,            // the SHELL action ended the page
  hung_up_ringing,  // the caller hung up while the page rang
  hung_up_chat,     // the caller hung up during the chat
  idle_timeout,     // the keyboard timeout, on any screen
  time_expired,     // the caller's time ran out
  stopped,          // the stop request ended the page: a stop from the system,
                    // or F8 or the carrier lost at the menu
};

// The name the history and the notifier use ("hung_up_ringing").
const char* page_outcome_name(page_outcome o);

// The exit status of an outcome (999 for shell: the system sees 231).
int page_outcome_status(page_outcome o);

// What the door's stop request had done when the page ended.
struct page_stop_facts {
  bool system_stop;     // a stop from the system (SIGTERM and its kind)
  bool exit_requested;  // the stop request was raised
  bool idle_timed_out;
  bool time_expired;    // the stop's reason is the end of the caller's time
};

// The outcome of a page whose flow ended as own, after what the stop request
// did: a stop from the system ends every page as stopped; a comment screen or
// menu cut short by the keyboard timeout or the end of the caller's time ends as
// idle_timeout or time_expired.
page_outcome page_outcome_settled(page_outcome own, const page_stop_facts& stop);

// The page's times, in machine milliseconds; 0 while not yet reached.
struct page_times {
  uint64_t ring_start_ms;
  uint64_t ring_end_ms;
  uint64_t chat_start_ms;
  uint64_t chat_end_ms;
};
extern page_times page_clock;

void page_ring_started();
void page_ring_ended();
void page_chat_started();
void page_chat_ended();

// Machine time at which the alarm began, 0 before it did.
uint64_t page_ring_start_ms();
// Whole seconds the page rang and its chat ran (until now when still running).
unsigned page_ring_seconds();
unsigned page_chat_seconds();
