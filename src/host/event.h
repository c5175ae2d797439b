// A host event, set and reset by hand or reset by the one wait it releases. It
// lives in process memory (no kernel handle), like Semaphore.
#pragma once
#include <atomic>
#include "../types.h"

class Event
{
public:
    void Init(bool manual_reset, bool initially_set);
    void Set();
    void Reset();
    bool IsSet() const { return State.load(std::memory_order_acquire) != 0; }
    // Waits until the event is set, at most ms milliseconds (0: without limit);
    // an auto-reset event is cleared by the wait it ends. False when the limit
    // passed, or the caller's stop request came, first.
    bool Wait(u32 ms);

private:
    void* Lock;
    void* Cond;
    std::atomic<u8> State;
    u8 ManualReset;
};

// A generation count that threads watch for change: a waiter reads the
// generation, then tests its condition under the condition's own lock, then
// waits for a generation other than the one it read, so a notification that
// comes between its test and its sleep is never lost.
class EventCount
{
public:
    void Init();
    u32 Generation() const { return Count.load(std::memory_order_acquire); }
    // Waits until the generation differs from seen, at most ms milliseconds (0:
    // without limit). False when the limit passed, or the caller's stop request
    // came, first.
    bool Wait(u32 seen, u32 ms);
    void NotifyAll();

private:
    void* Lock;
    void* Cond;
    std::atomic<u32> Count;
};
