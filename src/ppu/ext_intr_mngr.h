// Runs an interrupt PPU thread once per interrupt sent to it: interrupts wait
// in a ring and a host worker serves them one after the other, in order.
#pragma once
#include <atomic>
#include "host/semaphore.h"
#include "host/thread.h"
#include "types.h"

struct PpuContext;

enum { EXT_INTR_MAX = 1024 };

class ExternalInterruptManager
{
public:
    explicit ExternalInterruptManager(PpuContext* target);
    // Waits for the interrupt being run, which is asked to stop; pending ones
    // are dropped.
    virtual ~ExternalInterruptManager();
    // Lets the interrupt being run end by itself, then ends the worker; pending
    // ones are dropped. The destructor then has nothing left to wait for.
    void Finish();
    // Queues one interrupt without waiting for it; any host thread may send.
    void Send(u64 status, u64 arg);

private:
    static void WorkerThread(void* self);

    std::atomic<u8> Stop;
    PpuContext* Target;
    Thread* Worker;
    u64 Status[EXT_INTR_MAX];
    u64 Args[EXT_INTR_MAX];
    i32 Count;
    i32 Read;
    i32 Write;
    CriticalSection Lock;
    Semaphore Pending;
};
