// The page menu: the title box, the reasons (two built in, up to seven from
// REASONS.DAT), the caller's choice and the one-line summary.
#pragma once

struct page_reason;

// MENU_QUIT when the caller quit without paging, MENU_PAGED when a reason was
// chosen and the summary typed (bell_pattern and the action flags are then set).
// Ends the page with status 1 when the stop request is raised while it waits.
enum menu_result : int { MENU_PAGED = 0, MENU_QUIT = 1 };
menu_result page_menu();

// Fills reasons 3 to 9 and the reason count from REASONS.DAT.
void read_reasons();

// One REASONS.DAT line (its line end may still be there) into a reason: the text
// before the first comma (cut to 49 characters, control codes shown as blanks),
// the action keyword after it; without a comma an empty text and the whole line
// as the action.
void parse_reason_line(const char* line, page_reason& r);

// Reason r (1-based) applied to the page's action flags and bell_pattern.
void apply_reason(int r);
