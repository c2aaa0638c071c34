#pragma once
// Retries an asynchronous operation inside the caller's task: after a failure
// that `shouldRetry` accepts, it waits initialDelay × backoffMultiplier^a
// seconds (a = 0, 1, …) and runs the operation again, at most retryCount + 1
// runs in all; the last run's error propagates unchanged without consulting
// `shouldRetry`.
//
//   ox::Task<Data> fetchWithRetry() {
//       co_return co_await ox::ox_executeWithRetry(
//           3, 0.5, 2.0, [](const std::exception_ptr& e) { return isTransient(e); },
//           [] { return fetch(); });   // fetch() returns ox::Task<Data>
//   }
//   ox::Task<Data> fetchWithRetry(std::string url) {
//       auto fetchIt = [url] { return fetch(url); };   // captures: named first (see Task.h)
//       co_return co_await ox::ox_executeWithRetry(3, 0.5, 2.0, isTransient, fetchIt);
//   }
//
// Waits are suspensions (ox::sleep on `clock`, the steady clock when absent)
// that end early with ox::CancellationError when the task is cancelled; the
// task's cancellation is also checked before each wait.
//
// Refusals, thrown as ox::ErrorException with OXErrorCodeInvalidArgument
// before the first run:
//   "Retry delay must be finite and not negative, got %g"
//   "Backoff multiplier must be finite and not negative, got %g"
// and before a wait whose length no longer fits the clock (about 292 years):
//   "Retry delay of %g s is out of range" (the operation's last error as its cause
//   when that error is an ox::ErrorException).
//
// Threading: awaited from a task; it never leaves that task.

#include <cmath>
#include <cstdint>
#include <exception>
#include <functional>
#include <type_traits>

#include "kit/errors/OXError.h"
#include "kit/execution/OXDelayedRetries.h"
#include "platform/async/Task.h"

namespace ox {

namespace detail {
// Throws the refusal for a bad delay or multiplier.
void checkRetryArguments(double initialDelay, double backoffMultiplier);
// The wait before retry `attempt` (0-based); throws the refusal when it does not fit the clock.
DispatchClock::duration retryWait(double initialDelay, double backoffMultiplier, std::uint64_t attempt,
                                  const std::exception_ptr& lastError);
}  // namespace detail

namespace detail {
template <class T, class F>
Task<T> retrying(std::uint64_t retryCount, double initialDelay, double backoffMultiplier,
                 std::function<bool(const std::exception_ptr&)> shouldRetry, F operation,
                 std::shared_ptr<DispatchClock> clock) {
    checkRetryArguments(initialDelay, backoffMultiplier);
    for (std::uint64_t attempt = 0; attempt < retryCount; ++attempt) {
        std::exception_ptr error;
        try {
            co_return co_await operation();
        } catch (...) {
            error = std::current_exception();
        }
        if (!shouldRetry || !shouldRetry(error)) std::rethrow_exception(error);
        checkCancellation();
        co_await sleep(retryWait(initialDelay, backoffMultiplier, attempt, error), clock);
    }
    co_return co_await operation();
}
}  // namespace detail

template <class P, class F, class T = typename std::invoke_result_t<std::decay_t<F>&>::value_type>
async_detail::TaskTaking<std::conditional_t<async_detail::riskyTemporary<P>, P, F>, T> ox_executeWithRetry(
    std::uint64_t retryCount, double initialDelay, double backoffMultiplier, P&& shouldRetry, F&& operation,
    std::shared_ptr<DispatchClock> clock = nullptr) {
    return async_detail::TaskTaking<std::conditional_t<async_detail::riskyTemporary<P>, P, F>, T>(
        detail::retrying<T>(retryCount, initialDelay, backoffMultiplier,
                            std::function<bool(const std::exception_ptr&)>(std::forward<P>(shouldRetry)),
                            std::decay_t<F>(std::forward<F>(operation)), std::move(clock)));
}

}  // namespace ox
