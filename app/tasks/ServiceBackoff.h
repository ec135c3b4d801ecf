#pragma once

// How the tasks that talk to the sync service leave it alone while it cannot be reached or
// says it cannot serve. The state lives in the task manager, so the tasks back off together;
// a good answer to any of them, or the network coming back, ends it at once.

#include <exception>
#include <optional>

namespace VIZidivuviv {
class OperationTask;
}

namespace mornex {

// Seconds to wait after `failures` tries in a row could not reach the service: 15, 30, 60,
// ... never more than `longest`, but at least the service's "Retry-After" (up to a day).
double serviceRetryDelay(int failures, double longest, std::optional<double> retryAfter);

// A try of `task` failed with `error`, which could not reach the service: the shared back-off
// grows, and `task` is woken when it ends, or sooner when the service answers another task or
// the network comes back. Answers the seconds until the task's next try.
double backOffFromService(VIZidivuviv::OperationTask& task, const std::exception_ptr& error, double longest);

// Seconds until the shared back-off ends; 0 when there is none.
double serviceBackoffRemaining(const VIZidivuviv::OperationTask& task);

} // namespace mornex
