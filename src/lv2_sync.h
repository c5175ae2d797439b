// The guest's kernel mutexes, condition variables and counting semaphores:
// fixed tables of host objects whose slot index is the guest's id. Results
// are LV2 error codes (0 on success).
#pragma once
#include "lv2_error.h"
#include "types.h"

struct PpuContext;

enum
{
    LV2_MUTEX_MAX = 1024,
    LV2_COND_MAX = 1024,
    LV2_SEMAPHORE_MAX = 1024,
};

enum : u32
{
    LV2_PROTOCOL_FIFO = 1,
    LV2_PROTOCOL_PRIORITY = 2,
    LV2_MUTEX_RECURSIVE = 0x10,
    LV2_MUTEX_NOT_RECURSIVE = 0x20,
};

// A guest time-out in microseconds as a host wait limit in milliseconds:
// 0 stays 0 (no limit), anything else waits at least one millisecond.
u32 lv2_timeout_ms(u64 microseconds);

// Frees every slot; called before any guest thread runs.
void lv2_sync_init();

// The owner is the calling guest thread's id: a mutex remembers who holds it.
u32 lv2_mutex_create(u32* id, u32 protocol, u32 recursion);
u32 lv2_mutex_destroy(u32 id);
u32 lv2_mutex_lock(u32 id, u64 owner, u64 timeout_us);
u32 lv2_mutex_unlock(u32 id, u64 owner);

u32 lv2_cond_create(u32* id, u32 mutex_id);

u32 lv2_semaphore_create(u32* id, u32 protocol, i32 initial, i32 maximum);
u32 lv2_semaphore_wait(u32 id, u64 timeout_us);
u32 lv2_semaphore_post(u32 id, i32 count);

// The system calls that serve them.
void sys_mutex_create(PpuContext* ctx);
void sys_mutex_destroy(PpuContext* ctx);
void sys_mutex_lock(PpuContext* ctx);
void sys_mutex_unlock(PpuContext* ctx);
void sys_cond_create(PpuContext* ctx);
void sys_semaphore_create(PpuContext* ctx);
void sys_semaphore_wait(PpuContext* ctx);
void sys_semaphore_post(PpuContext* ctx);
