// The port override of configuration line 16: "PORT:AAAA:X" places the caller's
// UART at base AAAA (hex) and IRQ X; PORT:F:n runs the port through a FOSSIL driver.
#pragma once

// Looks for an override in the first 15 characters of second_path and applies it.
// Returns a start_error code: 0 (none, or applied), 7 (syntax) or 8 (no FOSSIL).
int port_override(const char* second_path);
