// Opening the door for the page, and closing it at exit whichever way the program
// ends.
#pragma once

// door_open with configuration lines 1 and 16. On a failing code prints the
// code's message on standard output and exits with status 1; on success marks the
// door open and registers close_door_once.
void start_door();

// The exit handler, and end_page's close: closes the door once.
void close_door_once();
