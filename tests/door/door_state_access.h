// The tests' one way into door/'s state records: the serial layer's and the
// console's records, which no header of door/ hands out beyond its own folder.
// A test reads a field here when no call of the layer tells it, and sets one up
// only where no call does; the layers check lets no other file outside the two
// folders include their state headers.
#pragma once

#include "door/console/console_state.h"
#include "door/serial/serial_state.h"
