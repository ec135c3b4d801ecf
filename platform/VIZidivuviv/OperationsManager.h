#pragma once

#include "platform/VIZidivuviv/Clock.h"
#include "platform/VIZidivuviv/Executors.h"
#include "platform/VIZidivuviv/HVLogger.h"
#include "platform/VIZidivuviv/OperationTask.h"
#include "platform/VIZidivuviv/TaskContext.h"

#include <exception>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace VIZidivuviv {

// What the task manager tells, and asks, its owner. Every call comes on the main thread.
class OperationsManagerDelegate {
public:
    virtual ~OperationsManagerDelegate() = default;
    // A task's started() threw.
    virtual void present(const std::exception_ptr& error) { (void)error; }
    // Tasks are being suspended (the system goes to sleep).
    virtual void operationsManagerRequiresCacheFlush() {}
    // Asked when tasks resume, for the log line.
    virtual Date lastDBSaveDate() { return distantPast(); }
    virtual bool backgroundChanges() { return false; }
    // A task's run has ended.
    virtual void updateUIAfterBackgroundSync() {}
};

// Makes the private store context of a newly added task (given the task's name).
using TaskContextFactory = std::function<std::shared_ptr<TaskContext>(const std::string& taskName)>;

// Keeps the background tasks and runs each when its wake-up has come (see OperationTask
// for the run protocol). Scheduling is driven by a Clock, so tests advance time.
class OperationsManager {
public:
    static OperationsManager& shared();
    // Replaces the shared manager (tests); the previous one stays alive, unused.
    static void setShared(std::shared_ptr<OperationsManager> manager);

    // `clock` null means Clock::shared().
    explicit OperationsManager(std::shared_ptr<Clock> clock = nullptr);
    ~OperationsManager();

    OperationsManager(const OperationsManager&) = delete;
    OperationsManager& operator=(const OperationsManager&) = delete;

    // Keeps the task, makes its context, calls started() once (on this thread), then runs
    // it when its wake-up comes; a task whose wake-up was never set runs right away.
    void add(std::shared_ptr<OperationTask> task, DelegateRef delegate = {});
    // The first task of that name, or null.
    std::shared_ptr<OperationTask> task(const std::string& name) const;
    std::vector<std::shared_ptr<OperationTask>> allTasks() const;

    void setDelegate(DelegateRef delegate);
    std::shared_ptr<OperationsManagerDelegate> delegate() const;

    // The manager's logger (tag "OperationsManager" by default).
    static HVLogger logger();
    static void setLogger(HVLogger logger);

    // A serial queue for the tasks' side work (loading caches and the like).
    SerialExecutor& managedQueue();

    // Network reachability: 1 = reachable (the start value), 0 = not.
    int reachability() const;
    bool isReachable() const { return reachability() == 1; }
    void setReachability(int state);

    // The tasks that talk to the service back off from it together: after a try that could
    // not reach it (or that it refused for now) none starts another before `notBefore`.
    // `failures` counts such tries in a row, across the tasks.
    struct ServiceBackoff {
        int failures = 0;
        Date notBefore = distantPast();
    };
    ServiceBackoff serviceBackoff() const;
    // One more failed try; the back-off then lasts at least `seconds(failures)` from now (a
    // later end already set stays). Answers the new state.
    ServiceBackoff noteServiceUnavailable(const std::function<double(int failures)>& seconds);
    // The service answered `answered`: the back-off ends and the other tasks waiting for it
    // run now.
    void noteServiceAvailable(const OperationTask* answered = nullptr);
    // The network came back: the waiting tasks run now, and the count of failures stays.
    // Also done when reachability becomes 1.
    void retryServiceNow();
    // `task` runs (tickle 0) when the back-off ends.
    void waitForService(const std::shared_ptr<OperationTask>& task);

    // Nothing starts while suspended (runs under way go on); resuming runs what is due.
    void suspendTasks();
    void resumeTasks();
    bool isSuspended() const;

    // The task is woken (tickle 0) the next time the network becomes reachable, or at
    // the next resume while reachable. Used for runs cut short by sleep or a lost network.
    void noteSyncNeededWhenOnline(const std::shared_ptr<OperationTask>& task);

    // Gives the manager the data model's way of making task contexts (the persistent
    // store coordinator); tasks added afterwards get a context from it.
    void setTaskContextFactory(TaskContextFactory factory);

    std::shared_ptr<Clock> clock() const;
    Date now() const;

private:
    std::shared_ptr<detail::ManagerCore> core_;
};

} // namespace VIZidivuviv
