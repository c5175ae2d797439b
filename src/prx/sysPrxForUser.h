// The guest's basic user library: light-weight mutexes, PPU threads, TLS, the
// system time, process exit, a heap and the SPU image and printf hooks.
#pragma once

void prx_sysPrxForUser_register();
