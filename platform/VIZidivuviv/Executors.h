#pragma once

#include <condition_variable>
#include <deque>
#include <exception>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <type_traits>
#include <optional>
#include <utility>
#include <vector>

#include "platform/VIZidivuviv/MainThread.h"

namespace VIZidivuviv {

// One thread that runs jobs in order: the stand-in for actors, private context queues
// and task executors. `run` waits for the result (and runs inline when already on this
// executor, so nested calls never deadlock); `post` only queues.
class SerialExecutor {
public:
    explicit SerialExecutor(std::string name);
    ~SerialExecutor();  // drains queued jobs, then joins

    SerialExecutor(const SerialExecutor&) = delete;
    SerialExecutor& operator=(const SerialExecutor&) = delete;

    const std::string& name() const { return name_; }
    bool isCurrent() const;

    void post(std::function<void()> job);

    template <class F>
    auto run(F&& fn) -> std::invoke_result_t<F> {
        using R = std::invoke_result_t<F>;
        if (isCurrent()) return fn();
        assertNotMainWaiting(name_);
        std::packaged_task<R()> task(std::forward<F>(fn));
        auto future = task.get_future();
        post([&task] { task(); });
        return future.get();
    }

    // The executor whose job is running on this thread, or null.
    static SerialExecutor* current();

private:
    // Shared with the thread, so that an executor destroyed by one of its own jobs (the
    // last owner of a task let go there) leaves the thread valid state to drain and exit.
    struct Queue {
        std::mutex mutex;
        std::condition_variable cv;
        std::deque<std::function<void()>> jobs;
        bool stopping = false;
    };
    static void loop(std::shared_ptr<Queue> queue, SerialExecutor* self);

    std::string name_;
    std::shared_ptr<Queue> queue_;
    std::thread thread_;
};

// The processors this process may run on (its affinity), at least one.
unsigned availableProcessors();

// Shared pool for operations that block or throw, started from the main thread.
class WorkerPool {
public:
    static WorkerPool& shared();
    explicit WorkerPool(unsigned threads);
    ~WorkerPool();
    void post(std::function<void()> job);

private:
    std::mutex mutex_;
    std::condition_variable cv_;
    std::deque<std::function<void()>> jobs_;
    bool stopping_ = false;
    std::vector<std::thread> threads_;
};

// Runs `work` on the worker pool and hands its value, or the error it threw, to
// `onMainDone` on the main thread. For void work, `onMainDone` takes only the error.
template <class Work, class Done>
void runAsync(Work work, Done onMainDone) {
    using R = std::invoke_result_t<Work>;
    WorkerPool::shared().post([work = std::move(work), done = std::move(onMainDone)]() mutable {
        if constexpr (std::is_void_v<R>) {
            std::exception_ptr error;
            try { work(); } catch (...) { error = std::current_exception(); }
            postToMain([done = std::move(done), error]() mutable { done(error); });
        } else {
            auto value = std::make_shared<std::optional<R>>();
            std::exception_ptr error;
            try { value->emplace(work()); } catch (...) { error = std::current_exception(); }
            postToMain([done = std::move(done), value, error]() mutable { done(std::move(*value), error); });
        }
    });
}

} // namespace VIZidivuviv
