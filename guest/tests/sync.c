/* LV2 mutexes, semaphores and event queues shared by the main thread and a
   worker thread: a counter both raise under one mutex, a semaphore that
   orders their output, and requests and replies through two queues. Only
   one thread prints at a time, so the output is the same on every run. */
#include <lv2.h>
#include <out.h>
#include <sysPrxForUser.h>

/* Lets two threads share LV2 objects while keeping the output in a fixed order. main creates the
   objects and tries the error cases while it is alone, then starts the worker and waits on
   g_ready, which the worker posts after its last print. Both then raise g_counter under g_mutex.
   After that main sends requests through one queue, and the worker answers through the other. main
   joins the worker before it reads the counter and destroys the objects. */
enum { ROUNDS = 3, INCREMENTS = 2000, QUEUE_SIZE = 4 };

/* main fills these in before it creates the worker, so the worker can read them without a lock. */
static uint32_t g_mutex, g_ready, g_requests, g_replies, g_reply_port;
static volatile uint32_t g_counter;

static void count_under_mutex(void)
{
    for (int i = 0; i < INCREMENTS; i++) {
        sys_mutex_lock(g_mutex, 0);
        /* A read followed by a write: without the mutex, one thread could overwrite the other's
           step and the total would fall short of 4000. */
        g_counter = g_counter + 1;
        sys_mutex_unlock(g_mutex);
    }
}

static void worker(uint64_t argument)
{
    out_printf("worker: started with 0x%llx\n", (unsigned long long)argument);
    out_printf("worker: unlock of a mutex it does not hold = %08x\n", (uint32_t)sys_mutex_unlock(g_mutex));
    /* Passes the right to print to main; the worker must print nothing after this. */
    sys_semaphore_post(g_ready, 1);
    count_under_mutex();
    for (int round = 0; round < ROUNDS; round++) {
        sys_event_t request;
        /* A time-out of 0 waits without limit. */
        int32_t r = sys_event_queue_receive(g_requests, &request, 0);
        /* The reply shows that every field arrived. Request 2 carries 2, 2 and 100, so its reply
           is 20, 102 and the source of the request. */
        sys_event_port_send(g_reply_port, r == 0 ? request.data1 * 10 : 0xBAD, request.data2 + request.data3,
                            request.source);
    }
    /* Started with 0x1000, the thread ends with status 0x1001, which main prints after the join. */
    sys_ppu_thread_exit(argument + 1);
}

int main(void)
{
    const sys_mutex_attribute_t mutex_attr = {SYS_SYNC_PRIORITY, SYS_SYNC_NOT_RECURSIVE, {0}};
    const sys_semaphore_attribute_t sem_attr = {SYS_SYNC_FIFO, {0}};
    const sys_event_queue_attribute_t queue_attr = {SYS_SYNC_FIFO, SYS_PPU_QUEUE, "sync"};
    uint32_t request_port;
    out_printf("mutex create = %d\n", sys_mutex_create(&g_mutex, &mutex_attr));
    /* Starts at 0 with a maximum of 1, so the wait before the worker exists has to time out. */
    out_printf("semaphore create = %d\n", sys_semaphore_create(&g_ready, &sem_attr, 0, 1));
    out_printf("queue create = %d %d\n", sys_event_queue_create(&g_requests, &queue_attr, 0, QUEUE_SIZE),
               sys_event_queue_create(&g_replies, &queue_attr, 0, QUEUE_SIZE));
    out_printf("port create = %d %d\n", sys_event_port_create(&request_port, SYS_EVENT_PORT_LOCAL, 0x5245513031ull),
               sys_event_port_create(&g_reply_port, SYS_EVENT_PORT_LOCAL, 0));
    out_printf("port connect = %d %d\n", sys_event_port_connect_local(request_port, g_requests),
               sys_event_port_connect_local(g_reply_port, g_replies));

    /* The worker is not running yet: these cannot race with it. */
    sys_mutex_lock(g_mutex, 0);
    /* The mutex is not recursive, so its owner gets an error back instead of waiting for itself. */
    out_printf("relock = %08x\n", (uint32_t)sys_mutex_lock(g_mutex, 0));
    out_printf("destroy while held = %08x\n", (uint32_t)sys_mutex_destroy(g_mutex));
    sys_mutex_unlock(g_mutex);
    out_printf("wait with a time-out = %08x\n", (uint32_t)sys_semaphore_wait(g_ready, 1000));
    sys_event_t event = {1, 2, 3, 4};
    out_printf("receive with a time-out = %08x, event kept = %d\n",
               (uint32_t)sys_event_queue_receive(g_replies, &event, 500), event.data3 == 4);

    uint64_t thread;
    /* The worker prints first: nothing is printed here until it has posted. */
    int32_t created = sys_ppu_thread_create(&thread, KIT_FDESC(worker), 0x1000, 1000, 0x4000,
                                            SYS_PPU_THREAD_CREATE_JOINABLE, "worker");
    int32_t waited = sys_semaphore_wait(g_ready, 0);
    out_printf("thread create = %d, semaphore wait = %d\n", created, waited);
    /* The wait has brought the count back to 0, and adding 2 would pass the maximum of 1. */
    out_printf("post past the maximum = %08x\n", (uint32_t)sys_semaphore_post(g_ready, 2));
    count_under_mutex();
    /* Three rounds fit in a queue of four, so no request finds it full even if the worker has
       received none. */
    for (int round = 1; round <= ROUNDS; round++)
        out_printf("request %d = %d\n", round, sys_event_port_send(request_port, round, round, 100));
    for (int round = 1; round <= ROUNDS; round++) {
        int32_t r = sys_event_queue_receive(g_replies, &event, 0);
        out_printf("reply %d = %d: source %llu, %llu %llu %llx\n", round, r, (unsigned long long)event.source,
                   (unsigned long long)event.data1, (unsigned long long)event.data2,
                   (unsigned long long)event.data3);
    }

    uint64_t status = 0;
    out_printf("join = %d, status 0x%llx\n", sys_ppu_thread_join(thread, &status), (unsigned long long)status);
    /* Read after the join, when both loops are over: 2 * 2000 = 4000. */
    out_printf("counter = %u\n", g_counter);

    out_printf("destroy queue = %d\n", sys_event_queue_destroy(g_requests, 0));
    out_printf("send to a destroyed queue = %08x\n", (uint32_t)sys_event_port_send(request_port, 0, 0, 0));
    out_printf("mutex destroy = %d, again = %08x\n", sys_mutex_destroy(g_mutex), (uint32_t)sys_mutex_destroy(g_mutex));
    return 0;
}
