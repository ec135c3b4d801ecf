#pragma once

#include "platform/VIZidivuviv/Clock.h"
#include "platform/VIZidivuviv/Executors.h"
#include "platform/VIZidivuviv/TaskContext.h"

#include <memory>
#include <mutex>
#include <string>

namespace VIZidivuviv {

class OperationsManagerDelegate;
class OperationsManager;
namespace detail {
class ManagerCore;
}

// A delegate reference that does not own: a weak_ptr, or a plain pointer whose object
// outlives its use (the coordinator lives as long as the process).
class DelegateRef {
public:
    DelegateRef() = default;
    DelegateRef(std::nullptr_t) {}
    DelegateRef(OperationsManagerDelegate* delegate) : raw_(delegate) {}
    template <class T>
    DelegateRef(const std::shared_ptr<T>& delegate) : weak_(std::shared_ptr<OperationsManagerDelegate>(delegate)) {}
    template <class T>
    DelegateRef(const std::weak_ptr<T>& delegate) : weak_(std::weak_ptr<OperationsManagerDelegate>(delegate)) {}

    // The delegate, or null when there is none or it has gone.
    std::shared_ptr<OperationsManagerDelegate> lock() const;

private:
    OperationsManagerDelegate* raw_ = nullptr;
    std::weak_ptr<OperationsManagerDelegate> weak_;
};

// A background task run by the task manager. Subclasses override `name`, `started`,
// `run` and, where they need to, `cleanup` and `unblock`.
//
// A run: when `nextWakeup` has come, the task is not blocked and not running (and, for
// an isolated task, no other isolated task is running), the manager marks the task
// running, moves `nextWakeup` to the distant future (the wake-up is used up; a tickle
// during the run schedules the next one) and calls `run()` on the task's executor.
// The run ends when the task calls `cleanup()`, or when it calls `unblock()` while
// running, in which case `unblock()` calls `cleanup()` for it. The base `cleanup()`
// marks the run finished. So a task whose work goes on after `run()` returns either
// calls `cleanup()` at its end, or calls `block()` in `run()` and `unblock()` at its end.
//
// Each task owns a serial executor, the executor of its "global actor":
// `task->executor().run(fn)` runs `fn` there.
class OperationTask : public std::enable_shared_from_this<OperationTask> {
public:
    OperationTask();
    virtual ~OperationTask();

    OperationTask(const OperationTask&) = delete;
    OperationTask& operator=(const OperationTask&) = delete;

    virtual std::string name() const;
    virtual std::string taskID() const { return name(); }
    // Isolated tasks never run at the same time as one another.
    virtual bool needsToRunInIsolation() const { return false; }
    // Whether the delegate hears of each finished run (updateUIAfterBackgroundSync, on the main
    // thread). Housekeeping that works in many short runs says no: the window stays asleep.
    virtual bool tellsDelegateWhenFinished() const { return true; }
    virtual std::shared_ptr<TaskContext> viewContextFromApp() const { return nullptr; }

    // Called once by the manager when the task is added, on the adding thread. May throw:
    // the manager logs the error, tells its delegate and keeps the task.
    virtual void started() {}
    // Called by the manager on the task's executor; see the run protocol above.
    virtual void run() {}
    // Ends the current run; overrides call the base last.
    virtual void cleanup();
    // Lets the manager run the task again; during a run it also ends the run.
    virtual void unblock();

    // The distant future means "not scheduled".
    Date nextWakeup() const;
    void setNextWakeup(Date date);
    // Asks for a run after `seconds` (negative counts as 0). A wake-up already scheduled
    // earlier than that stays; a later one (or none) is replaced.
    void tickle(double seconds);

    void block();
    bool isBlocked() const;
    bool isTaskRunning() const;

    // Asks the manager to run this task again once the network is back (see
    // OperationsManager::noteSyncNeededWhenOnline).
    void noteSyncNeededWhenOnline();

    // The task's private store context, made by the manager's context factory when the
    // task is added; absent when no factory was set. `moc` is the same context.
    std::shared_ptr<TaskContext> taskContext() const;
    std::shared_ptr<TaskContext> moc() const { return taskContext(); }

    // The delegate the task was added with.
    std::shared_ptr<OperationsManagerDelegate> delegate() const;

    // The task's serial executor (made on first use, named after the task).
    SerialExecutor& executor();

    // The current date of the manager's clock (the system clock before the task is added);
    // dates compared with nextWakeup come from here, so tests can move time.
    Date now() const;

private:
    friend class detail::ManagerCore;
    friend class OperationsManager;

    std::shared_ptr<detail::ManagerCore> core() const;
    void finishRun();

    mutable std::mutex mutex_;
    std::weak_ptr<detail::ManagerCore> core_;
    DelegateRef delegate_;
    std::shared_ptr<TaskContext> context_;
    Date nextWakeup_;
    bool wakeupWasSet_ = false;
    bool hasStarted_ = false;  // started() has returned
    bool blocked_ = false;
    bool running_ = false;
    bool ending_ = false;  // unblock() is ending the run through cleanup()

    std::once_flag executorOnce_;
    std::unique_ptr<SerialExecutor> executor_;
};

} // namespace VIZidivuviv
