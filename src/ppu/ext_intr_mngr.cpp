#include "ppu/ext_intr_mngr.h"
#include "log.h"
#include "memtrack.h"
#include "ppu/ppu_thread.h"

ExternalInterruptManager::ExternalInterruptManager(PpuContext* target)
{
    Stop = 0;
    Target = target;
    Count = 0;
    Read = 0;
    Write = -1;
    cs_init(&Lock);
    Pending.Init(0, EXT_INTR_MAX);
    Worker = TRACKED_NEW Thread(WorkerThread, this);
}

ExternalInterruptManager::~ExternalInterruptManager()
{
    if (Worker) {
        Stop = 1;
        // A run blocked in a wait ends once its thread is cancelled; after
        // Stop, so that the worker's reset of the request cannot start another run.
        ppu_thread_cancel(Target);
        Finish();
    }
    cs_delete(&Lock);
}

void ExternalInterruptManager::Finish()
{
    if (!Worker)
        return;
    Stop = 1;
    // One worker waits; when the semaphore is full it does not block anyway.
    Pending.Release(1);
    Worker->Join();
    delete Worker;
    Worker = nullptr;
}

void ExternalInterruptManager::Send(u64 status, u64 arg)
{
    cs_enter(&Lock);
    if (Count >= EXT_INTR_MAX)
        FATAL("ExternalInterruptManager::Send(): max interrupts!\n");
    Count++;
    Write = (Write + 1) % EXT_INTR_MAX;
    Status[Write] = status;
    Args[Write] = arg;
    cs_leave(&Lock);
    Pending.Release(1);
}

void ExternalInterruptManager::WorkerThread(void* self)
{
    ExternalInterruptManager* m = (ExternalInterruptManager*)self;
    for (;;) {
        m->Pending.Wait(0);
        if (m->Stop)
            return;
        cs_enter(&m->Lock);
        i32 i = m->Read;
        m->Count--;
        m->Read = (m->Read + 1) % EXT_INTR_MAX;
        u64 status = m->Status[i];
        u64 arg = m->Args[i];
        cs_leave(&m->Lock);
        ppu_thread_set_interrupt(m->Target, status, arg);
        ppu_thread_run_sync(m->Target);
        ppu_thread_reset(m->Target);
    }
}
