/*
 * Runs queued jobs on background threads, either in order on a single thread or shared out among a
 * fixed set of them. Posting pushes the job under the mutex and wakes one waiter; the thread takes
 * the job out under the lock but runs it unlocked, so a job may post further jobs. A destructor
 * sets the stopping flag, and a thread leaves only once the queue is empty too, so jobs already
 * queued still run.
 */
#include "platform/VIZidivuviv/Executors.h"

#include <algorithm>

#include <sched.h>

namespace VIZidivuviv {

namespace {
thread_local SerialExecutor* tCurrentExecutor = nullptr;
}

SerialExecutor::SerialExecutor(std::string name) : name_(std::move(name)), queue_(std::make_shared<Queue>()) {
    thread_ = std::thread([queue = queue_, this] { loop(queue, this); });
}

SerialExecutor::~SerialExecutor() {
    {
        std::lock_guard lock(queue_->mutex);
        queue_->stopping = true;
    }
    queue_->cv.notify_all();
    if (thread_.joinable()) {
        // A job may destroy its own executor, and a thread cannot join itself. The detached loop
        // drains the queue through its own shared pointer; clearing the thread-local keeps those
        // last jobs from seeing a destroyed executor as current.
        if (std::this_thread::get_id() == thread_.get_id()) {
            thread_.detach();
            tCurrentExecutor = nullptr;
        }
        else thread_.join();
    }
}

bool SerialExecutor::isCurrent() const { return tCurrentExecutor == this; }

SerialExecutor* SerialExecutor::current() { return tCurrentExecutor; }

void SerialExecutor::post(std::function<void()> job) {
    {
        std::lock_guard lock(queue_->mutex);
        queue_->jobs.push_back(std::move(job));
    }
    queue_->cv.notify_one();
}

void SerialExecutor::loop(std::shared_ptr<Queue> queue, SerialExecutor* self) {
    tCurrentExecutor = self;
    for (;;) {
        std::function<void()> job;
        {
            std::unique_lock lock(queue->mutex);
            queue->cv.wait(lock, [&] { return queue->stopping || !queue->jobs.empty(); });
            if (queue->jobs.empty()) break;  // stopping and drained
            job = std::move(queue->jobs.front());
            queue->jobs.pop_front();
        }
        job();
        job = nullptr;  // a job's captures may own the executor: release them here, not later
    }
    tCurrentExecutor = nullptr;
}

unsigned availableProcessors() {
    cpu_set_t set;
    CPU_ZERO(&set);
    // A process pinned to 2 of 16 processors gets 2 here, while the fallback may count the whole
    // machine.
    if (sched_getaffinity(0, sizeof set, &set) == 0) return std::max(1, CPU_COUNT(&set));
    return std::max(1u, std::thread::hardware_concurrency());
}

WorkerPool& WorkerPool::shared() {
    // Left undeleted on purpose of lifetime: its threads are not joined at exit. An unknown
    // processor count of 0 still gives 4 threads.
    static auto* pool = new WorkerPool(std::max(4u, std::thread::hardware_concurrency()));
    return *pool;
}

WorkerPool::WorkerPool(unsigned threads) {
    for (unsigned i = 0; i < threads; ++i) {
        threads_.emplace_back([this] {
            for (;;) {
                std::function<void()> job;
                {
                    std::unique_lock lock(mutex_);
                    cv_.wait(lock, [this] { return stopping_ || !jobs_.empty(); });
                    if (jobs_.empty()) return;
                    job = std::move(jobs_.front());
                    jobs_.pop_front();
                }
                // An exception leaving a job would end the program, so jobs catch their own, as
                // runAsync does.
                job();
            }
        });
    }
}

WorkerPool::~WorkerPool() {
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
    }
    cv_.notify_all();
    for (auto& t : threads_) t.join();
}

void WorkerPool::post(std::function<void()> job) {
    {
        std::lock_guard lock(mutex_);
        jobs_.push_back(std::move(job));
    }
    cv_.notify_one();
}

} // namespace VIZidivuviv
