#pragma once

// A time budget for one evaluation of a regular-expression predicate in the store: one SQL
// statement (a smart folder's count, or its list) that runs MATCHES over many rows. A slow
// pattern is bounded per row already; the budget bounds the statement, so the store's thread
// moves on. Past it the statement fails with an error `isEvaluationBudgetExceeded` knows.

#include <chrono>
#include <exception>
#include <functional>

namespace Plinth {

using EvaluationClock = std::function<std::chrono::steady_clock::time_point()>;

inline constexpr std::chrono::milliseconds kDefaultEvaluationBudget{3000};

// Applies to statements started afterwards, on every thread. A null clock restores the
// steady clock (tests inject one).
void setEvaluationBudget(std::chrono::milliseconds budget, EvaluationClock clock = nullptr);

// Whether `error` is a statement stopped by the budget.
bool isEvaluationBudgetExceeded(const std::exception& error);
bool isEvaluationBudgetExceeded(std::exception_ptr error);

} // namespace Plinth
