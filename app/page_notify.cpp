// The page's notifications: which event follows which answer, and the variables
// the notifier is given (the door's CP437 texts; pc/notifier converts them). The
// notifier never sees a command line, so the caller's texts stay data.
#include "app/page_notify.h"

#include <cstdio>
#include <cstring>

#include "app/config.h"
#include "app/page.h"
#include "app/page_outcome.h"
#include "door/startup/door.h"
#include "pc/console.h"
#include "pc/notifier.h"

namespace {

struct page_notify_state {
  bool paged;  // the page event went out: the rest of the page's events follow
  bool ended;
};
page_notify_state pn;

}  // namespace

void page_node_digits(char* out, size_t size) {
  const char* s = door.node_text;
  while (*s == ' ') ++s;
  size_t n = std::strlen(s);
  while (n > 0 && s[n - 1] == ' ') --n;
  if (n >= size) n = size - 1;
  std::memcpy(out, s, n);
  out[n] = '\0';
}

namespace {

// The ended event's own variables; null (removed) in the others, so a value
// the door inherited never passes for one of this page.
struct ended_texts {
  char rang[16];
  char chat[16];
};

}  // namespace

const char* page_event_name(page_event e) {
  switch (e) {
    case page_event::page: return "page";
    case page_event::answered: return "answered";
    case page_event::sent_back: return "sent_back";
    case page_event::comment: return "comment";
    case page_event::ended: return "ended";
  }
  return "";
}

page_event page_event_after_alarm(alarm_route r) {
  switch (r) {
    case alarm_route::line_chat:
    case alarm_route::split_chat: return page_event::answered;
    case alarm_route::board: return page_event::sent_back;
    case alarm_route::hung_up: return page_event::ended;
    case alarm_route::comment: break;
  }
  return page_event::comment;
}

void page_notify(page_event e) {
  if (e == page_event::page) pn.paged = true;
  if (!pn.paged) return;  // a page that never rang has nothing to tell
  if (e == page_event::ended) {
    if (pn.ended) return;
    pn.ended = true;
  }
  if (!pc::notifier_configured()) return;
  char node[sizeof door.node_text];
  page_node_digits(node, sizeof node);
  const bool ended = e == page_event::ended;
  ended_texts t{};
  std::snprintf(t.rang, sizeof t.rang, "%u", page_ring_seconds());
  std::snprintf(t.chat, sizeof t.chat, "%u", page_chat_seconds());
  const pc::notifier_var vars[] = {
      {"TOLVANE_EVENT", page_event_name(e)},
      {"TOLVANE_NODE", node},
      {"TOLVANE_BBS", page_state.line[CONFIG_BBS_NAME]},
      {"TOLVANE_CALLER", door.caller_name},
      {"TOLVANE_REASON", page_state.reason_text},
      {"TOLVANE_SUMMARY", page_state.summary},
      {"TOLVANE_CONSOLE_SOCKET", pc::console_socket_path(), pc::notifier_text::host},
      {"TOLVANE_OUTCOME", ended ? page_outcome_name(page_state.outcome) : nullptr},
      {"TOLVANE_RANG_SECONDS", ended ? t.rang : nullptr},
      {"TOLVANE_CHAT_SECONDS", ended ? t.chat : nullptr},
  };
  pc::notifier_start(vars);
}
