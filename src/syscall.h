// The LV2 system-call table: 1024 handlers indexed by the call number in r11.
#pragma once
#include "ppu/ppu_thread.h"
#include "syscall_args.h"
#include "types.h"

typedef void (*SyscallHandler)(PpuContext* ctx);

struct SyscallEntry
{
    SyscallHandler handler;
    const char* name;
};

enum : u32 { SYSCALL_MAX = 1024 };

extern SyscallEntry g_syscall_table[SYSCALL_MAX];

// Fills the table; runs once at start-up before any PPU thread.
void syscall_init();
// The handler of every unregistered number: returns with r3 unchanged, and logs
// each number the first time a guest uses it.
void sys_unknown(PpuContext* ctx);
