/*
 * Runs SPU tasks on host threads. Each kernel thread picks a workload entry under the instance
 * lock, then calls RunNext without it. A taskset pops one ready task, loads or restores it on that
 * thread's SPU, runs it until the SPU stops, and files it as waiting or finished. A waiting task
 * becomes ready again when a later RunNext finds its barrier in the awaited state. Every wait loop
 * here reads the event generation first, tests its condition next and sleeps last, so a change
 * made between test and sleep still wakes it. Teardown goes from detaching to cancelling to
 * retiring the handle to deleting.
 */
#include "spu/spurs.h"
#include <cstring>
#include <thread>
#include "elf.h"
#include "host/event.h"
#include "io.h"
#include "log.h"
#include "lv2_error.h"
#include "memory.h"
#include "memtrack.h"
#include "spu/spu.h"
#include "spu/spu_patterns.h"

Spurs* g_spurs;

// One counter serves all tasksets, so an id from one taskset is normally unknown in another and a
// join on it there gives LV2_ESRCH.
static std::atomic<u32> g_spurs_next_task_id;

// ---- Handles and the one notification ----

struct SpursHandleSlot
{
    // Null while Users is nonzero means retired but still in use; the slot is free only when both
    // are clear.
    void* Object;
    u32 Address;
    // Survives the slot's reuse, which is how an old handle is told from a new one.
    u32 Generation;
    u32 Users;
    u8 Kind;
};

static SpursHandleSlot g_spurs_handles[SPURS_HANDLE_MAX];

static ModuleLock& spurs_handle_lock()
{
    static ModuleLock lock;
    return lock;
}

static EventCount& spurs_event()
{
    // The lambda runs once under the language's guard for local statics, so no thread can reach
    // the event before Init has run.
    static EventCount* event = [] {
        static EventCount e;
        e.Init();
        return &e;
    }();
    return *event;
}

void spurs_notify()
{
    spurs_event().NotifyAll();
}

u32 spurs_generation()
{
    return spurs_event().Generation();
}

bool spurs_wait(u32 seen)
{
    return spurs_event().Wait(seen, 0);
}

// Waits for a generation change without giving up on a stop request: for the
// teardown steps that must not free what another thread still uses.
static void spurs_wait_always(u32 seen)
{
    // A false result is not passed on: the caller tests its condition again anyway, and the yield
    // keeps that loop from hogging the processor when Wait returns at once.
    if (!spurs_event().Wait(seen, THREAD_STOP_POLL_MS))
        std::this_thread::yield();
}

// Under the handle lock: the slot a handle names, live or retired, or null.
static SpursHandleSlot* spurs_handle_slot(u64 handle)
{
    // Handle 0x0000000300000005 names slot 4 while its generation is 3; once the slot is reused
    // the generation is 4 and the same handle finds nothing. A low word of 0 has to be refused, or
    // it would index before the table.
    u32 low = (u32)handle;
    if (low == 0 || low > SPURS_HANDLE_MAX)
        return nullptr;
    SpursHandleSlot* slot = &g_spurs_handles[low - 1];
    return slot->Generation == (u32)(handle >> 32) ? slot : nullptr;
}

// Takes the first free slot; the very first handle is 0x0000000100000001. Returns 0 when the table
// is full, which no lookup accepts.
u64 spurs_handle_new(void* object, u8 kind, u32 address)
{
    CsScope scope(&spurs_handle_lock().Cs);
    for (u32 i = 0; i < SPURS_HANDLE_MAX; i++) {
        SpursHandleSlot& slot = g_spurs_handles[i];
        // A retired slot that still has users is not reused: a new generation would make their
        // spurs_handle_release find no slot and end the program.
        if (!slot.Object && slot.Users == 0) {
            slot.Object = object;
            slot.Kind = kind;
            slot.Address = address;
            // Never 0: a zeroed record names nothing.
            if (++slot.Generation == 0)
                slot.Generation = 1;
            return (u64)slot.Generation << 32 | (i + 1);
        }
    }
    return 0;
}

void* spurs_handle_acquire(u64 handle, u8 kind, u32 address)
{
    CsScope scope(&spurs_handle_lock().Cs);
    SpursHandleSlot* slot = spurs_handle_slot(handle);
    if (!slot || !slot->Object || slot->Kind != kind || slot->Address != address)
        return nullptr;
    // Counted under the same lock as the test of Object, so a retiring thread either sees this
    // user or has already made the acquire fail.
    slot->Users++;
    return slot->Object;
}

void spurs_handle_release(u64 handle)
{
    {
        CsScope scope(&spurs_handle_lock().Cs);
        // The lookup ignores Object on purpose of the count: users of a retired object still have
        // to be counted down here.
        SpursHandleSlot* slot = spurs_handle_slot(handle);
        if (!slot || slot->Users == 0)
            FATAL("spurs_handle_release(): %016llx has no user\n", (unsigned long long)handle);
        slot->Users--;
    }
    spurs_notify();
}

// Clearing Object first means the user count can only fall from then on. own_users is what the
// caller itself holds; leaving it out of the count would make the caller wait for itself forever.
bool spurs_handle_retire(u64 handle, u32 own_users)
{
    {
        CsScope scope(&spurs_handle_lock().Cs);
        SpursHandleSlot* slot = spurs_handle_slot(handle);
        if (!slot || !slot->Object)
            return false;
        slot->Object = nullptr;
    }
    spurs_notify();
    for (;;) {
        u32 seen = spurs_generation();
        {
            CsScope scope(&spurs_handle_lock().Cs);
            if (spurs_handle_slot(handle)->Users <= own_users)
                return true;
        }
        spurs_wait_always(seen);
    }
}

// ---- Spurs ----

SpursWorkload::SpursWorkload() : Owner(nullptr), Handle(0), Active(0)
{
}

SpursWorkload::~SpursWorkload()
{
}

// Frees only the table entry, so no kernel thread picks the workload again. Threads already inside
// RunNext carry on, and the instance still owns the workload until Disown. Does nothing for a
// workload that was never added.
void SpursWorkload::Detach()
{
    if (!Owner)
        return;
    CsScope scope(&Owner->Lock);
    for (i32 i = 0; i < Owner->WorkloadsNum; i++) {
        SpursWorkloadEntry& e = Owner->Workloads[i];
        if (!e.removed && e.workload == this) {
            e.removed = 1;
            e.workload = nullptr;
            break;
        }
    }
}

u32 SpursWorkload::Destroy()
{
    // Has to come before Finalize, or a kernel thread could pick the workload again after Finalize
    // found it idle. If Finalize fails, the workload stays detached but owned, and the instance's
    // destructor deletes it.
    Detach();
    u32 result = Finalize();
    if (result != LV2_OK)
        return result;
    // Whoever takes it out of the instance deletes it; the instance's own
    // deletion may have come first.
    if (Owner && !Owner->Disown(this))
        return LV2_ECANCELED;
    // Ends joins that are still waiting; they hold users of the handle, and the retire below waits
    // for those.
    Cancel();
    u64 handle = Handle;
    if (!spurs_handle_retire(handle, 1))
        return LV2_ECANCELED;
    delete this;
    return LV2_OK;
}

// Takes ownership of the attribute and allows one instance at a time; a second one, too many SPUs
// or no free SPU ends the program.
Spurs::Spurs(SpursAttribute* attribute)
{
    if (g_spurs)
        FATAL("g_spurs != 0\n");
    Attribute = attribute;
    g_spurs = this;
    WorkloadsNum = 0;
    memset(Workloads, 0, sizeof(Workloads));
    cs_init(&Lock);
    Shutdown = 0;
    Owned = nullptr;
    OwnedNum = OwnedCapacity = 0;
    SpuJoins = 0;
    Handle = 0;
    KernelsNum = 0;
    spu_initialize(SPU_COUNT, 0);
    if (attribute->nSpus > SPURS_MAX_SPUS)
        FATAL("attr->nSpus\n");
    // Every kernel thread has its SPU before any of them runs.
    for (u32 k = 0; k < attribute->nSpus; k++) {
        SpursKernel& kernel = Kernels[k];
        kernel.Owner = this;
        kernel.Spu = (i32)spu_alloc(0);
        if (kernel.Spu < 0)
            FATAL("no free SPU for SPURS kernel thread %u\n", k);
        kernel.Ended = 0;
    }
    KernelsNum = attribute->nSpus;
    for (u32 k = 0; k < KernelsNum; k++)
        Kernels[k].Host = TRACKED_NEW Thread(KernelThread, &Kernels[k]);
}

// The kernel threads are stopped and joined first, so no task is running when the workloads are
// deleted.
Spurs::~Spurs()
{
    Shutdown = 1;
    spurs_notify();
    // A task may never stop by itself: its SPU is stopped for it, as often as
    // it takes to catch the kernel thread between two tasks.
    for (u32 k = 0; k < KernelsNum; k++) {
        SpursKernel& kernel = Kernels[k];
        while (!kernel.Ended) {
            u32 seen = spurs_generation();
            spu_request_stop(kernel.Spu);
            if (kernel.Ended)
                break;
            if (!spurs_event().Wait(seen, 1))
                std::this_thread::yield();
        }
        kernel.Host->Join();
        delete kernel.Host;
    }
    // Emptying the list under the lock settles the race with Destroy: a Disown that comes later
    // finds nothing and returns false, so only one side deletes each workload.
    cs_enter(&Lock);
    SpursWorkload** owned = Owned;
    u32 count = OwnedNum;
    Owned = nullptr;
    OwnedNum = OwnedCapacity = 0;
    cs_leave(&Lock);
    for (u32 i = 0; i < count; i++) {
        SpursWorkload* w = owned[i];
        // Cancelling comes before retiring: threads blocked in Finalize or JoinTask give up and
        // release their users, which the retire waits for.
        w->Cancel();
        spurs_handle_retire(w->Handle, 0);
        delete w;
    }
    memtrack_free(owned);
    delete Attribute;
    cs_delete(&Lock);
    if (g_spurs == this)
        g_spurs = nullptr;
}

// Reuses the first removed entry before growing the table; with 16 live entries the program ends.
// From here on the instance owns the workload.
void Spurs::AddWorkload(SpursWorkload* workload, const u8 priority[8], u32 maxContention)
{
    {
        CsScope scope(&Lock);
        i32 slot = WorkloadsNum;
        for (i32 i = 0; i < WorkloadsNum; i++)
            if (Workloads[i].removed) {
                slot = i;
                break;
            }
        if (slot >= (i32)SPURS_MAX_WORKLOADS)
            FATAL("workloads_num >= SPURS_MAX_WORKLOADS\n");
        SpursWorkloadEntry& e = Workloads[slot];
        e.workload = workload;
        e.maxContention = maxContention;
        // Kernel threads may still be inside the entry's former workload. The new generation tells
        // them not to count down this fresh zero.
        e.running = 0;
        e.removed = 0;
        e.generation++;
        memcpy(e.priority, priority, 8);
        if (slot == WorkloadsNum)
            WorkloadsNum++;
        workload->Owner = this;
        memtrack_append(Owned, OwnedNum, OwnedCapacity, workload, __FILE__, __LINE__);
    }
    spurs_notify();
}

// True for just one caller per workload, which then has to delete it. The last element fills the
// gap, so the list's order is not kept.
bool Spurs::Disown(SpursWorkload* workload)
{
    CsScope scope(&Lock);
    for (u32 i = 0; i < OwnedNum; i++)
        if (Owned[i] == workload) {
            Owned[i] = Owned[--OwnedNum];
            return true;
        }
    return false;
}

// s indexes the eight priorities of an entry, so it must be below 8. With priorities 0, 3, 2, 2
// for s, m becomes 2: the first entry is off for this SPU, and the second gets nothing even when
// both others are idle.
i32 Spurs::PickWorkload(i32 s)
{
    // 255 works as a start value without a special case: an entry of priority 255 fails the < test
    // but still equals m in the second pass, while 0 never equals m.
    u32 m = 255;
    for (i32 i = 0; i < WorkloadsNum; i++) {
        const SpursWorkloadEntry& e = Workloads[i];
        if (!e.removed && e.maxContention && e.priority[s] && e.priority[s] < m)
            m = e.priority[s];
    }
    for (i32 i = 0; i < WorkloadsNum; i++) {
        SpursWorkloadEntry& e = Workloads[i];
        // Runnable units include running ones, so the comparison finds work no thread has claimed.
        // With one ready task and one thread that has picked the entry but not yet popped it, 1 >
        // 1 fails and no second thread goes in for nothing.
        if (!e.removed && e.workload && e.priority[s] == m && e.maxContention > e.running &&
            e.workload->GetRunnableNum() > e.running)
            return i;
    }
    return -1;
}

void Spurs::KernelThread(void* arg)
{
    SpursKernel* kernel = (SpursKernel*)arg;
    Spurs* spurs = kernel->Owner;
    i32 s = kernel->Spu;
    while (!spurs->Shutdown) {
        u32 seen = spurs_generation();
        cs_enter(&spurs->Lock);
        i32 pick = spurs->PickWorkload(s);
        if (pick < 0) {
            cs_leave(&spurs->Lock);
            // The result can be ignored, as the loop tests Shutdown again.
            spurs_wait(seen);
            continue;
        }
        SpursWorkloadEntry& e = spurs->Workloads[pick];
        SpursWorkload* w = e.workload;
        u32 generation = e.generation;
        // running counts against the entry's contention, Active against the workload's lifetime.
        // Both rise before the lock is left, so after Detach, which takes the same lock, Finalize
        // sees this thread.
        e.running++;
        w->Active++;
        cs_leave(&spurs->Lock);

        w->RunNext(s);

        cs_enter(&spurs->Lock);
        SpursWorkloadEntry& after = spurs->Workloads[pick];
        // If the thread picked generation 3 and the entry was reused meanwhile, it now holds 4 and
        // its count belongs to another workload.
        if (after.generation == generation && after.running)
            after.running--;
        cs_leave(&spurs->Lock);
        // The last touch of the workload: from here on it may be deleted.
        w->Active--;
        // Wakes a Finalize waiting for Active to reach 0, and kernel threads that the freed
        // contention lets in.
        spurs_notify();
    }
    kernel->Ended = 1;
    spurs_notify();
}

void spurs_finalize(Spurs* spurs)
{
    if (!spurs)
        return;
    if (g_spurs == spurs)
        g_spurs = nullptr;
    delete spurs;
}

// ---- Attributes left behind ----

void spurs_shutdown()
{
    if (g_spurs) {
        Spurs* spurs = g_spurs;
        // Only the caller that retires the handle deletes the instance, so a finalize elsewhere
        // cannot delete it twice.
        if (spurs_handle_retire(spurs->Handle, 0))
            spurs_finalize(spurs);
    }
    // Attributes that no instance took over.
    for (u32 i = 0; i < SPURS_HANDLE_MAX; i++) {
        void* object = nullptr;
        {
            CsScope scope(&spurs_handle_lock().Cs);
            SpursHandleSlot& slot = g_spurs_handles[i];
            if (slot.Object && slot.Kind == SPURS_KIND_ATTRIBUTE) {
                object = slot.Object;
                slot.Object = nullptr;
            }
        }
        delete (SpursAttribute*)object;
    }
}

// ---- Barriers ----

SpursBarrier::SpursBarrier(u32 total) : Released(0), Total(total), Count(0), Handle(0)
{
    cs_init(&Lock);
}

SpursBarrier::~SpursBarrier()
{
    cs_delete(&Lock);
}

// Counts one arrival; false while an earlier release is still being left. With Total 3, the third
// call releases the barrier, and a fourth fails until three Leave calls have brought Count back to
// 0.
bool SpursBarrier::Notify()
{
    CsScope scope(&Lock);
    if (Released)
        return false;
    Count++;
    if (Count == Total)
        Released = 1;
    return true;
}

// Count now runs down: the last one to leave resets the barrier for the next round. Calling this
// on an unreleased barrier ends the program.
void SpursBarrier::Leave()
{
    CsScope scope(&Lock);
    if (!Released)
        FATAL("!is_released");
    Count--;
    if (Count == 0)
        Released = 0;
}

bool SpursBarrier::IsReleased()
{
    CsScope scope(&Lock);
    return Released != 0;
}

// ---- Tasksets ----

SpursTaskset::SpursTaskset(u32 address, SpursTasksetAttribute* attribute)
{
    ReadyNum = 0;
    Head = 0;
    // One before Head, so that the first push lands on index 0.
    Tail = -1;
    WaitingNum = 0;
    Running = 0;
    Finished = nullptr;
    FinishedNum = FinishedCapacity = 0;
    Tasks = nullptr;
    TasksNum = TasksCapacity = 0;
    Attribute = attribute;
    cs_init(&Lock);
    Barriers = nullptr;
    BarriersNum = BarriersCapacity = 0;
    Address = address;
    Cancelled = 0;
    SpuJoins = 0;
}

SpursTaskset::~SpursTaskset()
{
    delete Attribute;
    // Tasks is the owning list; Ready, Waiting and Finished only point to the same objects and
    // must not be deleted from.
    for (u32 i = 0; i < TasksNum; i++)
        delete Tasks[i];
    memtrack_free(Tasks);
    memtrack_free(Finished);
    // Users of a barrier (pattern handlers of other tasksets) leave it first.
    for (u32 i = 0; i < BarriersNum; i++) {
        spurs_handle_retire(Barriers[i]->Handle, 0);
        delete Barriers[i];
    }
    memtrack_free(Barriers);
    cs_delete(&Lock);
}

// Files the task by its State, which must be set beforehand. Ready is a ring: with Tail at 127 the
// next task goes to index 0. A full ready or waiting list ends the program.
void SpursTaskset::PushTask(SpursTask* task)
{
    task->Taskset = this;
    switch (task->State) {
    case SPURS_TASK_NEW:
    case SPURS_TASK_RESUME:
        if (ReadyNum >= SPURS_MAX_TASK)
            FATAL("tasks_ready_num >= SPURS_MAX_TASK\n");
        Tail = (Tail + 1) % (i32)SPURS_MAX_TASK;
        Ready[Tail] = task;
        ReadyNum++;
        break;
    case SPURS_TASK_WAITING:
        if (WaitingNum >= SPURS_MAX_TASK)
            FATAL("tasks_waiting_num >= SPURS_MAX_TASK\n");
        Waiting[WaitingNum++] = task;
        break;
    case SPURS_TASK_FINISHED:
        memtrack_append(Finished, FinishedNum, FinishedCapacity, task, __FILE__, __LINE__);
        break;
    default:
        FATAL("invalid state\n");
    }
    // Work for the kernel threads, or a finished task for the joiners.
    spurs_notify();
}

void SpursTaskset::AddTask(SpursTask* task)
{
    CsScope scope(&Lock);
    // Listed and queued under one lock hold, so a join can find the task as soon as a kernel
    // thread can run it.
    memtrack_append(Tasks, TasksNum, TasksCapacity, task, __FILE__, __LINE__);
    PushTask(task);
}

void SpursTaskset::RunNext(i32 spu)
{
    SpursTask* task = nullptr;
    {
        CsScope scope(&Lock);
        // Once cancelled, no further task starts. Otherwise the task moves from ReadyNum to
        // Running in one step, so GetRunnableNum never misses it. Another thread may have emptied
        // the queue since the pick, leaving task null.
        if (ReadyNum && !Cancelled) {
            task = Ready[Head];
            ReadyNum--;
            Running++;
            Head = (Head + 1) % (i32)SPURS_MAX_TASK;
        }
    }
    if (task) {
        if (Attribute->clearLs)
            FATAL("TODO: clear ls\n");
        // Runs without the lock, so other kernel threads can use the taskset meanwhile.
        task->Run(spu);
    }
    // Putting the task back, resuming the waiters and the running count go
    // together, so nothing sees the taskset idle while a waiter could resume.
    CsScope scope(&Lock);
    if (task) {
        // At shutdown the SPU may have been stopped in mid-task, so the task counts as finished
        // whatever state Run left. Its joins then end rather than wait for a resume that will not
        // come.
        if (Owner && Owner->Shutdown) {
            task->State = SPURS_TASK_FINISHED;
            task->ExitCode = LV2_ECANCELED;
            task->Cancelled = 1;
        }
        // Pushed before UpdateWaiting, so a task that has just begun to wait on an already
        // released barrier becomes ready at once.
        PushTask(task);
    }
    UpdateWaiting();
    if (task)
        Running--;
}

// The release pass comes first because its last Leave resets a barrier, which the second pass can
// then notify. With Total 2, two release waiters take Count from 2 to 0, and a reset waiter then
// raises it to 1 in the same call.
void SpursTaskset::UpdateWaiting()
{
    // Closes the gap and keeps the order. The next waiter slides into index i, so the loops
    // advance i only when nothing was removed.
    auto remove = [this](u32 i) {
        memmove(&Waiting[i], &Waiting[i + 1], (WaitingNum - i - 1) * sizeof(Waiting[0]));
        WaitingNum--;
    };
    for (u32 i = 0; i < WaitingNum;) {
        SpursTask* task = Waiting[i];
        // Keeps the barrier alive for this iteration, as it may belong to another taskset. If it
        // is gone, Object is null and the task stays in the list.
        SpursHandleUse use(task->Barrier, SPURS_KIND_BARRIER, task->BarrierAddress);
        SpursBarrier* barrier = (SpursBarrier*)use.Object;
        if (task->WaitKind == SPURS_WAIT_RELEASE && barrier && barrier->IsReleased()) {
            task->State = SPURS_TASK_RESUME;
            PushTask(task);
            remove(i);
            barrier->Leave();
        } else {
            i++;
        }
    }
    for (u32 i = 0; i < WaitingNum;) {
        SpursTask* task = Waiting[i];
        SpursHandleUse use(task->Barrier, SPURS_KIND_BARRIER, task->BarrierAddress);
        SpursBarrier* barrier = (SpursBarrier*)use.Object;
        // Notify tests for the reset and counts the arrival in one step, so no other task can slip
        // in between.
        if (task->WaitKind == SPURS_WAIT_RESET && barrier && barrier->Notify()) {
            task->State = SPURS_TASK_RESUME;
            PushTask(task);
            remove(i);
        } else {
            i++;
        }
    }
}

u32 SpursTaskset::GetRunnableNum()
{
    CsScope scope(&Lock);
    return ReadyNum + Running;
}

// Tasks waiting on a barrier do not hold this up; only ready and running ones do.
u32 SpursTaskset::Finalize()
{
    for (;;) {
        u32 seen = spurs_generation();
        {
            CsScope scope(&Lock);
            if (Cancelled)
                return LV2_ECANCELED;
            // Running drops to 0 while a kernel thread is still inside RunNext and holds Lock.
            // Without the Active test, the taskset could be deleted under that thread.
            if (ReadyNum + Running == 0 && Active == 0)
                return LV2_OK;
        }
        if (!spurs_wait(seen))
            return LV2_ECANCELED;
    }
}

// Running tasks are not stopped; RunNext starts no more, and Finalize and JoinTask give up.
void SpursTaskset::Cancel()
{
    {
        CsScope scope(&Lock);
        Cancelled = 1;
    }
    spurs_notify();
}

// A null joiner skips the deadlock checks and just waits. exit_code is written only when the task
// has finished.
u32 SpursTaskset::JoinTask(u32 id, u32* exit_code, SpursTask* joiner)
{
    bool reserved = false;
    u32 result;
    for (;;) {
        u32 seen = spurs_generation();
        {
            CsScope scope(&Lock);
            SpursTask* task = nullptr;
            for (u32 i = 0; i < TasksNum && !task; i++)
                if (Tasks[i]->Id == id)
                    task = Tasks[i];
            if (!task) {
                result = LV2_ESRCH;
                break;
            }
            // Tested before Cancelled, so the exit code of a finished task can still be fetched
            // from a cancelled taskset.
            if (task->State == SPURS_TASK_FINISHED) {
                *exit_code = task->ExitCode;
                result = task->Cancelled ? LV2_ECANCELED : LV2_OK;
                break;
            }
            if (Cancelled) {
                result = LV2_ECANCELED;
                break;
            }
            // Reserved once per call, not on each wakeup.
            if (joiner && !reserved) {
                // The joiner keeps its SPU while it waits: the awaited task needs
                // an SPU, and a place in its taskset's contention, that no other
                // waiting joiner holds.
                Spurs* spurs = joiner->Taskset->Owner;
                if (task == joiner || !spurs) {
                    result = LV2_EDEADLK;
                    break;
                }
                u32 spus = spurs->KernelsNum;
                // Leaves at least one SPU without a waiting joiner. With 4 SPUs the third join may
                // wait; the fourth would make 4, so it is undone and refused. With one SPU every
                // such join is refused.
                if (spurs->SpuJoins.fetch_add(1) + 1 >= spus) {
                    spurs->SpuJoins--;
                    result = LV2_EDEADLK;
                    break;
                }
                // The same rule within the taskset: with maxContention 2 on 4 SPUs, one of its
                // tasks may wait for another, and a second is refused. A joiner from another
                // taskset takes no place here, so the && leaves SpuJoins untouched for it.
                u32 contention = Attribute->maxContention < spus ? Attribute->maxContention : spus;
                if (joiner->Taskset == this && SpuJoins.fetch_add(1) + 1 >= contention) {
                    SpuJoins--;
                    spurs->SpuJoins--;
                    result = LV2_EDEADLK;
                    break;
                }
                reserved = true;
            }
        }
        if (!spurs_wait(seen)) {
            result = LV2_ECANCELED;
            break;
        }
    }
    // Refused joins have already undone their own counts; this gives back those of a join that
    // really waited.
    if (reserved) {
        joiner->Taskset->Owner->SpuJoins--;
        if (joiner->Taskset == this)
            SpuJoins--;
    }
    return result;
}

// The taskset takes ownership and deletes the barrier in its destructor.
void SpursTaskset::AddBarrier(SpursBarrier* barrier)
{
    CsScope scope(&Lock);
    memtrack_append(Barriers, BarriersNum, BarriersCapacity, barrier, __FILE__, __LINE__);
}

// ---- Tasks ----

// The image is read through a stream that ends where the image's memory region
// ends, so no header can lead the reader out of guest memory.
static u32 spurs_region_left(u32 address)
{
    // Regions are 256 MB: for 0x30010000 this gives 0x0FFF0000 bytes, up to 0x3FFFFFFF. The result
    // is at least 1.
    return (address | 0x0FFFFFFF) - address + 1;
}

// Ends the program for an unreadable or invalid image. Only the image's first byte is checked
// here; the stream's length bounds the rest.
SpursTask::SpursTask(u32 image, u32 context_size, u64 pattern0, u64 pattern1, u64 arg0, u64 arg1, u32 context,
                     u32 name)
{
    u8* host = mem_guest_range(image, 1, MEM_ATTR_READ);
    if (!host)
        FATAL("!elf\n");
    Taskset = nullptr;
    State = SPURS_TASK_NEW;
    WaitKind = SPURS_WAIT_NONE;
    Barrier = 0;
    BarrierAddress = 0;
    Image = image;
    ContextSize = context_size;
    Pattern[0] = pattern0;
    Pattern[1] = pattern1;
    Arg[0] = arg0;
    Arg[1] = arg1;
    Context = context;
    Name = name;
    ExitCode = 0;
    Cancelled = 0;
    Id = g_spurs_next_task_id++;
    IoStream stream;
    io_open_memory(&stream, host, spurs_region_left(image));
    Elf = TRACKED_NEW Elf32();
    Elf->Parse(stream);
    log_printf("Spurs task\n");
    if (!Elf->IsValid())
        FATAL("elf is not valid\n");
}

SpursTask::~SpursTask()
{
    delete Elf;
}

// The context area, checked again each time: null when it is out of reach.
static u8* spurs_task_context(const SpursTask* task)
{
    return task->Context ? mem_guest_range(task->Context, task->ContextSize, MEM_ATTR_READ | MEM_ATTR_WRITE)
                         : nullptr;
}

// SPU local store is big-endian whatever the host: 0x12345678 is stored as the bytes 12 34 56 78.
static void spurs_put_be32(u8* p, u32 v)
{
    p[0] = (u8)(v >> 24);
    p[1] = (u8)(v >> 16);
    p[2] = (u8)(v >> 8);
    p[3] = (u8)v;
}

// Runs the task until its SPU stops and leaves the outcome in State, by which RunNext then files
// it. State must be new or resume on entry.
void SpursTask::Run(i32 s)
{
    u8* ls = spu_get_ls(s);
    spurs_put_be32(ls + SPURS_LS_KERNEL_WORD, 0);
    spurs_put_be32(ls + SPURS_LS_TASK_ID, Id);
    // Set on each run, as a resumed task may be on another SPU than before.
    spurs_put_be32(ls + SPURS_LS_SPU_ID, (u32)s);
    spu_set_spurs_task(s, this);
    // Cleared so that a flag left by an earlier run on this SPU is not taken for a wait of this
    // task.
    spu_set_task_flag(s, SPURS_WAIT_NONE);
    if (State == SPURS_TASK_NEW) {
        Elf->LoadSegments(ls);
        u32 start = Elf->GetImageStart(), end = Elf->GetImageEnd();
        // Has to follow the load, which would otherwise write the original words over the patches.
        spu_patterns_apply(s, start, end - start);
        spu_thread_setup(s, Elf->GetEntry(), Arg[0], Arg[1], Taskset->Attribute->args, 0);
    } else if (State == SPURS_TASK_RESUME) {
        u8* area = spurs_task_context(this);
        if (!area)
            FATAL("!context\n");
        spu_restore_context(s, area, ContextSize, Pattern[0], Pattern[1]);
    } else {
        FATAL("unknown state\n");
    }
    spu_run_sync(s);
    spu_set_spurs_task(s, nullptr);
    if (spu_get_status(s) != SPU_STATUS_STOPPED)
        FATAL("unknown status\n");
    // The flag as the run left it decides: a release or reset wait suspends the task, anything
    // else finishes it.
    WaitKind = spu_get_task_flag(s);
    if (WaitKind == SPURS_WAIT_RELEASE || WaitKind == SPURS_WAIT_RESET) {
        State = SPURS_TASK_WAITING;
        u8* area = spurs_task_context(this);
        if (!area)
            FATAL("!context\n");
        // Saved before RunNext puts the task on the waiting list, since from there another kernel
        // thread may resume it on a different SPU.
        spu_save_context(s, area, ContextSize, Pattern[0], Pattern[1]);
    } else {
        State = SPURS_TASK_FINISHED;
    }
    // Also stored for a task that only waits; its next run overwrites it, and JoinTask reads it
    // only once the task has finished.
    ExitCode = spu_get_stop_code(s);
}

u32 spurs_task_create(SpursTaskset* taskset, u32 image, u32 context_size, u64 pattern0, u64 pattern1, u64 arg0,
                      u64 arg1, u32 context, u32 name, u32* id)
{
    if (!mem_guest_range(image, 1, MEM_ATTR_READ))
        return LV2_EFAULT;
    // A context of 0 is accepted, but such a task must not wait: Run ends the program when it has
    // no area to save to.
    if (context && !mem_guest_range(context, context_size, MEM_ATTR_READ | MEM_ATTR_WRITE))
        return LV2_EFAULT;
    SpursTask* task = TRACKED_NEW SpursTask(image, context_size, pattern0, pattern1, arg0, arg1, context, name);
    *id = task->Id;
    // The id is stored before this call, because a kernel thread may run the task as soon as it is
    // added.
    taskset->AddTask(task);
    return LV2_OK;
}
