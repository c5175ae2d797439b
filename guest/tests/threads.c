/* PPU threads through sysPrxForUser: create, get_id, exit and join, a
   detached thread, sys_ppu_thread_once raced by several threads, and
   light-weight mutexes guarding a shared total. */
#include <lv2.h>
#include <out.h>
#include <sysPrxForUser.h>

/* Checks thread creation, joining, one-time initialization and light-weight mutexes from main.
   Four workers each record their id, race for init_once and add to g_total under g_lock; main
   joins them all before it reads the results. The detached thread is tried next, kept alive by the
   same lock and reporting through g_detached_done. The remaining checks need no other thread and
   use mutex records of their own, until g_lock is destroyed at the end. */
enum { WORKERS = 4, INCREMENTS = 1000 };

static sys_lwmutex_t g_lock, g_zeroed; /* the vector unit is not there for a zeroed local */
static volatile uint64_t g_total;
/* Each worker writes only its own slot, and main reads the slot after joining that worker, so no
   lock is needed. */
static volatile uint64_t g_ids[WORKERS];
/* Static storage starts this at zero, the state in which the routine has not run; all callers must
   pass this same word. */
static int32_t g_once;
static volatile uint32_t g_once_runs;
static volatile uint32_t g_detached_done;

static void init_once(void)
{
    /* A slow body widens the window in which the other callers arrive. */
    sys_timer_usleep(2000);
    /* Not locked: sys_ppu_thread_once has to keep this to one run, and a second run would be
       counted here. */
    g_once_runs = g_once_runs + 1;
}

static void worker(uint64_t index)
{
    uint64_t id = 0;
    sys_ppu_thread_get_id(&id);
    g_ids[index] = id;
    sys_ppu_thread_once(&g_once, KIT_FDESC(init_once));
    for (int i = 0; i < INCREMENTS; i++) {
        sys_lwmutex_lock(&g_lock, 0);
        /* Worker 0 adds 1 each time and worker 3 adds 4, so the total is 1000 * (1 + 2 + 3 + 4) =
           10000. */
        g_total = g_total + index + 1;
        sys_lwmutex_unlock(&g_lock);
    }
    /* The status differs for each worker, 0x102 for index 2, so a mixed-up join would show. */
    sys_ppu_thread_exit(0x100 + index);
}

static void detached(uint64_t argument)
{
    sys_lwmutex_lock(&g_lock, 0);
    /* The value doubles as the flag main polls, so the argument must not be zero; main passes 7. */
    g_detached_done = (uint32_t)argument;
    sys_lwmutex_unlock(&g_lock);
    sys_ppu_thread_exit(0);
}

int main(void)
{
    const sys_lwmutex_attribute_t attr = {SYS_SYNC_PRIORITY, SYS_SYNC_NOT_RECURSIVE, "total"};
    out_printf("lwmutex create = %d\n", sys_lwmutex_create(&g_lock, &attr));
    uint64_t main_id = 0;
    out_printf("get_id = %d\n", sys_ppu_thread_get_id(&main_id));

    uint64_t ids[WORKERS];
    for (int i = 0; i < WORKERS; i++) {
        int32_t r = sys_ppu_thread_create(&ids[i], KIT_FDESC(worker), i, 1000, 0x4000,
                                          SYS_PPU_THREAD_CREATE_JOINABLE, "worker");
        out_printf("create %d = %d, a new id %d\n", i, r, ids[i] != main_id);
    }
    for (int i = 0; i < WORKERS; i++) {
        uint64_t status = 0;
        int32_t r = sys_ppu_thread_join(ids[i], &status);
        out_printf("join %d = %d, status 0x%llx, its get_id matches %d\n", i, r, (unsigned long long)status,
                   g_ids[i] == ids[i]);
    }
    out_printf("total = %llu\n", (unsigned long long)g_total);
    out_printf("once ran %u time(s), word %d\n", g_once_runs, g_once);
    /* The word now records a finished run, so the count printed next should still be 1. */
    sys_ppu_thread_once(&g_once, KIT_FDESC(init_once));
    out_printf("once again: ran %u time(s)\n", g_once_runs);

    uint64_t status = 0;
    /* A thread waiting for its own end would never wake, so an error code is expected here. */
    out_printf("join self = %08x\n", (uint32_t)sys_ppu_thread_join(main_id, &status));
    out_printf("join a joined thread = %08x\n", (uint32_t)sys_ppu_thread_join(ids[0], &status));

    /* The detached thread waits on the lock held here, so it is alive when joined. */
    uint64_t detached_id;
    sys_lwmutex_lock(&g_lock, 0);
    /* Flags of 0 leave out SYS_PPU_THREAD_CREATE_JOINABLE, which makes the thread detached. */
    out_printf("create detached = %d\n",
               sys_ppu_thread_create(&detached_id, KIT_FDESC(detached), 7, 1000, 0x4000, 0, "detached"));
    out_printf("join detached = %08x\n", (uint32_t)sys_ppu_thread_join(detached_id, &status));
    /* Must come before the loop: the thread sets the flag only once it has the lock, so waiting
       with the lock held would never end. */
    sys_lwmutex_unlock(&g_lock);
    while (!g_detached_done)
        sys_timer_usleep(100);
    out_printf("detached thread saw %u\n", g_detached_done);

    sys_lwmutex_t recursive;
    const sys_lwmutex_attribute_t recursive_attr = {SYS_SYNC_FIFO, SYS_SYNC_RECURSIVE, "rec"};
    out_printf("recursive create = %d\n", sys_lwmutex_create(&recursive, &recursive_attr));
    out_printf("lock twice = %d %d, unlock twice = %d %d\n", sys_lwmutex_lock(&recursive, 0),
               sys_lwmutex_lock(&recursive, 0), sys_lwmutex_unlock(&recursive), sys_lwmutex_unlock(&recursive));
    out_printf("destroy = %d, again = %08x\n", sys_lwmutex_destroy(&recursive),
               (uint32_t)sys_lwmutex_destroy(&recursive));
    /* g_zeroed has not been through sys_lwmutex_create at this point; it holds only the zeros of
       static storage. */
    out_printf("lock a zeroed record = %08x\n", (uint32_t)sys_lwmutex_lock(&g_zeroed, 0));
    const sys_lwmutex_attribute_t bad_attr = {3, SYS_SYNC_RECURSIVE, "bad"};
    out_printf("create with protocol 3 = %08x, attribute word %x\n", (uint32_t)sys_lwmutex_create(&g_zeroed, &bad_attr),
               g_zeroed.attribute);
    out_printf("lwmutex destroy = %d\n", sys_lwmutex_destroy(&g_lock));
    return 0;
}
