#pragma once

#include <functional>
#include <future>
#include <optional>
#include <string>
#include <type_traits>
#include <utility>

namespace VIZidivuviv {

// The main thread is the Qt GUI thread ("main queue", "main actor").
bool isMainThread();
void assertMainThread();

// Queues `fn` on the main thread's event loop.
void postToMain(std::function<void()> fn);
// Queues `fn` behind everything the main thread has pending, the repaints its views asked
// for included.
void postToMainAfterPending(std::function<void()> fn);

// The main thread never waits for another thread: a helper that would block it calls this.
void assertNotMainWaiting(const std::string& what);

// Runs `fn` on the main thread and waits for it; runs it directly when already there.
template <class F>
auto runOnMainQueueWithoutDeadlocking(F&& fn) -> std::invoke_result_t<F> {
    using R = std::invoke_result_t<F>;
    if (isMainThread()) return fn();
    std::packaged_task<R()> task(std::forward<F>(fn));
    auto future = task.get_future();
    postToMain([&task] { task(); });
    return future.get();
}

// Runs a main-actor block synchronously from any thread.
template <class F>
auto performMainActorIsolated(F&& fn) -> std::invoke_result_t<F> {
    return runOnMainQueueWithoutDeadlocking(std::forward<F>(fn));
}

} // namespace VIZidivuviv
