// The guest's file library (cellFs) over the virtual file system. Five of its
// handlers also serve the LV2 file calls 801 to 804 and 818.
#pragma once

struct PpuContext;

enum { FS_DIRECTORY_ENTRY_SIZE = 52 + 258 };

void prx_sys_fs_register();

void cellFsOpen(PpuContext* ctx, bool from_syscall);
void cellFsRead(PpuContext* ctx, bool from_syscall);
void cellFsWrite(PpuContext* ctx, bool from_syscall);
void cellFsClose(PpuContext* ctx, bool from_syscall);
void cellFsLseek(PpuContext* ctx, bool from_syscall);

// The system calls 801 (sys_open), 802 (sys_read), 803 (sys_write), 804
// (sys_close) and 818 (sys_seek): the same handlers with the same registers.
void sys_open(PpuContext* ctx);
void sys_read(PpuContext* ctx);
void sys_write(PpuContext* ctx);
void sys_close(PpuContext* ctx);
void sys_seek(PpuContext* ctx);
