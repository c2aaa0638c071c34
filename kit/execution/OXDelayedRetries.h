#pragma once
// Re-runs a callback-style operation while it reports retryable failures,
// after a delay that doubles each time, and delivers exactly one final result.
//
//   auto cancel = ox::OXExecuteWithDelayedRetries(
//       [](ox::OXResultCallback report) { fetch([report](bool ok, ox::ErrorRef e) {
//           report(ok ? ox::OXExecutionResult::success() : ox::OXExecutionResult::retryableFailure(e)); }); },
//       queue, std::make_shared<ox::OXDelayedRetryConfiguration>(1.0, 3),
//       [](const ox::OXExecutionResult::Ref& final) { ... });
//   cancel();   // the completion gets a non-retryable failure with OXErrorCodeOperationCancelled
//
// Attempt 0 runs on the calling thread before the call returns (a synchronous
// operation can complete everything by then); retry k starts on the retries
// queue initialRetryDelay × 2^(k−1) seconds after attempt k−1 reported. With
// retryCount 0 the first result is final whatever its status. Each attempt's
// first report counts; later reports of the same attempt are ignored. A
// report with a status other than 0, 1 and 2 is ignored.
//
// Refusals, delivered to the completion as a non-retryable failure with
// OXErrorCodeInvalidArgument before anything waits:
//   "Retry delay must be finite and not negative, got %g" — checked before the first attempt;
//   "Retry delay of %g s is out of range" — a doubled delay that no longer fits the clock
//     (about 292 years), with the last failure as its underlying error.
// A null operation, queue, configuration or completion raises the parameter assertion.
//
// Threading: call from any thread. Result callbacks may be called from any
// thread. The completion runs once: on the thread that reported the final
// result (on the retries queue for cancellation), under a re-entrant lock of
// the execution, so it may call the cancel callable. The cancel callable may
// be called from any thread, any number of times.

#include <functional>
#include <memory>

#include "kit/execution/OXExecutionResult.h"
#include "platform/dispatch/DispatchClock.h"
#include "platform/dispatch/DispatchQueue.h"

namespace ox {

using OXResultCallback = std::function<void(const OXExecutionResult::Ref&)>;
using OXCancelCallback = std::function<void()>;

// `clock` times the retries (the steady clock when absent; tests pass a manual one).
OXCancelCallback OXExecuteWithDelayedRetries(std::function<void(OXResultCallback)> operation,
                                             DispatchQueueRef retriesQueue,
                                             OXDelayedRetryConfiguration::Ref configuration,
                                             std::function<void(const OXExecutionResult::Ref&)> completion,
                                             std::shared_ptr<DispatchClock> clock = nullptr);

// Value form: converts every result and delegates to the object form.
using OXResultValueCallback = std::function<void(const OXExecutionResultValue&)>;
OXCancelCallback OXExecuteWithDelayedRetries(std::function<void(OXResultValueCallback)> operation,
                                             DispatchQueueRef retriesQueue,
                                             OXDelayedRetryConfigurationValue retryConfiguration,
                                             std::function<void(const OXExecutionResultValue&)> completion,
                                             std::shared_ptr<DispatchClock> clock = nullptr);

namespace detail {
// Whole nanoseconds of a delay in seconds (truncated), or none when it does not
// fit the clock or is not a finite non-negative number.
std::optional<DispatchClock::duration> retryDelayNanos(double seconds);
}  // namespace detail

}  // namespace ox
