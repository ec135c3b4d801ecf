/*
 * Keeps one waiting time for the tasks that call the service. A failed call grows the failure
 * count held by the shared OperationsManager; serviceRetryDelay turns that count into seconds, and
 * the failing task's wake-up is set to the moment the manager answers.
 */
#include "app/tasks/ServiceBackoff.h"

#include "Networking/FeedsManager/FeedsManager.h"
#include "platform/VIZidivuviv/OperationsManager.h"

#include <algorithm>
#include <chrono>

namespace mornex {

namespace {

// A "Retry-After" beyond this reads as a misconfigured service, not a plan.
constexpr double kLongestRetryAfter = 24 * 3600;

// Compared first: the distance from the distant past overflows the clock's ticks.
double secondsBetween(VIZidivuviv::Date from, VIZidivuviv::Date to) {
    return to <= from ? 0.0 : std::chrono::duration<double>(to - from).count();
}

} // namespace

double serviceRetryDelay(int failures, double longest, std::optional<double> retryAfter) {
    double delay = 15;
    // With `longest` 100, three failures give 15, 30, 60; five give 15, 30, 60, 120, cut to 100
    // below. Stopping at `longest` also keeps a large count from doubling on.
    for (int i = 1; i < failures && delay < longest; ++i) delay *= 2;
    delay = std::min(delay, longest);
    // The service's own wish may exceed `longest`: 300 beats a limit of 60, while 90000 is cut to
    // 86400.
    if (retryAfter) delay = std::max(delay, std::min(*retryAfter, kLongestRetryAfter));
    return delay;
}

double backOffFromService(VIZidivuviv::OperationTask& task, const std::exception_ptr& error, double longest) {
    auto& manager = VIZidivuviv::OperationsManager::shared();
    const auto retryAfter = retryAfterOf(error);
    const auto state =
        manager.noteServiceUnavailable([&](int failures) { return serviceRetryDelay(failures, longest, retryAfter); });
    task.setNextWakeup(state.notBefore);
    manager.waitForService(task.shared_from_this());
    return secondsBetween(task.now(), state.notBefore);
}

double serviceBackoffRemaining(const VIZidivuviv::OperationTask& task) {
    return secondsBetween(task.now(), VIZidivuviv::OperationsManager::shared().serviceBackoff().notBefore);
}

} // namespace mornex
