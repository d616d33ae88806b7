// The values the console shares with its callers: the ids and texts of its
// messages, and the size of the file-display work area door_open registers.
#pragma once

enum console_message_id {
  MSG_SCREEN_ON,
  MSG_TIME_ADJUSTED,
  MSG_PRESS_ENTER,
  MSG_CHAT_ACTIVE,
  MSG_CHAT_ENDED,
  MSG_SHELL_EXIT,
  MSG_SHELL_RETURN,
  MSG_MORE_HINT,
  MSG_MORE_PROMPT,
  MSG_COUNT
};
extern const char* const console_messages[MSG_COUNT];

// The file-display work area door_open registers (door_set_file_buffer).
constexpr int FILE_AREA_BYTES = 4098;
