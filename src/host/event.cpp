/*
 * Builds two waitable objects on a slim lock and a condition variable held inside the object. Both
 * change their state under the lock, wake sleepers after leaving it, and leave the sleeping, the
 * time limit and the stop request to thread_wait_condition, which tests a predicate under that
 * same lock. Init must run before the other calls.
 */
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
    // Without the lock, a waiter between its test of State and its sleep would miss the wake.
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
    // Cleared before the lock is left, so one Set ends one auto-reset wait.
    if (ended && !ManualReset)
        State = 0;
    ReleaseSRWLockExclusive(lock);
    return ended;
}

void EventCount::Init()
{
    InitializeSRWLock((SRWLOCK*)&Lock);
    InitializeConditionVariable((CONDITION_VARIABLE*)&Cond);
    Count = 0;
}

bool EventCount::Wait(u32 seen, u32 ms)
{
    SRWLOCK* lock = (SRWLOCK*)&Lock;
    AcquireSRWLockExclusive(lock);
    struct Watch
    {
        const EventCount* Self;
        u32 Seen;
    } watch{this, seen};
    auto moved = [](const void* w) {
        const Watch* watch = (const Watch*)w;
        // Inequality also holds when Count wraps from 0xFFFFFFFF to 0.
        return watch->Self->Count.load(std::memory_order_acquire) != watch->Seen;
    };
    bool ended = thread_wait_condition(lock, &Cond, ms, moved, &watch);
    ReleaseSRWLockExclusive(lock);
    return ended;
}

void EventCount::NotifyAll()
{
    AcquireSRWLockExclusive((SRWLOCK*)&Lock);
    Count.fetch_add(1, std::memory_order_acq_rel);
    ReleaseSRWLockExclusive((SRWLOCK*)&Lock);
    WakeAllConditionVariable((CONDITION_VARIABLE*)&Cond);
}
