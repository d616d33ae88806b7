// The page state and the formatted print as the page's screens see them; both
// belong to the configuration part of the application.
#pragma once

#include "app/config.h"
#include "app/door_printf.h"
