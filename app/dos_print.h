// Formatted text to DOS standard output (handle 1) before and while the door owns
// the screen: the usage text, the configuration messages, start-up failures.
#pragma once

// The format is always a literal; outside texts go in as %s values.
void dos_print(const char* format, ...) __attribute__((format(printf, 1, 2)));
