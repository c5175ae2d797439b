/*
 * Passes 32-bit values between an SPU and the other side, through a blocking ring buffer or a
 * register that holds one value. One lock guards all the state, while two semaphores put readers
 * to sleep on an empty queue and writers on a full one. A reply has a slot of its own and
 * overtakes queued values. Release ends the blocking for good: sleepers return false, and later
 * calls treat the channel like a register.
 */
#include "spu/SPU_Channel.h"
#include "log.h"
#include "memtrack.h"

// WritePos starts one step before slot 0: the first write adds 1, wraps to 0 and stores there.
SPU_Channel::SPU_Channel(u32 number, u32 type, u32 capacity, SpuChannelCallback callback, void* arg)
    : Number(number), Type(type), Capacity(capacity), Count(0), ReadPos(0), WritePos(0xFFFFFFFF), HasReply(0),
      ReplyValue(0), Callback(callback), CallbackArg(arg)
{
    // A register uses only Buffer[0], so any other capacity is a mistake in the channel's setup.
    if ((type == SPU_CHANNEL_READ_REG || type == SPU_CHANNEL_WRITE_REG) && capacity != 1)
        FATAL("capacity != 1\n");
    Buffer = TRACKED_NEW u32[capacity]();
    Queue = type != SPU_CHANNEL_READ_REG && type != SPU_CHANNEL_WRITE_REG;
    cs_init(&Lock);
    Items.Init(0, (i32)capacity);
    Space.Init((i32)capacity, (i32)capacity);
}

SPU_Channel::~SPU_Channel()
{
    // No thread may still be inside a call, so sleepers have to be let go with Release beforehand.
    cs_delete(&Lock);
    delete[] Buffer;
}

// The semaphores only wake sleepers: whoever finds data or room goes on without
// them, so every wake-up is followed by a fresh test under the lock. They are
// released after the lock is left, so that a woken thread does not find it
// still held and sleep a second time.
bool SPU_Channel::Write(u32 value)
{
    cs_enter(&Lock);
    // Kept in a local because Release can clear Queue once the lock is left, and the choice below
    // must match what was done here.
    bool queued = Queue;
    if (queued) {
        if (!WaitSpaceLocked()) {
            cs_leave(&Lock);
            return false;
        }
        // With a capacity of 4 the slots run 0, 1, 2, 3, 0.
        WritePos = (WritePos + 1) % Capacity;
        Buffer[WritePos] = value;
        Count++;
    } else {
        Buffer[0] = value;
    }
    // Runs under the lock, after the value is stored and before a reader can take it, so it must
    // not wait for a thread that needs this channel.
    if (Callback)
        Callback(CallbackArg);
    cs_leave(&Lock);
    if (queued)
        Items.Release(1);
    return true;
}

// Called and left with the lock held, even when it returns false; it gives the lock up only while
// sleeping, so that a reader can make room.
bool SPU_Channel::WaitSpaceLocked()
{
    while (Count == Capacity && Queue) {
        cs_leave(&Lock);
        bool woken = Space.Wait(0);
        cs_enter(&Lock);
        if (!woken && thread_stop_requested())
            return false;
    }
    if (!Queue) {
        Space.Release(1); // pass the release on to the next waiter
        return false;
    }
    return true;
}

// Room is not reserved: another writer may fill it before the caller writes.
bool SPU_Channel::WaitSpace()
{
    CsScope scope(&Lock);
    return !Queue || WaitSpaceLocked();
}

bool SPU_Channel::Read(bool peek, u32* value)
{
    cs_enter(&Lock);
    if (HasReply) {
        *value = ReplyValue;
        // A peek keeps the reply for the next reader, and a real read clears it.
        HasReply = peek;
        cs_leave(&Lock);
        return true;
    }
    if (Queue) {
        // HasReply is tested too, because Reply wakes readers through the same semaphore.
        while (Count == 0 && Queue && !HasReply) {
            cs_leave(&Lock);
            bool woken = Items.Wait(0);
            cs_enter(&Lock);
            if (!woken && thread_stop_requested()) {
                cs_leave(&Lock);
                return false;
            }
        }
        if (HasReply) {
            *value = ReplyValue;
            HasReply = peek;
            cs_leave(&Lock);
            return true;
        }
        if (!Queue) {
            cs_leave(&Lock);
            Items.Release(1); // pass the release on to the next waiter
            return false;
        }
        *value = Buffer[ReadPos];
        // A peek leaves the value in place and so frees no room to announce.
        if (!peek) {
            Count--;
            ReadPos = (ReadPos + 1) % Capacity;
        }
        cs_leave(&Lock);
        if (!peek)
            Space.Release(1);
        return true;
    }
    *value = Buffer[0];
    cs_leave(&Lock);
    return true;
}

// Only the SPU's side is held to the channel's direction; Write itself does not check the type.
bool SPU_Channel::SpuWrite(u32 value)
{
    if (Type != SPU_CHANNEL_WRITE_QUEUE && Type != SPU_CHANNEL_WRITE_REG)
        FATAL("Write to unknown channel 0x%x!!!\n", Number);
    return Write(value);
}

bool SPU_Channel::SpuRead(u32* value)
{
    if (Type != SPU_CHANNEL_READ_QUEUE && Type != SPU_CHANNEL_READ_REG)
        FATAL("Read from unknown channel 0x%x!!!\n", Number);
    return Read(false, value);
}

// Counts what the SPU can do without blocking. With a capacity of 4 and one value queued, a read
// queue gives 1, or 2 with a reply waiting, and a write queue gives 3.
u32 SPU_Channel::GetCount()
{
    CsScope scope(&Lock);
    switch (Type) {
    case SPU_CHANNEL_READ_QUEUE:
        return Count + HasReply;
    case SPU_CHANNEL_WRITE_QUEUE:
        return Capacity - Count;
    case SPU_CHANNEL_READ_REG:
    case SPU_CHANNEL_WRITE_REG:
        return 1;
    default:
        FATAL("Get count from unknown channel 0x%x!!!\n", Number);
    }
}

u32 SPU_Channel::GetQueued()
{
    CsScope scope(&Lock);
    return Count + HasReply;
}

u32 SPU_Channel::GetFree()
{
    CsScope scope(&Lock);
    return Capacity - Count;
}

// Never waits for room, as the reply takes no queue slot. A second reply before a read replaces
// the first.
void SPU_Channel::Reply(u32 value)
{
    cs_enter(&Lock);
    HasReply = 1;
    ReplyValue = value;
    cs_leave(&Lock);
    Items.Release(1);
}

void SPU_Channel::Release()
{
    cs_enter(&Lock);
    // Cleared before the semaphores are released, so that woken threads find it 0 and give up. If
    // more threads sleep than Capacity, each one that leaves wakes the next.
    Queue = 0;
    cs_leave(&Lock);
    // A semaphore already at its maximum has no sleeper to wake.
    Items.Release((i32)Capacity);
    Space.Release((i32)Capacity);
}
