#include "semaphore.h"
#include <windows.h>
#include "thread.h"

static_assert(sizeof(SRWLOCK) == sizeof(void*), "SRWLOCK size");
static_assert(sizeof(CONDITION_VARIABLE) == sizeof(void*), "CONDITION_VARIABLE size");

bool Semaphore::Init(i32 initial, i32 maximum)
{
    if (initial < 0 || maximum < 1 || initial > maximum)
        return false;
    InitializeSRWLock((SRWLOCK*)&Lock);
    InitializeConditionVariable((CONDITION_VARIABLE*)&Cond);
    Count = initial;
    Maximum = maximum;
    return true;
}

bool Semaphore::Wait(u32 ms)
{
    SRWLOCK* lock = (SRWLOCK*)&Lock;
    AcquireSRWLockExclusive(lock);
    auto available = [](const void* self) { return ((const Semaphore*)self)->Count != 0; };
    bool taken = thread_wait_condition(lock, &Cond, ms, available, this);
    if (taken)
        Count--;
    ReleaseSRWLockExclusive(lock);
    return taken;
}

bool Semaphore::Release(i32 count)
{
    SRWLOCK* lock = (SRWLOCK*)&Lock;
    AcquireSRWLockExclusive(lock);
    bool ok = count >= 1 && count <= Maximum - Count;
    if (ok)
        Count += count;
    ReleaseSRWLockExclusive(lock);
    if (ok) {
        if (count == 1)
            WakeConditionVariable((CONDITION_VARIABLE*)&Cond);
        else
            WakeAllConditionVariable((CONDITION_VARIABLE*)&Cond);
    }
    return ok;
}
