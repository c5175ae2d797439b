// SPURS on host threads: the instance with its workload table and one kernel
// thread per SPU it uses, tasksets of SPU tasks, barriers, and the table of
// handles through which guest records name these host objects.
//
// Lock order: the Spurs lock, then a taskset's lock, then the handle table's
// lock; a barrier's lock is taken with or without a taskset lock held and
// nothing is taken inside it. Every change that a waiter may be waiting for
// is announced on one process-wide EventCount (spurs_notify), which outlives
// every SPURS object, so a waker never touches a waiter's freed object.
#pragma once
#include <atomic>
#include "host/thread.h"
#include "types.h"

class Elf32;
class Spurs;

enum : u32
{
    SPURS_MAX_WORKLOADS = 16,
    SPURS_MAX_TASK = 128,
    SPURS_MAX_KERNELS = 8,
    SPURS_MAX_SPUS = 6,      // kernel threads: nSpus must stay below 7
    SPURS_HANDLE_MAX = 1024, // live instances, attributes, tasksets and barriers
    SPURS_LS_SIZE = 0x40000,
    SPURS_LS_TASK_ID = 0xD4,
    SPURS_LS_SPU_ID = 0x1C8,
    SPURS_LS_KERNEL_WORD = 0x2FB8,
};

// Task states and wait kinds.
enum : u32
{
    SPURS_TASK_NEW = 0,
    SPURS_TASK_RESUME = 1,
    SPURS_TASK_WAITING = 2,
    SPURS_TASK_FINISHED = 4,
    SPURS_WAIT_NONE = 0,
    SPURS_WAIT_RELEASE = 1, // waits for its barrier to be released
    SPURS_WAIT_RESET = 2,   // waits for its barrier to be reset, then notifies it
};

// What a handle names.
enum : u8
{
    SPURS_KIND_INSTANCE = 1,
    SPURS_KIND_ATTRIBUTE,
    SPURS_KIND_TASKSET,
    SPURS_KIND_BARRIER,
};

// Handles: slot index + 1 in the low word, the slot's generation in the high
// word. A handle is found only for the kind and the guest record address it
// was made for, so a forged, copied, stale or zeroed record finds nothing.
u64 spurs_handle_new(void* object, u8 kind, u32 address);
// The object, with one more user that keeps it alive until spurs_handle_release;
// null when the handle names none.
void* spurs_handle_acquire(u64 handle, u8 kind, u32 address);
void spurs_handle_release(u64 handle);
// Takes the object out of the table (later acquires fail), then waits until no
// more than own_users users are left. False when it was already taken out: the
// caller is not the one to delete it.
bool spurs_handle_retire(u64 handle, u32 own_users);

// Holds one user of a handle for a scope.
struct SpursHandleUse
{
    SpursHandleUse(u64 handle, u8 kind, u32 address)
        : Handle(handle), Object(spurs_handle_acquire(handle, kind, address))
    {
    }
    ~SpursHandleUse()
    {
        if (Object)
            spurs_handle_release(Handle);
    }
    u64 Handle;
    void* Object;
};

void spurs_notify();
u32 spurs_generation();
// Waits for a generation other than seen; false when the caller's stop request
// came first.
bool spurs_wait(u32 seen);

struct SpursAttribute
{
    u32 nSpus;
    u32 spuPriority;
    u32 ppuPriority;
    u8 exitIfNoWork;
    char namePrefix[16];
    u32 spuThreadGroupType;
};

class SpursWorkload;

struct SpursWorkloadEntry
{
    SpursWorkload* workload;
    u8 priority[8];
    u32 maxContention;
    u32 running;
    u8 removed;
    u32 generation; // new with each AddWorkload: a kernel thread never counts down a reused slot
};

struct SpursKernel
{
    Spurs* Owner;
    i32 Spu;
    Thread* Host;
    std::atomic<u8> Ended;
};

class SpursWorkload
{
public:
    SpursWorkload();
    virtual ~SpursWorkload();
    virtual void RunNext(i32 spu) = 0;
    virtual u32 GetRunnableNum() = 0;
    // Waits until nothing is ready or running (LV2_OK), or until the workload
    // is cancelled or the caller is asked to stop (LV2_ECANCELED).
    virtual u32 Finalize() = 0;
    // Marks it cancelled: its waits end with LV2_ECANCELED.
    virtual void Cancel() = 0;

    void Detach();
    // Detach, Finalize, then deletes it; the caller is one user of its handle.
    u32 Destroy();

    Spurs* Owner;
    u64 Handle;
    std::atomic<u32> Active; // kernel threads inside RunNext
};

class Spurs
{
public:
    explicit Spurs(SpursAttribute* attribute);
    virtual ~Spurs();

    void AddWorkload(SpursWorkload* workload, const u8 priority[8], u32 maxContention);
    // Takes the workload out of the instance's ownership; false when it no
    // longer has it (the instance is being deleted).
    bool Disown(SpursWorkload* workload);
    // Under the lock: the entry that the kernel thread of SPU s runs next, or
    // -1. Only the entries whose priority for s is the lowest nonzero one among
    // those that may run compete, whether they have work or not; the first in
    // table order with more runnable units than kernel threads inside it, and
    // below its maxContention, wins.
    i32 PickWorkload(i32 s);
    static void KernelThread(void* arg);

    SpursWorkloadEntry Workloads[SPURS_MAX_WORKLOADS];
    i32 WorkloadsNum;
    SpursAttribute* Attribute;
    CriticalSection Lock;
    SpursKernel Kernels[SPURS_MAX_KERNELS];
    u32 KernelsNum;
    std::atomic<u8> Shutdown;
    // Every workload added and not yet destroyed, removed ones too.
    SpursWorkload** Owned;
    u32 OwnedNum;
    u32 OwnedCapacity;
    // Kernel threads blocked in an SPU-side join: one more than the SPUs can
    // carry would never wake.
    std::atomic<u32> SpuJoins;
    u64 Handle;
};

extern Spurs* g_spurs;

// Clears g_spurs if it names the instance, then deletes it.
void spurs_finalize(Spurs* spurs);
// Program end: deletes the live instance and the attributes no instance took.
void spurs_shutdown();

struct SpursTasksetAttribute
{
    u32 revision;
    u32 name;       // guest address, stored only
    u64 args;
    u8 priority[8];
    u32 maxContention;
    u32 clearLs;
    u32 nameBuffer; // guest address, stored only
};

class SpursTask;

class SpursBarrier
{
public:
    explicit SpursBarrier(u32 total);
    virtual ~SpursBarrier();
    bool Notify();
    void Leave();
    bool IsReleased();

    u8 Released;
    u32 Total;
    u32 Count;
    CriticalSection Lock;
    u64 Handle;
};

class SpursTaskset : public SpursWorkload
{
public:
    SpursTaskset(u32 address, SpursTasksetAttribute* attribute);
    ~SpursTaskset() override;
    void RunNext(i32 spu) override;
    u32 GetRunnableNum() override;
    u32 Finalize() override;
    void Cancel() override;

    // The caller holds Lock.
    void PushTask(SpursTask* task);
    void UpdateWaiting();
    // Takes ownership of a new task and makes it ready.
    void AddTask(SpursTask* task);
    // Waits until the task has finished: LV2_OK with its exit code, LV2_ESRCH
    // for an id this taskset never had, LV2_EDEADLK for an SPU-side join that
    // the instance's SPUs could never satisfy, LV2_ECANCELED when the taskset
    // is cancelled or the caller asked to stop.
    u32 JoinTask(u32 id, u32* exit_code, SpursTask* joiner);
    void AddBarrier(SpursBarrier* barrier);

    SpursTask* Ready[SPURS_MAX_TASK];
    u32 ReadyNum;
    i32 Head;
    i32 Tail;
    SpursTask* Waiting[SPURS_MAX_TASK];
    u32 WaitingNum;
    u32 Running;
    SpursTask** Finished;
    u32 FinishedNum;
    u32 FinishedCapacity;
    SpursTask** Tasks; // every task it owns, whatever its state
    u32 TasksNum;
    u32 TasksCapacity;
    SpursTasksetAttribute* Attribute;
    CriticalSection Lock;
    SpursBarrier** Barriers;
    u32 BarriersNum;
    u32 BarriersCapacity;
    u32 Address;
    u8 Cancelled;
    std::atomic<u32> SpuJoins;
};

class SpursTask
{
public:
    SpursTask(u32 image, u32 context_size, u64 pattern0, u64 pattern1, u64 arg0, u64 arg1, u32 context, u32 name);
    virtual ~SpursTask();
    void Run(i32 spu);

    SpursTaskset* Taskset;
    u32 State;
    u32 WaitKind;
    u64 Barrier; // the barrier's handle: a barrier deleted meanwhile is simply not found
    u32 BarrierAddress;
    u32 Image;
    Elf32* Elf;
    u32 ContextSize;
    u64 Pattern[2];
    u32 Id;
    u64 Arg[2];
    u32 Context;
    u32 Name;
    u32 ExitCode;
    u8 Cancelled; // stopped by the instance's end: its joins end with LV2_ECANCELED
};

// Checks the guest memory a new task names and makes it: LV2_EFAULT for an
// image, context area or id out of reach; the program ends for an image that
// is not an SPU executable.
u32 spurs_task_create(SpursTaskset* taskset, u32 image, u32 context_size, u64 pattern0, u64 pattern1, u64 arg0,
                      u64 arg1, u32 context, u32 name, u32* id);
