// The course of one page once the door is open: log header, menu, the action
// flags' decisions, the alarm and the sysop's answer, and the end. Called by
// main; every way out goes through end_page, never a plain return.
#include "app/page.h"

#include "app/alarm.h"
#include "app/chat.h"
#include "app/menu.h"
#include "app/page_end.h"
#include "app/page_notify.h"
#include "app/page_outcome.h"
#include "app/config.h"
#include "app/door_printf.h"

page_route route_after_menu(const page_state_record& p) {
  if (p.run_shell != ACTION_NONE) return page_route::shell_end;
  if (p.leave_comment == ACTION_BY_HOURS) return page_route::comment_by_hours;
  if (p.leave_comment != ACTION_NONE) return page_route::comment_by_reason;
  return page_route::alarm;
}

alarm_route route_after_alarm(int result, bool plain_caller, bool split_chat) {
  switch (result) {
    case ALARM_CHAT: return (plain_caller || !split_chat) ? alarm_route::line_chat : alarm_route::split_chat;
    case ALARM_BOARD: return alarm_route::board;
    case ALARM_HUNG_UP: return alarm_route::hung_up;
    default: return alarm_route::comment;
  }
}

void run_page() {
  write_log_header();
  if (page_menu() == MENU_QUIT) end_page(page_outcome::quit);

  switch (route_after_menu(page_state)) {
    case page_route::shell_end: end_page(page_outcome::shell);
    case page_route::comment_by_hours:
      page_log("Caller asked to leave a comment due to config file time settings\n");
      comment_screen();
      end_page(page_outcome::comment);
    case page_route::comment_by_reason:
      page_log("Caller asked to leave comment due to \"REASONS\" configuration\n");
      comment_screen();
      end_page(page_outcome::comment);
    case page_route::alarm: break;
  }

  if (page_state.no_bell != ACTION_NONE) {
    page_log("Page Bell Status: NOBELL\n");
  } else {
    page_log("Page Bell Status: BELL = %d\n", page_state.bell_pattern);
  }
  const alarm_result result = page_alarm();
  pc::bell_quiet();  // a return in the middle of a tone must not leave it sounding

  const alarm_route answer = route_after_alarm(result, page_state.plain_caller, page_state.split_chat);
  // A hang-up has no answer to tell: the ended event says what happened.
  if (answer != alarm_route::hung_up) page_notify(page_event_after_alarm(answer));
  switch (answer) {
    case alarm_route::comment:
      page_log("Caller was asked to leave a comment\n");
      comment_screen();
      end_page(page_outcome::comment);
    case alarm_route::line_chat: end_page(line_chat(false));
    case alarm_route::split_chat: end_page(split_chat_screen(false));
    case alarm_route::board:
      page_log("Caller was forced back to the board by The Sysop\n");
      end_page(page_outcome::sent_back);
    case alarm_route::hung_up:
      page_log("Caller hung up while the page rang\n");
      end_page(page_outcome::hung_up_ringing);
  }
  end_page(page_outcome::stopped);  // not reached: every route ends above
}
