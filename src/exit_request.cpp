/*
 * Passes the one-way exit flag between threads; relaxed order carries no other data.
 */
#include "exit_request.h"
#include <atomic>

static std::atomic<u8> g_exit_requested(0);

void exit_request_set()
{
    g_exit_requested.store(1, std::memory_order_relaxed);
}

u8 exit_request_get()
{
    return g_exit_requested.load(std::memory_order_relaxed);
}
