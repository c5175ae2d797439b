#include "event.h"
#include <windows.h>
#include "thread.h"

void Event::Init(bool manual_reset, bool initially_set)
{
    InitializeSRWLock((SRWLOCK*)&Lock);
    InitializeConditionVariable((CONDITION_VARIABLE*)&Cond);
    State = initially_set;
    ManualReset = manual_reset;
}

void Event::Set()
{
    AcquireSRWLockExclusive((SRWLOCK*)&Lock);
    State = 1;
    ReleaseSRWLockExclusive((SRWLOCK*)&Lock);
    if (ManualReset)
        WakeAllConditionVariable((CONDITION_VARIABLE*)&Cond);
    else
        WakeConditionVariable((CONDITION_VARIABLE*)&Cond);
}

void Event::Reset()
{
    AcquireSRWLockExclusive((SRWLOCK*)&Lock);
    State = 0;
    ReleaseSRWLockExclusive((SRWLOCK*)&Lock);
}

bool Event::Wait(u32 ms)
{
    SRWLOCK* lock = (SRWLOCK*)&Lock;
    AcquireSRWLockExclusive(lock);
    auto set = [](const void* self) { return ((const Event*)self)->State != 0; };
    bool ended = thread_wait_condition(lock, &Cond, ms, set, this);
    if (ended && !ManualReset)
        State = 0;
    ReleaseSRWLockExclusive(lock);
    return ended;
}
