// A host counting semaphore with a maximum count. It lives in process memory
// (no kernel handle), so a wake-up costs no trip to the host's object server.
#pragma once
#include <atomic>
#include "../types.h"

// A hand-off between two busy threads (an SPU and its MFC, a PPU thread and an
// SPU at a mailbox) comes within microseconds, while a sleep and its wake-up
// cost tens of microseconds each under Wine: a waiter first spins this long.
enum : u32 { SEMAPHORE_SPIN_US = 20 };

class Semaphore
{
public:
    // False, and nothing usable, when the counts make no sense: a negative
    // initial count, a maximum below 1 or an initial count above the maximum.
    bool Init(i32 initial, i32 maximum);
    // Takes one unit, waiting at most ms milliseconds (0: without limit);
    // false when the limit passed, or the caller's stop request came, first.
    // A unit that comes within SEMAPHORE_SPIN_US is caught by spinning.
    bool Wait(u32 ms);
    // Adds count units; refused (false, nothing changed) for a count below 1
    // or one that would raise the value above the maximum.
    bool Release(i32 count);

private:
    void* Lock;
    void* Cond;
    std::atomic<i32> Count; // changed under Lock; read without it while spinning
    i32 Maximum;
};
