// One SPU channel: a bounded blocking queue or a single-value register, seen from
// the SPU as readable or writable. Waits sleep on in-process semaphores and give
// up when the waiting thread is asked to stop or the channel is released.
#pragma once
#include "host/semaphore.h"
#include "host/thread.h"
#include "types.h"

enum : u32
{
    SPU_CHANNEL_READ_QUEUE = 0,  // SPU reads; the host side writes
    SPU_CHANNEL_WRITE_QUEUE = 1, // SPU writes; the host side reads
    SPU_CHANNEL_READ_REG = 2,
    SPU_CHANNEL_WRITE_REG = 3,
    SPU_CHANNEL_INVALID = 4,
};

typedef void (*SpuChannelCallback)(void* arg);

class SPU_Channel
{
public:
    // The callback, if any, runs after every write, under the channel's lock.
    SPU_Channel(u32 number, u32 type, u32 capacity, SpuChannelCallback callback = nullptr, void* arg = nullptr);
    virtual ~SPU_Channel();

    // Host side, no direction check. A queue waits while full (Write) or empty
    // (Read); false when the wait ended by a release or a stop request instead.
    bool Write(u32 value);
    bool Read(bool peek, u32* value);
    // SPU side: the direction is checked, a wrong one ends the program.
    bool SpuWrite(u32 value);
    bool SpuRead(u32* value);
    // Waits while the queue is full, as Write does, and writes nothing; false
    // when the wait ended by a release or a stop request instead.
    bool WaitSpace();
    // What rchcnt sees: values queued (readable queue), free places (writable
    // queue), 1 for a register.
    u32 GetCount();
    // Values queued, whatever the direction, and free places of the queue.
    u32 GetQueued();
    u32 GetFree();
    // Wakes every waiter for good: the channel no longer blocks.
    void Release();
    // Puts a value ahead of the queue without waiting, even when it is full:
    // the next read takes it first. The SPU's reply to its own event comes
    // this way, since a full inbound mailbox would otherwise never drain.
    void Reply(u32 value);

private:
    // Under the lock, which it leaves while it sleeps: waits while the queue is
    // full; false when a stop request or a release ended the wait.
    bool WaitSpaceLocked();

    u32 Number;
    u32 Type;
    u32 Capacity;
    u32* Buffer;
    u32 Count;
    u32 ReadPos;
    u32 WritePos;
    u8 Queue;
    u8 HasReply;
    u32 ReplyValue;
    SpuChannelCallback Callback;
    void* CallbackArg;
    CriticalSection Lock;
    Semaphore Items;
    Semaphore Space;
};
