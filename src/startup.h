// The start-up and shutdown steps between the configuration and the window, in
// their fixed order; main runs them around the frame loop, and the tests that run
// guest programs without a window run the same steps.
#pragma once
#include "types.h"

class Elf64;
class Prx;
struct PpuContext;

// Guest memory, the PPU decoder tables, the interpreter's memory base, the SPU
// decoder table, video-out.
void startup_init();
// Opens, checks and loads the configured executable, sets up the heap, the system
// modules, system calls, TTY and thread table, links the imports through prx and
// creates (without starting) the main PPU thread.
PpuContext* startup_load(Elf64* elf, Prx* prx);
// The RSX's command thread stopped, every PPU thread stopped and joined, then
// the SPUs, the caches, the RSX, guest memory, the TTY and the module registry.
void startup_shutdown();
