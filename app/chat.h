// The sysop chat screens: the split screen (sysop above, caller below, the
// divider between) and the line screen, with greeting, farewell, word wrap and
// the sysop's control keys.
#pragma once
#include <cstddef>

#include "app/page_outcome.h"

// Each returns when the chat is over (ESC or Ctrl-X: answered; or, once the
// caller has hung up, by itself or any ending key: hung_up_chat); Ctrl-Z ends
// the page itself. Ctrl-S switches to the other screen within the same call;
// resumed leaves the greeting out.
page_outcome line_chat(bool resumed);
page_outcome split_chat_screen(bool resumed);

void chat_divider();
void caller_info_panel();

// The greeting or farewell text of a configuration line: false for a line that
// begins with "NONE" (nothing is written); else out holds the line with its
// first "*USER*" replaced by the first name (first letter upper case, the rest
// lower case).
bool chat_message_text(const char* line, const char* first_name, char* out, size_t size);

// Writes the greeting or farewell line in colour 11; false when it is "NONE".
bool chat_message(const char* line);
