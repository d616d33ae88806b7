// door_printf: formatted text to both screens through door_puts.
#pragma once

// The format is always a literal: texts from outside (drop files, configuration,
// REASONS.DAT, keys) are passed as %s values, never as the format. The result is
// cut to 511 characters.
void door_printf(const char* format, ...) __attribute__((format(printf, 1, 2)));
