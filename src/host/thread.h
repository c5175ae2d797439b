// Host threads, locks and the high-resolution timer. The only place that starts
// host threads or touches host synchronisation objects.
#pragma once
#include <atomic>
#include "../types.h"

// A host critical section, opaque so that users need not see the host headers.
struct CriticalSection
{
    alignas(8) u8 Storage[40];
};

void cs_init(CriticalSection* cs);
void cs_enter(CriticalSection* cs);
void cs_leave(CriticalSection* cs);
void cs_delete(CriticalSection* cs);

// A module-wide critical section, set up by its constructor; made a function-local
// static, it is ready on first use from any thread.
struct ModuleLock
{
    ModuleLock() { cs_init(&Cs); }
    CriticalSection Cs;
};

// Holds a critical section for the rest of a scope.
class CsScope
{
public:
    explicit CsScope(CriticalSection* cs) : Cs(cs) { cs_enter(cs); }
    ~CsScope() { cs_leave(Cs); }
    CsScope(const CsScope&) = delete;
    CsScope& operator=(const CsScope&) = delete;

private:
    CriticalSection* Cs;
};

// Not recursive: locking it again from the owning thread never returns.
class Mutex
{
public:
    void Init();
    void Destroy();
    void Lock();
    void Unlock();

private:
    CriticalSection Cs;
    u8 Locked;
};

typedef void (*ThreadFunc)(void* arg);

// Started at construction; the owner joins it before destroying it.
class Thread
{
public:
    Thread(ThreadFunc func, void* arg);
    ~Thread();
    void Join();
    // Waits for the host thread to end; false when the caller's stop request
    // came first (the thread may still run).
    bool WaitEnd();
    bool Joinable();
    u32 GetId();

private:
    static unsigned __stdcall Trampoline(void* info);

    void* Handle;
    Mutex DataLock;
    u8 NotAThread;
    u32 ThreadId;
};

class CondVar
{
public:
    CondVar();
    ~CondVar();
    // Waits for a notification with the caller's mutex released meanwhile.
    void Wait(Mutex* mutex);
    void WaitEvents();
    void NotifyOne();
    void NotifyAll();

private:
    u32 Waiters;
    void* WakeOne;
    void* WakeAll;
    CriticalSection CountLock;
};

// Elapsed time from the host's performance counter.
struct Timer
{
    Timer();
    void Restart();
    double ElapsedMs() const;

    i64 Frequency;
    i64 Start;
};

i64 timer_counter();

u32 thread_hardware_concurrency();
// Ends the process at once with status, from any thread. No static destructor
// and no library's detach runs: they could wait for a lock that another thread,
// ended in the middle, still holds (under Wine the graphics libraries' do).
[[noreturn]] void thread_exit_process(u32 status);
u32 thread_current_id();
// Ends early when the calling thread's stop request is set.
void thread_sleep(u32 ms);

// A host thread that runs a guest thread names the guest's stop request here
// (null: none), so that its blocking waits (Semaphore::Wait, Thread::WaitEnd,
// thread_sleep) give up once the guest is asked to stop. They look at it every
// THREAD_STOP_POLL_MS. Returns the request named before.
enum : u32 { THREAD_STOP_POLL_MS = 20 };
const std::atomic<u8>* thread_set_stop_request(const std::atomic<u8>* stop);
bool thread_stop_requested();
// Such a thread may also name a count (null: none) that those blocking waits
// raise while they wait, so that another thread can tell a thread held in a
// wait from one that runs. Returns the count named before.
std::atomic<u32>* thread_set_wait_count(std::atomic<u32>* count);
// The longest a wait of ms milliseconds may block before it looks again.
u32 thread_wait_slice(u32 ms);
// Waits, as one of those blocking waits, until a host object (an event, a
// thread) is signalled (true) or the caller's stop request comes (false).
bool thread_wait_object(void* handle);
// Waits on a slim lock's condition variable, the lock held by the caller, until
// ready(arg) holds (true), ms milliseconds pass (0: without limit) or the
// caller's stop request comes (false). The lock is held again on return.
bool thread_wait_condition(void* lock, void* cond, u32 ms, bool (*ready)(const void* arg), const void* arg);
