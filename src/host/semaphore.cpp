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
    // The deadline is kept in counter ticks: the tick count is too coarse for
    // waits of a millisecond or two.
    LARGE_INTEGER frequency, now;
    QueryPerformanceFrequency(&frequency);
    QueryPerformanceCounter(&now);
    i64 deadline = now.QuadPart + (i64)ms * frequency.QuadPart / 1000;
    while (Count == 0) {
        if (thread_stop_requested()) {
            ReleaseSRWLockExclusive(lock);
            return false;
        }
        DWORD wait = INFINITE;
        if (ms) {
            QueryPerformanceCounter(&now);
            if (now.QuadPart >= deadline) {
                ReleaseSRWLockExclusive(lock);
                return false;
            }
            wait = (DWORD)((deadline - now.QuadPart) * 1000 / frequency.QuadPart) + 1;
        }
        SleepConditionVariableSRW((CONDITION_VARIABLE*)&Cond, lock, thread_wait_slice(wait), 0);
    }
    Count--;
    ReleaseSRWLockExclusive(lock);
    return true;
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
