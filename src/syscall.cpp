#include "syscall.h"
#include "lv2_sync.h"

SyscallEntry g_syscall_table[SYSCALL_MAX];

void sys_unknown(PpuContext*)
{
}

void syscall_init()
{
    lv2_sync_init();
    for (SyscallEntry& e : g_syscall_table)
        e = {sys_unknown, "Unknown"};
}
