/*
 * Counts the live scopes of all threads in one counter and lets a thread sleep until the count is
 * zero or its time runs out.
 */
#include "platform/Plinth/WriteWaiters.h"

#include <condition_variable>
#include <mutex>

namespace Plinth {

namespace {
std::mutex waitersMutex;
std::condition_variable waitersDone;
int waiters = 0;
} // namespace

WriteWaiters::Scope::Scope() {
    std::lock_guard lock(waitersMutex);
    ++waiters;
}

WriteWaiters::Scope::~Scope() {
    {
        std::lock_guard lock(waitersMutex);
        --waiters;
    }
    waitersDone.notify_all();
}

bool WriteWaiters::waitUntilNone(std::chrono::milliseconds limit) {
    std::unique_lock lock(waitersMutex);
    // The count is tested before sleeping, so with no scope alive this returns true at once.
    return waitersDone.wait_for(lock, limit, [] { return waiters == 0; });
}

} // namespace Plinth
