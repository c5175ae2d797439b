// The six SPUs: their records, raw SPUs and their problem-state windows, SPU
// images, the run loop on an SPU's own host thread or the caller's, stop and halt
// with their interrupts, mailboxes and the channel back ends, context save and
// restore, shutdown.
#pragma once
#include <atomic>
#include "host/thread.h"
#include "spu/spu_exec.h"
#include "types.h"

class SPU_Channel;
class SPU_MFC;
class Elf32;
class SpursTask;

enum : u32
{
    SPU_COUNT = 6,
    SPU_CHANNEL_COUNT = 64,
    SPU_PORT_COUNT = 64,
    SPU_LS_SIZE_BYTES = 0x40000,
    SPU_WINDOW_SIZE = 0x100000,   // one raw SPU's window, and its host buffer
    SPU_WINDOW_BASE = 0xE0000000,
    SPU_PROBLEM_OFFSET = 0x40000, // problem-state registers start here in the window
    SPU_NO_THREAD = 0xFFFFFFFF,
    SPU_NO_QUEUE = 0xFFFFFFFF,
    SPU_STATUS_NONE = 0,
    SPU_STATUS_LOADED = 1,
    SPU_STATUS_RUNNING = 2,
    SPU_STATUS_STOPPED = 3,
    SPU_INT_MAILBOX = 1, // class-2 interrupt bits
    SPU_INT_STOP = 2,
    SPU_INT_HALT = 4,
    SPU_IMAGE_MAX = 64,
};

// The source of the SPU user events an SPU sends through channel 30.
const u64 SPU_USER_EVENT_SOURCE = 0xFFFFFFFF53505501ull;

// Channel numbers.
enum : u32
{
    SPU_CH_MFC_LSA = 16,
    SPU_CH_MFC_EAH = 17,
    SPU_CH_MFC_EAL = 18,
    SPU_CH_MFC_SIZE = 19,
    SPU_CH_MFC_TAG = 20,
    SPU_CH_MFC_CMD = 21,
    SPU_CH_MFC_TAG_MASK = 22,
    SPU_CH_MFC_TAG_UPDATE = 23,
    SPU_CH_MFC_TAG_STAT = 24,
    SPU_CH_OUT_MBOX = 28,
    SPU_CH_IN_MBOX = 29,
    SPU_CH_OUT_INTR_MBOX = 30,
};

struct SpuRecord
{
    u8 free;
    u8 loaded;
    u32 entry;
    u32 interrupt_thread;
    u64 interrupt_arg;
    u64 int_mask;               // class 2
    u8* ls;                     // SPU_WINDOW_SIZE bytes: local store, then the window's register bytes
    SpuContext context;
    Thread* thread;             // the host thread that runs it on its own, or null
    std::atomic<u8> stop;
    std::atomic<u32> status;
    std::atomic<u32> exit_code;
    SPU_Channel* channels[SPU_CHANNEL_COUNT];
    SPU_MFC* mfc;
    u32 event_ports[SPU_PORT_COUNT];
    u8 raw;
    u32 proxy_lsa;              // the raw-SPU proxy DMA latch
    u32 proxy_ea;
    u32 proxy_size;
    CriticalSection lock;       // orders starting, stopping, loading and freeing
    SpursTask* spurs_task;      // the task a SPURS kernel thread runs here, or null
    u32 task_flag;              // that task's wait kind, set by the pattern handlers
};

// The count and records are read by the interpreter's inline accessors.
extern i32 g_spu_count;
extern SpuRecord* g_spu_records;

void spu_initialize(u32 max_usable_spu, u32 raw_max);
void spu_printf_initialize(u32 cb0, u32 cb1, u32 cb2, u32 cb3);
u32 spu_alloc(u8 raw);

// The guest's image record holds a handle to the opened image in its first 8 bytes.
u32 spu_image_open(u8* handle, const char* guest_path);
u32 spu_image_close(u8* handle);
u32 spu_image_load(i32 n, const u8* handle);
// The image's entry point, for a handle that spu_image_open filled.
u32 spu_image_entry(const u8* handle);

void spu_thread_setup(i32 n, u32 entry, u64 a, u64 b, u64 c, u64 d);
u32 spu_set_interrupt_thread(u32* handle, i32 n, u32 thread, u64 arg);
void spu_run(i32 n);
void spu_run_sync(i32 n);
void spu_signal_stop(i32 n);
void spu_signal_halt(i32 n);
void spu_stop_with_code(i32 n, u32 code);
void spu_stop_thread(i32 n);
u32 spu_destroy(i32 n);
void spu_shutdown();

u32 spu_set_int_mask(i32 n, u32 cls, u64 mask);
u32 spu_get_int_stat(i32 n, u32 cls, u64* stat);
u32 spu_set_int_stat(i32 n, u32 cls, u64 bits);
u32 spu_read_out_intr_mbox(i32 n, u32* value);
u32 spu_write_in_mbox(i32 n, u32 value);
u32 spu_connect_event(i32 n, u32 queue, u32 port);
u32 spu_read_ls(i32 n, u32 address, u32 size, u8* out);

// The back ends of rdch, wrch and rchcnt.
void spu_read_channel(i32 n, u32 channel, SpuReg* rt);
void spu_write_channel(i32 n, u32 channel, const SpuReg* rt);
u32 spu_get_channel_count(i32 n, u32 channel);
// Waits until the MFC has carried out the command just written to channel 21.
void spu_wait_dma(i32 n);

void spu_save_context(i32 n, u8* area, u32 size, u64 pattern0, u64 pattern1);
void spu_restore_context(i32 n, const u8* area, u32 size, u64 pattern0, u64 pattern1);

// PPU accesses to the raw-SPU windows at 0xE0000000 and up.
u32 spu_mmio_read32(u32 address);
void spu_mmio_write32(u32 address, u32 value);
void spu_mmio_write64(u32 address, u64 value);

inline u8* spu_get_ls(i32 n) { return g_spu_records[n].ls; }
inline bool spu_is_raw(i32 n) { return g_spu_records[n].raw != 0; }
u32 spu_get_status(i32 n);
u32 spu_get_stop_code(i32 n);
// Asks a running SPU to stop after its instruction (its channel waits give up);
// nothing for an SPU that does not run.
void spu_request_stop(i32 n);

inline void spu_set_spurs_task(i32 n, SpursTask* task) { g_spu_records[n].spurs_task = task; }
inline SpursTask* spu_get_spurs_task(i32 n) { return g_spu_records[n].spurs_task; }
inline void spu_set_task_flag(i32 n, u32 flag) { g_spu_records[n].task_flag = flag; }
inline u32 spu_get_task_flag(i32 n) { return g_spu_records[n].task_flag; }
