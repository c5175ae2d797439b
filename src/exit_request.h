// The user's request that the guest exit (Escape, the Exit button); raised once, never cleared.
#pragma once
#include "types.h"

void exit_request_set();
u8 exit_request_get();
