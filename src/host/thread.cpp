/*
 * Wraps Windows threads, locks and events, and gives blocking waits a way to end early. A thread's
 * stop request and wait count sit in thread-local pointers; thread_wait_object,
 * thread_wait_condition and thread_sleep cut their waits into slices, look at the request between
 * slices and raise the count through WaitMark. Thread runs its function in Trampoline, which marks
 * the object finished under DataLock; Join then waits for the host thread itself. Mutex::Lock,
 * Thread::Join and CondVar wait without looking at the stop request.
 */
#include "thread.h"
#include <windows.h>
#include <process.h>
#include <cerrno>
#include <cstring>
#include <exception>
#include "../log.h"
#include "../memtrack.h"

static_assert(sizeof(CRITICAL_SECTION) <= sizeof(CriticalSection::Storage), "CriticalSection too small");

static CRITICAL_SECTION* cs_host(CriticalSection* cs)
{
    return reinterpret_cast<CRITICAL_SECTION*>(cs->Storage);
}

void cs_init(CriticalSection* cs) { InitializeCriticalSection(cs_host(cs)); }
void cs_enter(CriticalSection* cs) { EnterCriticalSection(cs_host(cs)); }
void cs_leave(CriticalSection* cs) { LeaveCriticalSection(cs_host(cs)); }
void cs_delete(CriticalSection* cs) { DeleteCriticalSection(cs_host(cs)); }

static thread_local const std::atomic<u8>* t_stop_request;
static thread_local std::atomic<u32>* t_wait_count;

// Counts the calling thread as waiting for as long as it lives.
class WaitMark
{
public:
    // Keeps its own copy of the pointer, so the destructor lowers the count it raised even if
    // thread_set_wait_count names another meanwhile.
    WaitMark() : Count(t_wait_count)
    {
        if (Count)
            Count->fetch_add(1);
    }
    ~WaitMark()
    {
        if (Count)
            Count->fetch_sub(1);
    }
    WaitMark(const WaitMark&) = delete;
    WaitMark& operator=(const WaitMark&) = delete;

private:
    std::atomic<u32>* Count;
};

std::atomic<u32>* thread_set_wait_count(std::atomic<u32>* count)
{
    std::atomic<u32>* previous = t_wait_count;
    t_wait_count = count;
    return previous;
}

void Mutex::Init()
{
    cs_init(&Cs);
    Locked = 0;
}

void Mutex::Destroy()
{
    cs_delete(&Cs);
}

void Mutex::Lock()
{
    cs_enter(&Cs);
    // The critical section lets its owner in again, so Locked is what holds back a second Lock by
    // the same thread.
    while (Locked)
        Sleep(1000);
    Locked = 1;
}

void Mutex::Unlock()
{
    Locked = 0;
    cs_leave(&Cs);
}

struct ThreadStartInfo
{
    ThreadFunc Func;
    void* Arg;
    Thread* Owner;
};

Thread::Thread(ThreadFunc func, void* arg)
{
    DataLock.Init();
    // Held until Handle and ThreadId are stored: a function that returns at once can't mark the
    // object finished before then, and a GetId on another thread waits for the id.
    DataLock.Lock();
    ThreadStartInfo* info = new ThreadStartInfo{func, arg, this};
    NotAThread = 0;
    unsigned id = 0;
    Handle = (void*)_beginthreadex(nullptr, 0, Trampoline, info, 0, &id);
    // A thread that silently never runs would leave its callers waiting on it for ever.
    if (!Handle)
        FATAL("cannot start a host thread: %s\n", strerror(errno));
    ThreadId = id;
    DataLock.Unlock();
}

unsigned __stdcall Thread::Trampoline(void* arg)
{
    ThreadStartInfo* info = (ThreadStartInfo*)arg;
    info->Func(info->Arg);
    // Read before info is deleted; after the unlock below, nothing here touches the owner again.
    Thread* owner = info->Owner;
    owner->DataLock.Lock();
    owner->NotAThread = 1;
    delete info;
    owner->DataLock.Unlock();
    return 0;
}

Thread::~Thread()
{
    // Joinable here means that the function has not returned yet.
    if (Joinable())
        std::terminate();
    // The function has returned, but the host thread may still be leaving the
    // trampoline: wait for it before the lock goes away.
    Join();
    DataLock.Destroy();
}

void Thread::Join()
{
    // Always wait on the handle: a finished function does not mean the host
    // thread has stopped touching this object.
    if (!Handle)
        return;
    WaitForSingleObject(Handle, INFINITE);
    CloseHandle(Handle);
    Handle = nullptr;
}

bool Thread::WaitEnd()
{
    return !Handle || thread_wait_object(Handle);
}

bool Thread::Joinable()
{
    DataLock.Lock();
    bool joinable = !NotAThread;
    DataLock.Unlock();
    return joinable;
}

u32 Thread::GetId()
{
    DataLock.Lock();
    u32 id = NotAThread ? 0 : ThreadId;
    DataLock.Unlock();
    return id;
}

CondVar::CondVar()
{
    Waiters = 0;
    WakeOne = CreateEventA(nullptr, FALSE, FALSE, nullptr);
    WakeAll = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    if (!WakeOne || !WakeAll)
        FATAL("cannot create the events of a condition variable (error %lu)\n", GetLastError());
    cs_init(&CountLock);
}

CondVar::~CondVar()
{
    CloseHandle(WakeOne);
    CloseHandle(WakeAll);
    cs_delete(&CountLock);
}

void CondVar::Wait(Mutex* mutex)
{
    cs_enter(&CountLock);
    // Counted before the mutex is released, so a notifier that takes the mutex next sees this
    // waiter and sets an event, which stays set even if the wait has not begun.
    Waiters++;
    cs_leave(&CountLock);
    mutex->Unlock();
    WaitEvents();
    mutex->Lock();
}

void CondVar::WaitEvents()
{
    HANDLE events[2] = {WakeOne, WakeAll};
    DWORD woken = WaitForMultipleObjects(2, events, FALSE, INFINITE);
    cs_enter(&CountLock);
    Waiters--;
    // WakeAll is manual-reset and stays set to let the waiters through; the last one out resets
    // it, or later waits would end at once.
    if (woken == WAIT_OBJECT_0 + 1 && Waiters == 0)
        ResetEvent(WakeAll);
    cs_leave(&CountLock);
}

void CondVar::NotifyOne()
{
    cs_enter(&CountLock);
    // With nobody waiting no event is set, since it would stay set and release a later wait.
    bool waiting = Waiters > 0;
    cs_leave(&CountLock);
    if (waiting)
        SetEvent(WakeOne);
}

void CondVar::NotifyAll()
{
    cs_enter(&CountLock);
    bool waiting = Waiters > 0;
    cs_leave(&CountLock);
    if (waiting)
        SetEvent(WakeAll);
}

Timer::Timer()
{
    LARGE_INTEGER frequency;
    QueryPerformanceFrequency(&frequency);
    Frequency = frequency.QuadPart;
    // Call Restart before ElapsedMs: from 0 the time would run from the counter's own origin.
    Start = 0;
}

void Timer::Restart()
{
    Start = timer_counter();
}

double Timer::ElapsedMs() const
{
    return (double)(timer_counter() - Start) * 1000.0 / (double)Frequency;
}

i64 timer_counter()
{
    LARGE_INTEGER counter;
    QueryPerformanceCounter(&counter);
    return counter.QuadPart;
}

u32 thread_hardware_concurrency()
{
    SYSTEM_INFO info;
    GetSystemInfo(&info);
    return info.dwNumberOfProcessors;
}

void thread_exit_process(u32 status)
{
    TerminateProcess(GetCurrentProcess(), status);
    __builtin_unreachable();
}

u32 thread_current_id()
{
    return GetCurrentThreadId();
}

const std::atomic<u8>* thread_set_stop_request(const std::atomic<u8>* stop)
{
    const std::atomic<u8>* previous = t_stop_request;
    t_stop_request = stop;
    return previous;
}

bool thread_stop_requested()
{
    return t_stop_request && t_stop_request->load();
}

u32 thread_wait_slice(u32 ms)
{
    // With a stop request named, INFINITE becomes 20 and 5 stays 5; without one, ms comes back
    // unchanged.
    return t_stop_request && ms > THREAD_STOP_POLL_MS ? THREAD_STOP_POLL_MS : ms;
}

bool thread_wait_object(void* handle)
{
    WaitMark waiting;
    while (WaitForSingleObject(handle, thread_wait_slice(INFINITE)) != WAIT_OBJECT_0)
        if (thread_stop_requested())
            return false;
    return true;
}

bool thread_wait_condition(void* lock, void* cond, u32 ms, bool (*ready)(const void* arg), const void* arg)
{
    // The deadline is kept in counter ticks: the tick count is too coarse for
    // waits of a millisecond or two.
    LARGE_INTEGER frequency, now;
    QueryPerformanceFrequency(&frequency);
    QueryPerformanceCounter(&now);
    i64 deadline = now.QuadPart + (i64)ms * frequency.QuadPart / 1000;
    // The condition is tested before the stop request and the deadline, so one that already holds
    // returns true. The loop also absorbs wake-ups that come without it.
    while (!ready(arg)) {
        if (thread_stop_requested())
            return false;
        DWORD wait = INFINITE;
        if (ms) {
            QueryPerformanceCounter(&now);
            if (now.QuadPart >= deadline)
                return false;
            // Rounded up: with 1.5 ms left the division gives 1 and the wait is 2, so the last
            // stretch isn't spent on waits of 0 ms.
            wait = (DWORD)((deadline - now.QuadPart) * 1000 / frequency.QuadPart) + 1;
        }
        WaitMark waiting;
        SleepConditionVariableSRW((CONDITION_VARIABLE*)cond, (SRWLOCK*)lock, thread_wait_slice(wait), 0);
    }
    return true;
}

void thread_sleep(u32 ms)
{
    WaitMark waiting;
    Timer slept;
    slept.Restart();
    u32 left = ms;
    while (left > thread_wait_slice(left)) {
        Sleep(THREAD_STOP_POLL_MS);
        if (thread_stop_requested())
            return;
        double elapsed = slept.ElapsedMs();
        // Reckoned from the start, so late wake-ups don't add up: of 50 ms, 29 are left after 21.3
        // ms and 8 after 42.6 ms, which the last Sleep takes.
        left = elapsed >= ms ? 0 : ms - (u32)elapsed;
    }
    Sleep(left);
}
