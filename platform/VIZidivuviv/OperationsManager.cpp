/*
 * Schedules background tasks by their wake-up dates and runs each on its own serial executor. Any
 * change that may let a task run ends in reschedule(), which marks due tasks as running under the
 * lock, arms one timer for the earliest remaining date and then posts the runs. A run ends through
 * cleanup(), which leads back to reschedule(). Tasks waiting for the network or the service sit in
 * weak lists that are swapped out under the lock and tickled after it is released. Delegate calls
 * are posted to the main thread.
 */
#include "platform/VIZidivuviv/OperationsManager.h"

#include "platform/VIZidivuviv/MainThread.h"
#include "platform/VIZidivuviv/MornexError.h"

#include <QCoreApplication>

#include <algorithm>
#include <optional>

namespace VIZidivuviv {

namespace detail {

// The manager's state, shared with its tasks through weak references so that a task
// that outlives its manager finds it gone instead of dangling.
class ManagerCore : public std::enable_shared_from_this<ManagerCore> {
public:
    explicit ManagerCore(std::shared_ptr<Clock> clock)
        : clock(std::move(clock)), managedQueue("OperationsManager.managedQueue") {}

    // Starts every task that may run now and arms the timer for the next wake-up.
    void reschedule();
    void taskFinished(const std::shared_ptr<OperationTask>& task);
    void startRun(const std::shared_ptr<OperationTask>& task);
    void shutdown();
    // Calls the delegate on the main thread, if there is one by then.
    void tellDelegate(std::function<void(OperationsManagerDelegate&)> fn);

    const std::shared_ptr<Clock> clock;
    // Not used for task runs, which go to each task's own executor; managedQueue() hands it out.
    SerialExecutor managedQueue;

    // Guards the fields below. Where both locks are held, this one is taken before a task's
    // mutex_; task methods therefore release mutex_ before they call into the core. The reverse
    // order could deadlock with reschedule().
    mutable std::mutex mutex;
    std::vector<std::shared_ptr<OperationTask>> tasks;
    std::vector<std::weak_ptr<OperationTask>> neededWhenOnline;
    OperationsManager::ServiceBackoff serviceBackoff;
    std::vector<std::weak_ptr<OperationTask>> waitingForService;
    DelegateRef delegate;
    TaskContextFactory contextFactory;
    // Set while a wake-up is armed; there is one timer for all tasks, replaced at each
    // reschedule().
    std::optional<Clock::TimerID> timer;
    bool suspended = false;
    bool stopped = false;
    // Only the value 1 counts as online, and a new manager starts that way.
    int reachability = 1;
};

} // namespace detail

using detail::ManagerCore;

namespace {

std::mutex gLoggerMutex;
HVLogger gLogger("Mornex", "OperationsManager");

std::mutex gSharedMutex;
std::shared_ptr<OperationsManager> gShared;
// Managers replaced by setShared stay alive here, because callers may still hold the reference
// that shared() gave them.
std::vector<std::shared_ptr<OperationsManager>> gRetired;

// Delegate calls go to the main thread, which exists only with an application object.
bool hasApplication() { return QCoreApplication::instance() != nullptr; }

// Callers hold the manager's mutex and pass a task that is not null. Expired entries therefore
// match nothing and stay until the list is swapped out or filtered.
void addOnce(std::vector<std::weak_ptr<OperationTask>>& list, const std::shared_ptr<OperationTask>& task) {
    for (const auto& w : list) {
        if (w.lock() == task) return;
    }
    list.push_back(task);
}

// Must be called without the manager's mutex: tickle() goes on to reschedule(), which takes it.
void wakeAll(const std::vector<std::weak_ptr<OperationTask>>& waiting) {
    for (const auto& weak : waiting) {
        if (auto t = weak.lock()) t->tickle(0);
    }
}

// The tasks that wait for the service, but for `already`, which are being woken anyway. A task
// still in the run that failed is woken too: that run set its wake-up to the old back-off's end,
// and the tickle brings it forward (a run that goes on to set a later wake-up overrides it).
std::vector<std::weak_ptr<OperationTask>> idleWaiting(const std::vector<std::weak_ptr<OperationTask>>& waiting,
                                                      const std::vector<std::weak_ptr<OperationTask>>& already = {}) {
    std::vector<std::weak_ptr<OperationTask>> out;
    for (const auto& weak : waiting) {
        auto task = weak.lock();
        if (!task) continue;
        if (std::any_of(already.begin(), already.end(), [&](const auto& w) { return w.lock() == task; })) continue;
        out.push_back(task);
    }
    return out;
}

} // namespace

// MARK: DelegateRef

std::shared_ptr<OperationsManagerDelegate> DelegateRef::lock() const {
    // A shared_ptr with an empty owner but a non-null pointer: it tests true and can be called,
    // yet never deletes the delegate or extends its life.
    if (raw_) return std::shared_ptr<OperationsManagerDelegate>(std::shared_ptr<void>(), raw_);
    return weak_.lock();
}

// MARK: ManagerCore

void ManagerCore::reschedule() {
    // Ask the tasks' overrides before taking any lock, so they may call back freely.
    std::vector<std::shared_ptr<OperationTask>> snapshot;
    {
        std::lock_guard lock(mutex);
        snapshot = tasks;
    }
    std::vector<bool> isolated;
    // Kept by index beside the snapshot, so both loops below can use the answer without calling an
    // override under the locks.
    for (const auto& task : snapshot) isolated.push_back(task->needsToRunInIsolation());

    std::vector<std::shared_ptr<OperationTask>> toRun;
    {
        std::lock_guard lock(mutex);
        if (timer) {
            clock->cancel(*timer);
            timer.reset();
        }
        // The old timer is already cancelled here, so a suspended manager has none armed.
        // resumeTasks() calls again to catch up.
        if (stopped || suspended) return;

        const Date now = clock->date();
        // A first pass is needed because the running isolated task may come later in the list.
        // With A due and B running, both isolated, a single pass would start A before it reached
        // B. Only this method sets running_, under the manager's mutex, so no run can begin
        // between the passes.
        bool isolatedBusy = false;
        for (size_t i = 0; i < snapshot.size(); ++i) {
            std::lock_guard taskLock(snapshot[i]->mutex_);
            if (snapshot[i]->running_ && isolated[i]) isolatedBusy = true;
        }

        std::optional<Date> earliest;
        for (size_t i = 0; i < snapshot.size(); ++i) {
            const auto& task = snapshot[i];
            std::lock_guard taskLock(task->mutex_);
            // hasStarted_ stays false until started() is over, so a wake-up set inside started()
            // cannot begin a run too early.
            if (!task->hasStarted_ || task->running_ || task->blocked_) continue;
            if (task->nextWakeup_ <= now) {
                if (isolated[i]) {
                    // The task stays due but arms no timer; taskFinished() of the isolated run
                    // brings the next look.
                    if (isolatedBusy) continue;  // looked at again when the isolated run ends
                    isolatedBusy = true;
                }
                // Marked under both locks, before the run is posted, so a reschedule() on another
                // thread cannot pick the same task twice.
                task->running_ = true;
                task->ending_ = false;
                task->nextWakeup_ = distantFuture();
                toRun.push_back(task);
                // A new run is a new try: were the back-off's end to wake it, a second run
                // would follow this one for nothing. A run that fails waits again.
                std::erase_if(waitingForService, [&](const auto& w) { return w.lock() == task; });
            } else if (!isDistantFuture(task->nextWakeup_)) {
                // With wake-ups in 30 and 10 seconds and a third task unscheduled, the timer is
                // armed for 10 seconds.
                if (!earliest || task->nextWakeup_ < *earliest) earliest = task->nextWakeup_;
            }
        }

        if (earliest) {
            // Wake-ups are dates, while the timer is set on the clock's now(); only the distance
            // between the two dates carries over.
            const auto delay = std::chrono::duration_cast<Clock::Duration>(*earliest - now);
            // Held weakly, so an armed timer does not keep the manager's state alive.
            std::weak_ptr<ManagerCore> weak = weak_from_this();
            timer = clock->schedule(clock->now() + delay, [weak] {
                if (auto core = weak.lock()) core->reschedule();
            });
        }
    }
    // Outside the lock, since startRun() calls the task's name(), which may be overridden.
    for (const auto& task : toRun) startRun(task);
}

void ManagerCore::startRun(const std::shared_ptr<OperationTask>& task) {
    OperationsManager::logger().info("Running task " + task->name());
    // The captured pointer keeps the task, and with it the executor, alive until the job is
    // released. If it is the last owner, the executor is destroyed on its own thread, a case its
    // destructor handles.
    task->executor().post([task] {
        try {
            task->run();
        } catch (...) {
            OperationsManager::logger().error("Task " + task->name() + " failed to run: " +
                                              mornex::errorDescription(std::current_exception()));
            // A run that threw would otherwise stay marked as running and never be picked again.
            // If cleanup() had already ended it before the throw, there is nothing left to end.
            if (task->isTaskRunning()) task->cleanup();
        }
    });
}

void ManagerCore::taskFinished(const std::shared_ptr<OperationTask>& task) {
    OperationsManager::logger().info("Task " + task->name() + " finished");
    {
        std::lock_guard lock(mutex);
        if (stopped) return;
    }
    // Starts an isolated task held back by this run, and takes up any wake-up that this task set
    // while it was running.
    reschedule();
    if (task->tellsDelegateWhenFinished())
        tellDelegate([](OperationsManagerDelegate& d) { d.updateUIAfterBackgroundSync(); });
}

void ManagerCore::tellDelegate(std::function<void(OperationsManagerDelegate&)> fn) {
    {
        std::lock_guard lock(mutex);
        // Saves a post when there is no delegate. The posted function looks again, since the
        // delegate may have changed or gone by then.
        if (!delegate.lock()) return;
    }
    // postToMain() would end the program when there has been no application object.
    if (!hasApplication()) return;
    std::weak_ptr<ManagerCore> weak = weak_from_this();
    postToMain([weak, fn = std::move(fn)] {
        auto core = weak.lock();
        if (!core) return;
        std::shared_ptr<OperationsManagerDelegate> d;
        {
            std::lock_guard lock(core->mutex);
            d = core->delegate.lock();
        }
        // Called after the lock is released, so the delegate may call back into the manager.
        if (d) fn(*d);
    });
}

void ManagerCore::shutdown() {
    std::lock_guard lock(mutex);
    // Tasks or callbacks may still hold the core for a moment; this flag keeps them from starting
    // more runs. A run already posted goes on.
    stopped = true;
    if (timer) clock->cancel(*timer);
    timer.reset();
}

// MARK: OperationTask

OperationTask::OperationTask() : nextWakeup_(distantFuture()) {}

OperationTask::~OperationTask() = default;

std::string OperationTask::name() const { return "OperationTask"; }

std::shared_ptr<ManagerCore> OperationTask::core() const {
    std::lock_guard lock(mutex_);
    return core_.lock();
}

void OperationTask::cleanup() { finishRun(); }

void OperationTask::finishRun() {
    {
        std::lock_guard lock(mutex_);
        // Makes a second cleanup() do nothing, so taskFinished() is called once for each run.
        if (!running_) return;
        running_ = false;
        ending_ = false;
    }
    // core() locks mutex_ itself, so the block above must have released it.
    if (auto c = core()) c->taskFinished(shared_from_this());
}

void OperationTask::unblock() {
    bool endRun = false;
    {
        std::lock_guard lock(mutex_);
        blocked_ = false;
        // ending_ stops a loop: if an overridden cleanup() calls unblock(), the second call finds
        // it set and only reschedules, and running_ still keeps the task from being started again.
        if (running_ && !ending_) {
            ending_ = true;
            endRun = true;
        }
    }
    if (endRun) {
        cleanup();
        return;
    }
    if (auto c = core()) c->reschedule();
}

void OperationTask::block() {
    std::lock_guard lock(mutex_);
    // Affects later runs only. A run in progress goes on, and a timer already armed may fire but
    // will pass this task over.
    blocked_ = true;
}

bool OperationTask::isBlocked() const {
    std::lock_guard lock(mutex_);
    return blocked_;
}

bool OperationTask::isTaskRunning() const {
    std::lock_guard lock(mutex_);
    return running_;
}

Date OperationTask::nextWakeup() const {
    std::lock_guard lock(mutex_);
    return nextWakeup_;
}

void OperationTask::setNextWakeup(Date date) {
    {
        std::lock_guard lock(mutex_);
        // Replaces the date even when the old one was earlier, unlike tickle().
        nextWakeup_ = date;
        wakeupWasSet_ = true;
    }
    if (auto c = core()) c->reschedule();
}

void OperationTask::tickle(double seconds) {
    // Worked out before locking, because now() reaches the core through mutex_. With a wake-up 30
    // seconds away, tickle(60) changes nothing and tickle(10) moves it to 10.
    const Date target = now() + std::chrono::duration_cast<Date::duration>(VIZidivuviv::seconds(std::max(0.0, seconds)));
    {
        std::lock_guard lock(mutex_);
        // Set even when the date stays as it is, so that add() knows the task has chosen its own
        // schedule.
        wakeupWasSet_ = true;
        if (nextWakeup_ <= target) return;  // an earlier wake-up is already set
        nextWakeup_ = target;
    }
    if (auto c = core()) c->reschedule();
}

void OperationTask::noteSyncNeededWhenOnline() {
    auto c = core();
    // Before the task is added, or after its manager has gone, the request is dropped.
    if (!c) return;
    std::lock_guard lock(c->mutex);
    addOnce(c->neededWhenOnline, shared_from_this());
}

std::shared_ptr<TaskContext> OperationTask::taskContext() const {
    std::lock_guard lock(mutex_);
    return context_;
}

std::shared_ptr<OperationsManagerDelegate> OperationTask::delegate() const {
    std::lock_guard lock(mutex_);
    return delegate_.lock();
}

SerialExecutor& OperationTask::executor() {
    // Made here rather than in the constructor, where the virtual name() would still give the base
    // class's answer.
    std::call_once(executorOnce_, [this] { executor_ = std::make_unique<SerialExecutor>("task." + name()); });
    return *executor_;
}

Date OperationTask::now() const {
    if (auto c = core()) return c->clock->date();
    return std::chrono::system_clock::now();
}

// MARK: OperationsManager

OperationsManager& OperationsManager::shared() {
    std::lock_guard lock(gSharedMutex);
    if (!gShared) gShared = std::make_shared<OperationsManager>();
    return *gShared;
}

void OperationsManager::setShared(std::shared_ptr<OperationsManager> manager) {
    std::lock_guard lock(gSharedMutex);
    // A null manager is allowed: the next shared() then makes a new one.
    if (gShared) gRetired.push_back(std::move(gShared));
    gShared = std::move(manager);
}

OperationsManager::OperationsManager(std::shared_ptr<Clock> clock)
    : core_(std::make_shared<ManagerCore>(clock ? std::move(clock) : Clock::shared())) {}

// Shutdown is explicit because a timer callback or a finishing run may hold the core a little
// longer than this object lives.
OperationsManager::~OperationsManager() { core_->shutdown(); }

// The task is listed first, which catches a second add, but cannot run until hasStarted_ is set at
// the end. The context factory and started() are called without a lock, so they may use the
// manager.
void OperationsManager::add(std::shared_ptr<OperationTask> task, DelegateRef delegate) {
    if (!task) return;
    TaskContextFactory factory;
    {
        std::lock_guard lock(core_->mutex);
        if (std::find(core_->tasks.begin(), core_->tasks.end(), task) != core_->tasks.end()) {
            logger().warning("Task " + task->name() + " was already added");
            return;
        }
        core_->tasks.push_back(task);
        factory = core_->contextFactory;
    }
    auto context = factory ? factory(task->name()) : nullptr;
    {
        std::lock_guard lock(task->mutex_);
        // Set before started(), which may already need the clock, the context or a tickle.
        task->core_ = core_;
        task->delegate_ = delegate;
        task->context_ = std::move(context);
    }
    logger().info("Added task " + task->name());

    try {
        task->started();
    } catch (...) {
        const auto error = std::current_exception();
        logger().error("Task " + task->name() + " failed to start: " + mornex::errorDescription(error));
        // Goes to the manager's own delegate, not to the one passed in for this task.
        core_->tellDelegate([error](OperationsManagerDelegate& d) { d.present(error); });
    }

    {
        std::lock_guard lock(task->mutex_);
        task->hasStarted_ = true;
        // A task that chose no date runs at once. One that called tickle(60) in started() keeps
        // that date, and one that set the distant future stays unscheduled.
        if (!task->wakeupWasSet_) task->nextWakeup_ = core_->clock->date();
    }
    core_->reschedule();
}

std::shared_ptr<OperationTask> OperationsManager::task(const std::string& name) const {
    std::lock_guard lock(core_->mutex);
    for (const auto& t : core_->tasks) {
        // The first match wins. name() runs under the manager's mutex here, so an override must
        // not call the manager.
        if (t->name() == name) return t;
    }
    return nullptr;
}

std::vector<std::shared_ptr<OperationTask>> OperationsManager::allTasks() const {
    std::lock_guard lock(core_->mutex);
    return core_->tasks;
}

void OperationsManager::setDelegate(DelegateRef delegate) {
    std::lock_guard lock(core_->mutex);
    core_->delegate = delegate;
}

std::shared_ptr<OperationsManagerDelegate> OperationsManager::delegate() const {
    std::lock_guard lock(core_->mutex);
    return core_->delegate.lock();
}

HVLogger OperationsManager::logger() {
    std::lock_guard lock(gLoggerMutex);
    // Returned as a copy, so setLogger() cannot change it while a caller is writing a line.
    return gLogger;
}

void OperationsManager::setLogger(HVLogger logger) {
    std::lock_guard lock(gLoggerMutex);
    gLogger = std::move(logger);
}

SerialExecutor& OperationsManager::managedQueue() { return core_->managedQueue; }

int OperationsManager::reachability() const {
    std::lock_guard lock(core_->mutex);
    return core_->reachability;
}

void OperationsManager::setReachability(int state) {
    std::vector<std::weak_ptr<OperationTask>> wake, waiting;
    {
        std::lock_guard lock(core_->mutex);
        // Only a change to 1 from another value wakes tasks; reporting 1 twice does nothing the
        // second time.
        const bool cameOnline = state == 1 && core_->reachability != 1;
        core_->reachability = state;
        if (cameOnline) {
            // Swapping empties the list, so each request leads to one wake-up.
            wake.swap(core_->neededWhenOnline);
            // The service may be reachable again too: the back-off ends before anyone runs.
            core_->serviceBackoff.notBefore = distantPast();
            waiting.swap(core_->waitingForService);
        }
    }
    wakeAll(wake);
    // A task in both lists must be tickled once: the first tickle may start its run at once, and a
    // second would then schedule another run after it.
    wakeAll(idleWaiting(waiting, wake));
}

OperationsManager::ServiceBackoff OperationsManager::serviceBackoff() const {
    std::lock_guard lock(core_->mutex);
    return core_->serviceBackoff;
}

OperationsManager::ServiceBackoff OperationsManager::noteServiceUnavailable(const std::function<double(int)>& seconds) {
    const Date now = this->now();
    std::lock_guard lock(core_->mutex);
    auto& backoff = core_->serviceBackoff;
    ++backoff.failures;
    // The wait comes from the number of failures in a row. If seconds(n) gave 10 * n, failures at
    // 0 and 2 would end at 10 and 22. The function is called under the manager's mutex, so it must
    // not call the manager.
    const Date end = now + std::chrono::duration_cast<Date::duration>(std::chrono::duration<double>(
                               std::max(0.0, seconds(backoff.failures))));
    // A shorter new wait never brings an existing end forward.
    backoff.notBefore = std::max(backoff.notBefore, end);
    return backoff;
}

void OperationsManager::noteServiceAvailable(const OperationTask* answered) {
    std::vector<std::weak_ptr<OperationTask>> wake;
    {
        std::lock_guard lock(core_->mutex);
        // Clears the failure count as well as the end date, so the next failure counts as the
        // first.
        core_->serviceBackoff = {};
        wake.swap(core_->waitingForService);
    }
    // The task that had the answer schedules its own next run.
    std::erase_if(wake, [answered](const std::weak_ptr<OperationTask>& w) { return w.lock().get() == answered; });
    wakeAll(idleWaiting(wake));
}

void OperationsManager::retryServiceNow() {
    std::vector<std::weak_ptr<OperationTask>> wake;
    {
        std::lock_guard lock(core_->mutex);
        // Ends the wait but keeps the failure count: after 3 failures, the next one still asks for
        // seconds(4).
        core_->serviceBackoff.notBefore = distantPast();
        wake.swap(core_->waitingForService);
    }
    wakeAll(idleWaiting(wake));
}

void OperationsManager::waitForService(const std::shared_ptr<OperationTask>& task) {
    if (!task) return;
    std::lock_guard lock(core_->mutex);
    // The entry leaves the list when the service waiters are woken or when the task begins another
    // run.
    addOnce(core_->waitingForService, task);
}

void OperationsManager::suspendTasks() {
    {
        std::lock_guard lock(core_->mutex);
        // Runs in progress are not stopped. The tasks keep their wake-up dates, and those that
        // pass meanwhile are found due on resuming.
        core_->suspended = true;
        if (core_->timer) core_->clock->cancel(*core_->timer);
        core_->timer.reset();
    }
    logger().info("Suspended tasks");
    core_->tellDelegate([](OperationsManagerDelegate& d) { d.operationsManagerRequiresCacheFlush(); });
}

void OperationsManager::resumeTasks() {
    std::vector<std::weak_ptr<OperationTask>> wake;
    {
        std::lock_guard lock(core_->mutex);
        core_->suspended = false;
        // While offline the list is kept for setReachability() to wake later.
        if (core_->reachability == 1) wake.swap(core_->neededWhenOnline);
    }
    logger().info("Resumed tasks");
    core_->tellDelegate([](OperationsManagerDelegate& del) {
        OperationsManager::logger().info("Last store save " + dateDescription(del.lastDBSaveDate()) +
                                         ", background changes: " + (del.backgroundChanges() ? "yes" : "no"));
    });
    for (const auto& weak : wake) {
        if (auto t = weak.lock()) t->tickle(0);
    }
    // Needed even when nothing was woken: it starts tasks that came due during the suspension and
    // arms the timer again.
    core_->reschedule();
}

bool OperationsManager::isSuspended() const {
    std::lock_guard lock(core_->mutex);
    return core_->suspended;
}

void OperationsManager::noteSyncNeededWhenOnline(const std::shared_ptr<OperationTask>& task) {
    if (!task) return;
    std::lock_guard lock(core_->mutex);
    addOnce(core_->neededWhenOnline, task);
}

void OperationsManager::setTaskContextFactory(TaskContextFactory factory) {
    std::lock_guard lock(core_->mutex);
    core_->contextFactory = std::move(factory);
}

std::shared_ptr<Clock> OperationsManager::clock() const { return core_->clock; }

Date OperationsManager::now() const { return core_->clock->date(); }

} // namespace VIZidivuviv
