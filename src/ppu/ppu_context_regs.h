// The register part of a PPU thread's context. The interpreter's PpuContext
// starts with it, and the recompiled library addresses it by offset through its
// own copy of this header, so it is packed and its layout is fixed. Plain C++
// with no emulator dependencies: the library is built from it outside the
// emulator's build. Reach the fields by name only: a pointer to a packed field
// may be unaligned.
#pragma once
#include <cstddef>
#include "types.h"

struct __attribute__((packed)) PpuContextRegs
{
    uint64_t id;
    struct PpuContext* self;
    uint64_t steps;
    uint64_t cia;
    uint64_t nia;
    uint32_t cr;
    uint64_t lr;
    uint64_t ctr;
    uint64_t gpr[32];
    uint64_t xer;
    double fpr[32];
    uint32_t fpscr;
    u128 vr[32]; // big-endian guest byte i is host byte 15 - i
};

static_assert(offsetof(PpuContextRegs, id) == 0, "register layout");
static_assert(offsetof(PpuContextRegs, self) == 8, "register layout");
static_assert(offsetof(PpuContextRegs, steps) == 16, "register layout");
static_assert(offsetof(PpuContextRegs, cia) == 24, "register layout");
static_assert(offsetof(PpuContextRegs, nia) == 32, "register layout");
static_assert(offsetof(PpuContextRegs, cr) == 40, "register layout");
static_assert(offsetof(PpuContextRegs, lr) == 44, "register layout");
static_assert(offsetof(PpuContextRegs, ctr) == 52, "register layout");
static_assert(offsetof(PpuContextRegs, gpr) == 60, "register layout");
static_assert(offsetof(PpuContextRegs, xer) == 316, "register layout");
static_assert(offsetof(PpuContextRegs, fpr) == 324, "register layout");
static_assert(offsetof(PpuContextRegs, fpscr) == 580, "register layout");
static_assert(offsetof(PpuContextRegs, vr) == 584, "register layout");
static_assert(sizeof(PpuContextRegs) == 1096, "register layout");

// The stop byte of the full context: compiled code that runs loops or calls
// reads it to hand back when the thread is asked to stop.
enum { PPU_CONTEXT_STOP_OFFSET = 1104 };
