// Every seam beside the header of the part that defines it. A seam lives in its
// caller's folder and the part below may not include it, so this is where a
// declaration that drifted from its definition's header stops the build (start-up,
// on top, may include every part). Nothing to run.
#include "door/console/console.h"
#include "door/console/from_serial.h"
#include "door/serial/serial.h"
#include "door/startup/from_console.h"
#include "door/startup/from_serial.h"
