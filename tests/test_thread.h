// A host thread running a lambda, for tests that need several guest-side callers.
#pragma once
#include <functional>
#include <vector>
#include "host/thread.h"
#include "memtrack.h"

class TestThread
{
public:
    explicit TestThread(std::function<void()> body) : Body(std::move(body))
    {
        Host = TRACKED_NEW Thread(run, this);
    }
    ~TestThread()
    {
        Join();
    }
    void Join()
    {
        if (!Host)
            return;
        Host->Join();
        delete Host;
        Host = nullptr;
    }

private:
    static void run(void* self)
    {
        ((TestThread*)self)->Body();
    }

    std::function<void()> Body;
    Thread* Host;
};

// Runs body(0) .. body(count - 1) on count threads at once and joins them.
inline void test_run_threads(u32 count, const std::function<void(u32)>& body)
{
    std::vector<TestThread*> threads;
    for (u32 i = 0; i < count; i++)
        threads.push_back(new TestThread([&body, i] { body(i); }));
    for (TestThread* t : threads)
        delete t;
}
