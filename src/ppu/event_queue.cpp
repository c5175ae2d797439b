/*
 * Passes four-word events from senders to receivers through bounded rings, with ids that index two
 * static tables, one of queues and one of ports. A send through a port goes from port to queue id
 * to ring under the table lock; a receive takes that lock only to look the queue up and to sign
 * off, and waits without it. The receiver count and the detached mark let a forced destroy retire
 * an id while its queue object lives on for the receivers still inside. event_init_tables has to
 * run first, as it creates the lock and marks the slots free.
 */
#include "ppu/event_queue.h"
#include <cstring>
#include "log.h"
#include "lv2_sync.h"
#include "memtrack.h"
#include "syscall_args.h"

struct EventQueueSlot
{
    // 1 while the slot can be handed out. A zeroed slot therefore counts as taken, so
    // event_init_tables has to set this.
    u8 Free;
    // Owned by the slot until event_queue_destroy deletes it or leaves it to its last receiver.
    EventQueue* Queue;
    u32 Protocol;
    u32 Type;
    u8 Name[8];
    u64 Key;
};

struct EventPortSlot
{
    u8 Free;
    u32 Type;
    // Goes out as the Source word of the events sent through this port.
    u64 Name;
    // A queue id rather than a pointer, so each send looks the queue up again.
    u32 Queue;
};

static EventQueueSlot g_event_queues[EVENT_QUEUE_MAX];
static EventPortSlot g_event_ports[EVENT_PORT_MAX];
// Guards both tables and the receiver counts. Senders push under it, so a
// queue cannot be deleted under a sender; lock order: table, then a queue's
// data lock.
static CriticalSection g_event_table_lock;
static bool g_event_lock_ready;

// size must be at least 1, because ring positions are taken modulo it; event_queue_create refuses
// 0.
EventQueue::EventQueue(u32 size)
{
    Cancelled = 0;
    Size = size;
    Receivers = 0;
    Detached = 0;
    Ring = TRACKED_NEW SysEvent[size];
    Count = 0;
    Read = 0;
    Write = -1;
    cs_init(&DataLock);
    // A single permit makes this a mutex whose wait can time out.
    ReceiveGate.Init(1, 1);
    Wake.Init(0, (i32)size);
}

// No thread may still be in Push or Receive: the table lock keeps senders out, and a receiver
// count of 0 shows that no receiver is left.
EventQueue::~EventQueue()
{
    cs_delete(&DataLock);
    delete[] Ring;
}

bool EventQueue::Push(const SysEvent& event)
{
    if (Cancelled)
        return false;
    cs_enter(&DataLock);
    bool room = Count < Size;
    if (room) {
        // With Size 4 and Write 3 the next slot is 4 % 4 = 0; from the initial -1 the first push
        // lands in slot 0.
        Write = (i32)(((u32)(Write + 1)) % Size);
        Ring[Write] = event;
        Count++;
    }
    cs_leave(&DataLock);
    // Only a hint: the count is the truth, and a full semaphore stays full.
    if (room)
        Wake.Release(1);
    return room;
}

// Takes the gate, then waits for Count to leave 0, dropping DataLock around each wait so that Push
// can get in. Each return past the gate gives the permit back; a path that kept it would shut out
// the receivers behind.
EventReceiveResult EventQueue::Receive(SysEvent* event, u32 ms)
{
    if (Cancelled)
        return EVENT_RECEIVE_CANCELLED;
    // A receiver queued behind another keeps its time-out and its stop request.
    Timer waited;
    waited.Restart();
    if (!ReceiveGate.Wait(ms))
        return EVENT_RECEIVE_TIMED_OUT;
    // A receiver that queued behind another may find the queue cancelled.
    if (Cancelled) {
        ReceiveGate.Release(1);
        return EVENT_RECEIVE_CANCELLED;
    }
    cs_enter(&DataLock);
    // A wake-up does not promise an event: a receiver that finds one at once takes it without
    // using up its wake-up, and Clear leaves wake-ups behind. So Count is tested again after each
    // wait.
    while (Count == 0) {
        cs_leave(&DataLock);
        u32 left = 0;
        if (ms) {
            double elapsed = waited.ElapsedMs();
            if (elapsed >= ms) {
                ReceiveGate.Release(1);
                return EVENT_RECEIVE_TIMED_OUT;
            }
            // With ms 100 and 30.6 ms gone, 70 ms are left. As elapsed is below ms here, the
            // result is at least 1 and cannot turn into 0, which would mean waiting without limit.
            left = ms - (u32)elapsed;
        }
        if (!Wake.Wait(left)) {
            ReceiveGate.Release(1);
            return EVENT_RECEIVE_TIMED_OUT;
        }
        if (Cancelled) {
            ReceiveGate.Release(1);
            return EVENT_RECEIVE_CANCELLED;
        }
        cs_enter(&DataLock);
    }
    *event = Ring[Read];
    Count--;
    Read = (Read + 1) % Size;
    cs_leave(&DataLock);
    ReceiveGate.Release(1);
    return EVENT_RECEIVE_DONE;
}

// Drops the events but not the wake-ups released for them. Read and Write go back together, so
// that the next push and the next receive meet at slot 0.
void EventQueue::Clear()
{
    cs_enter(&DataLock);
    Count = 0;
    Read = 0;
    Write = -1;
    cs_leave(&DataLock);
}

void EventQueue::Cancel()
{
    // Set before the wake-up: a receiver woken first could see the flag still clear and the ring
    // empty, and go back to waiting.
    Cancelled = 1;
    // Only the receiver past the receive gate waits on the semaphore; the
    // ones queued at the gate see the flag when they pass it. If the
    // semaphore is already full the release is refused, and the waiter does
    // not block anyway.
    Wake.Release(1);
}

void event_init_tables()
{
    if (!g_event_lock_ready) {
        cs_init(&g_event_table_lock);
        g_event_lock_ready = true;
    }
    for (u32 i = 0; i < EVENT_QUEUE_MAX; i++) {
        // On a repeated call this frees the queues still in the table; on the first one the
        // pointers are null.
        delete g_event_queues[i].Queue;
        g_event_queues[i] = EventQueueSlot();
        g_event_queues[i].Free = 1;
    }
    for (u32 i = 0; i < EVENT_PORT_MAX; i++) {
        g_event_ports[i] = EventPortSlot();
        g_event_ports[i].Free = 1;
        // 0 is a valid queue id, so a zeroed port would look connected to queue 0.
        g_event_ports[i].Queue = EVENT_NOT_CONNECTED;
    }
}

// The caller holds the table lock and must not use the slot after leaving it, since another thread
// may then free or reuse it.
static EventQueueSlot* queue_find(u32 id)
{
    if (id >= EVENT_QUEUE_MAX || g_event_queues[id].Free)
        return nullptr;
    return &g_event_queues[id];
}

static EventPortSlot* port_find(u32 port)
{
    if (port >= EVENT_PORT_MAX || g_event_ports[port].Free)
        return nullptr;
    return &g_event_ports[port];
}

// The lowest free index becomes the id, so the id of a destroyed queue can pass to a later one.
u32 event_queue_create(u32* id, const EventQueueAttribute& attribute, u64 key, u32 size)
{
    if (size < 1 || size > EVENT_QUEUE_SIZE_MAX)
        return LV2_EINVAL;
    if (attribute.Protocol != LV2_PROTOCOL_FIFO && attribute.Protocol != LV2_PROTOCOL_PRIORITY)
        FATAL("unknown attr_protocol %u\n", attribute.Protocol);
    if (attribute.Type != EVENT_QUEUE_TYPE_PPU)
        FATAL("unknown type %u", attribute.Type);
    cs_enter(&g_event_table_lock);
    u32 index = 0;
    while (index < EVENT_QUEUE_MAX && !g_event_queues[index].Free)
        index++;
    if (index == EVENT_QUEUE_MAX) {
        cs_leave(&g_event_table_lock);
        return LV2_ENOMEM;
    }
    EventQueueSlot* slot = &g_event_queues[index];
    slot->Free = 0;
    slot->Protocol = attribute.Protocol;
    slot->Type = attribute.Type;
    memcpy(slot->Name, attribute.Name, sizeof(slot->Name));
    slot->Key = key;
    slot->Queue = TRACKED_NEW EventQueue(size);
    *id = index;
    cs_leave(&g_event_table_lock);
    return LV2_OK;
}

// A queue without receivers is deleted here in either mode. With receivers inside,
// EVENT_DESTROY_NORMAL gives LV2_EBUSY, while a forced destroy cancels their waits and leaves the
// object to them.
u32 event_queue_destroy(u32 id, u32 mode)
{
    cs_enter(&g_event_table_lock);
    EventQueueSlot* slot = queue_find(id);
    if (!slot) {
        cs_leave(&g_event_table_lock);
        return LV2_ESRCH;
    }
    // A port that kept the id would send into whichever queue is given this slot next.
    for (u32 i = 0; i < EVENT_PORT_MAX; i++)
        if (!g_event_ports[i].Free && g_event_ports[i].Queue == id)
            g_event_ports[i].Queue = EVENT_NOT_CONNECTED;
    EventQueue* queue = slot->Queue;
    queue->Clear();
    if (queue->Receivers) {
        if (mode == EVENT_DESTROY_NORMAL) {
            cs_leave(&g_event_table_lock);
            return LV2_EBUSY;
        }
        // The last receiver to leave deletes the queue.
        queue->Cancel();
        // Set under the lock that event_queue_receive takes to count itself out, so the last
        // receiver cannot slip away between the test of Receivers and this mark.
        queue->Detached = 1;
    } else {
        delete queue;
    }
    // event_init_tables deletes what the slots hold, so a deleted or detached queue must not stay
    // here.
    slot->Queue = nullptr;
    slot->Free = 1;
    cs_leave(&g_event_table_lock);
    return LV2_OK;
}

// Counts in under the table lock, waits without it and counts out under it again. Holding it
// through the wait would shut out the senders, and no event could arrive.
u32 event_queue_receive(u32 id, SysEvent* event, u64 timeout_us)
{
    cs_enter(&g_event_table_lock);
    EventQueueSlot* slot = queue_find(id);
    if (!slot) {
        cs_leave(&g_event_table_lock);
        return LV2_ESRCH;
    }
    // Kept as a pointer because the slot may be free, or hold another queue, by the time the wait
    // ends.
    EventQueue* queue = slot->Queue;
    queue->Receivers++;
    cs_leave(&g_event_table_lock);

    EventReceiveResult received = queue->Receive(event, lv2_timeout_ms(timeout_us));

    cs_enter(&g_event_table_lock);
    // If two receivers wait during a forced destroy, the first to leave brings the count to 1 and
    // just returns; the second brings it to 0 and deletes the queue.
    if (--queue->Receivers == 0 && queue->Detached)
        delete queue;
    cs_leave(&g_event_table_lock);

    if (received == EVENT_RECEIVE_CANCELLED)
        return LV2_ECANCELED;
    if (received == EVENT_RECEIVE_TIMED_OUT)
        return LV2_ETIMEDOUT;
    return LV2_OK;
}

u32 event_queue_send(u32 id, u64 source, u64 data1, u64 data2, u64 data3)
{
    cs_enter(&g_event_table_lock);
    EventQueueSlot* slot = queue_find(id);
    u32 result = LV2_OK;
    if (!slot)
        result = LV2_ESRCH;
    else if (!slot->Queue->Push(SysEvent{source, data1, data2, data3}))
        result = LV2_EBUSY;
    cs_leave(&g_event_table_lock);
    return result;
}

u32 event_port_create(u32* id, u32 type, u64 name)
{
    if (type != EVENT_PORT_TYPE_LOCAL)
        FATAL("unknown port_type %d\n", (i32)type);
    cs_enter(&g_event_table_lock);
    u32 index = 0;
    while (index < EVENT_PORT_MAX && !g_event_ports[index].Free)
        index++;
    if (index == EVENT_PORT_MAX) {
        cs_leave(&g_event_table_lock);
        return LV2_ENOMEM;
    }
    EventPortSlot* slot = &g_event_ports[index];
    slot->Free = 0;
    slot->Type = type;
    // A port created with name 0 in slot 2 sends events whose Source is 2.
    slot->Name = name ? name : index;
    slot->Queue = EVENT_NOT_CONNECTED;
    *id = index;
    cs_leave(&g_event_table_lock);
    return LV2_OK;
}

// Only Free changes, as event_port_create overwrites the other fields when it hands the slot out
// again.
u32 event_port_destroy(u32 port)
{
    cs_enter(&g_event_table_lock);
    EventPortSlot* slot = port_find(port);
    u32 result = LV2_OK;
    if (!slot)
        result = LV2_ESRCH;
    else if (slot->Queue != EVENT_NOT_CONNECTED)
        result = LV2_EISCONN;
    else
        slot->Free = 1;
    cs_leave(&g_event_table_lock);
    return result;
}

// Both lookups and the store share one hold of the lock, so the queue cannot be destroyed in
// between and leave its id in the port.
u32 event_port_connect_local(u32 port, u32 queue)
{
    cs_enter(&g_event_table_lock);
    EventPortSlot* slot = port_find(port);
    u32 result = LV2_OK;
    if (!slot || !queue_find(queue))
        result = LV2_ESRCH;
    else if (slot->Queue != EVENT_NOT_CONNECTED)
        result = LV2_EISCONN;
    else
        slot->Queue = queue;
    cs_leave(&g_event_table_lock);
    return result;
}

u32 event_port_disconnect(u32 port)
{
    cs_enter(&g_event_table_lock);
    EventPortSlot* slot = port_find(port);
    u32 result = LV2_OK;
    if (!slot)
        result = LV2_ESRCH;
    else if (slot->Queue == EVENT_NOT_CONNECTED)
        result = LV2_ENOTCONN;
    else
        slot->Queue = EVENT_NOT_CONNECTED;
    cs_leave(&g_event_table_lock);
    return result;
}

u32 event_port_send(u32 port, u64 data1, u64 data2, u64 data3)
{
    cs_enter(&g_event_table_lock);
    EventPortSlot* slot = port_find(port);
    u32 result = LV2_OK;
    // EVENT_NOT_CONNECTED lies beyond the table, so queue_find gives null for an unconnected port
    // without a test of its own.
    EventQueueSlot* target = slot ? queue_find(slot->Queue) : nullptr;
    if (!slot)
        result = LV2_ESRCH;
    else if (!target)
        result = LV2_ENOTCONN;
    else if (!target->Queue->Push(SysEvent{slot->Name, data1, data2, data3}))
        result = LV2_EBUSY;
    cs_leave(&g_event_table_lock);
    return result;
}

// The system calls. A guest record that cannot be read, or an out location that
// cannot be written, is refused with LV2_EFAULT before anything changes.

void sys_event_queue_create(PpuContext* ctx)
{
    if (syscall_arg(ctx, 1) == 0 || syscall_arg(ctx, 2) == 0)
        return syscall_return(ctx, LV2_EINVAL);
    // Resolved before the queue is created; otherwise a queue could exist whose id the guest never
    // learns.
    u8* out = syscall_out(ctx, 1, 4);
    const u8* guest = syscall_in(ctx, 2, 16);
    if (!out || !guest)
        return syscall_return(ctx, LV2_EFAULT);
    // The guest record holds the protocol at byte 0, the type at byte 4 and the name in bytes 8 to
    // 15.
    EventQueueAttribute attribute;
    attribute.Protocol = syscall_load_u32(guest);
    attribute.Type = syscall_load_u32(guest + 4);
    memcpy(attribute.Name, guest + 8, sizeof(attribute.Name));
    u32 id;
    u32 result = event_queue_create(&id, attribute, syscall_arg64(ctx, 3), syscall_arg(ctx, 4));
    if (result == LV2_OK)
        syscall_store_u32(out, id);
    syscall_return(ctx, result);
}

void sys_event_queue_destroy(PpuContext* ctx)
{
    // Compared in 64 bits before it is narrowed: 0x100000000 would otherwise become 0 and pass as
    // a normal destroy.
    u64 mode = syscall_arg64(ctx, 2);
    if (mode > EVENT_DESTROY_FORCE)
        return syscall_return(ctx, LV2_EINVAL);
    syscall_return(ctx, event_queue_destroy(syscall_arg(ctx, 1), (u32)mode));
}

void sys_event_queue_receive(PpuContext* ctx)
{
    // Checked before the wait, because an event taken from the ring cannot be put back.
    u8* out = syscall_out(ctx, 2, 32);
    if (!out)
        return syscall_return(ctx, LV2_EFAULT);
    SysEvent event;
    u32 result = event_queue_receive(syscall_arg(ctx, 1), &event, syscall_arg64(ctx, 3));
    if (result == LV2_OK) {
        const u64 words[4] = {event.Source, event.Data1, event.Data2, event.Data3};
        for (u32 i = 0; i < 4; i++) {
            // The guest gets the event twice: in registers 4 to 7, Source first, and in memory at
            // offsets 0, 8, 16 and 24.
            ctx->gpr[4 + i] = words[i];
            syscall_store_u64(out + 8 * i, words[i]);
        }
    }
    syscall_return(ctx, result);
}

void sys_event_port_create(PpuContext* ctx)
{
    if (syscall_arg(ctx, 1) == 0)
        return syscall_return(ctx, LV2_EINVAL);
    u8* out = syscall_out(ctx, 1, 4);
    if (!out)
        return syscall_return(ctx, LV2_EFAULT);
    u32 id;
    u32 result = event_port_create(&id, syscall_arg(ctx, 2), syscall_arg64(ctx, 3));
    if (result == LV2_OK)
        syscall_store_u32(out, id);
    syscall_return(ctx, result);
}

void sys_event_port_destroy(PpuContext* ctx)
{
    syscall_return(ctx, event_port_destroy(syscall_arg(ctx, 1)));
}

void sys_event_port_connect_local(PpuContext* ctx)
{
    syscall_return(ctx, event_port_connect_local(syscall_arg(ctx, 1), syscall_arg(ctx, 2)));
}

void sys_event_port_disconnect(PpuContext* ctx)
{
    syscall_return(ctx, event_port_disconnect(syscall_arg(ctx, 1)));
}

void sys_event_port_send(PpuContext* ctx)
{
    syscall_return(ctx, event_port_send(syscall_arg(ctx, 1), syscall_arg64(ctx, 2), syscall_arg64(ctx, 3),
                                        syscall_arg64(ctx, 4)));
}
