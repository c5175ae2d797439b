// LV2 event queues and event ports: 32-byte events pass from senders (guest
// ports, SPU user events) to one receiver at a time. Ids index fixed tables;
// results are LV2 error codes (0 on success).
#pragma once
#include <atomic>
#include "host/semaphore.h"
#include "host/thread.h"
#include "lv2_error.h"
#include "types.h"

struct PpuContext;

struct SysEvent
{
    u64 Source;
    u64 Data1;
    u64 Data2;
    u64 Data3;
};

enum
{
    EVENT_QUEUE_MAX = 1024,
    EVENT_PORT_MAX = 1024,
    EVENT_QUEUE_SIZE_MAX = 127,
    EVENT_NOT_CONNECTED = 0xFFFFFFFF,
};

enum : u32
{
    EVENT_QUEUE_TYPE_PPU = 1,
    EVENT_PORT_TYPE_LOCAL = 1,
    EVENT_DESTROY_NORMAL = 0,
    EVENT_DESTROY_FORCE = 1,
};

enum EventReceiveResult : u32
{
    EVENT_RECEIVE_TIMED_OUT = 0,
    EVENT_RECEIVE_CANCELLED = 1,
    EVENT_RECEIVE_DONE = 2,
};

class EventQueue
{
public:
    explicit EventQueue(u32 size);
    virtual ~EventQueue();

    // False when the queue is cancelled or full.
    bool Push(const SysEvent& event);
    // Waits at most ms milliseconds (0: without limit) for the oldest event.
    EventReceiveResult Receive(SysEvent* event, u32 ms);
    void Clear();
    void Cancel();

    std::atomic<u8> Cancelled;
    u32 Size;
    // Threads between looking the queue up and leaving Receive; kept under the
    // table lock, so that a destroyed queue outlives its last receiver.
    u32 Receivers;
    u8 Detached;

private:
    SysEvent* Ring;
    u32 Count;
    u32 Read;
    i32 Write;
    CriticalSection DataLock;
    Semaphore ReceiveGate; // one receiver at a time; the others wait here, within their time-out
    Semaphore Wake;
};

struct EventQueueAttribute
{
    u32 Protocol;
    u32 Type;
    u8 Name[8];
};

// Frees every queue and port slot; called before any guest thread runs.
void event_init_tables();

u32 event_queue_create(u32* id, const EventQueueAttribute& attribute, u64 key, u32 size);
u32 event_queue_destroy(u32 id, u32 mode);
u32 event_queue_receive(u32 id, SysEvent* event, u64 timeout_us);
// The SPU side: LV2_ESRCH when no queue has the id, LV2_EBUSY when it is full
// or cancelled (the event is dropped then), else 0.
u32 event_queue_send(u32 id, u64 source, u64 data1, u64 data2, u64 data3);

u32 event_port_create(u32* id, u32 type, u64 name);
u32 event_port_destroy(u32 port);
u32 event_port_connect_local(u32 port, u32 queue);
u32 event_port_disconnect(u32 port);
u32 event_port_send(u32 port, u64 data1, u64 data2, u64 data3);

// The system calls that serve them.
void sys_event_queue_create(PpuContext* ctx);
void sys_event_queue_destroy(PpuContext* ctx);
void sys_event_queue_receive(PpuContext* ctx);
void sys_event_port_create(PpuContext* ctx);
void sys_event_port_destroy(PpuContext* ctx);
void sys_event_port_connect_local(PpuContext* ctx);
void sys_event_port_disconnect(PpuContext* ctx);
void sys_event_port_send(PpuContext* ctx);
