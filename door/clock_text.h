// The DOS clock as the door's texts, the form the Door record's time fields hold:
// start-up records the run's start with them, the console's status row its clock.
#pragma once

void door_time_text(char* buffer);  // HH:MM:SS, at least 9 bytes
void door_date_text(char* buffer);  // MM/DD/YY, at least 9 bytes
