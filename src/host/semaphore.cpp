/*
 * Counts units under a slim lock: Wait first spins on Count without the lock, then takes a unit
 * under it, sleeping if there is none; Release adds units and wakes sleepers. The spin only looks,
 * so a unit it saw may be gone by the time the lock is held, and the test under the lock decides.
 */
#include "semaphore.h"
#include <windows.h>
#include <immintrin.h>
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

// Spins until a unit is there or SEMAPHORE_SPIN_US pass. The yield lets the
// releasing thread run when it shares this processor.
static void semaphore_spin(const std::atomic<i32>& count)
{
    enum : u32 { PAUSES_PER_LOOK = 64 };
    if (count.load(std::memory_order_relaxed) > 0)
        return;
    LARGE_INTEGER frequency, now;
    QueryPerformanceFrequency(&frequency);
    QueryPerformanceCounter(&now);
    // With a 10 MHz counter, 20 us is 20 * 10000000 / 1000000 = 200 ticks.
    i64 until = now.QuadPart + (i64)SEMAPHORE_SPIN_US * frequency.QuadPart / 1000000;
    for (;;) {
        for (u32 k = 0; k < PAUSES_PER_LOOK; k++) {
            if (count.load(std::memory_order_relaxed) > 0)
                return;
            _mm_pause();
        }
        SwitchToThread();
        QueryPerformanceCounter(&now);
        if (now.QuadPart >= until)
            return;
    }
}

bool Semaphore::Wait(u32 ms)
{
    semaphore_spin(Count);
    SRWLOCK* lock = (SRWLOCK*)&Lock;
    AcquireSRWLockExclusive(lock);
    // Count never falls below zero: it is lowered only in this method, after this test and under
    // Lock.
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
    // Subtracting keeps the test from overflowing: with Maximum 10 and Count 8, a count of 3
    // exceeds the 2 left and is refused.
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
