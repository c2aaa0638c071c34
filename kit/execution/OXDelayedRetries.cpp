/*
 * Runs an operation that reports through a callback, re-running it on retryable failures after
 * waits on a dispatch timer, and provides helpers that check and compute backoff waits.
 * OXExecuteWithDelayedRetries checks the first delay, builds a shared Execution and runs attempt 0
 * on the calling thread. Each retryable report arms the timer, whose event handler runs the next
 * attempt on the retries queue. A recursive mutex guards the completed flag and next-attempt
 * state, which the report, timer and cancel paths share, and finish delivers the completion at
 * most once.
 */
#include "kit/execution/OXDelayedRetries.h"
#include "kit/execution/OXExecuteWithRetry.h"

#include <atomic>
#include <cmath>
#include <mutex>

#include "kit/errors/OXError.h"
#include "platform/core/Exception.h"
#include "platform/dispatch/DispatchTimer.h"

namespace ox {
namespace detail {

// Truncates to whole nanoseconds: 0.5 gives 500000000 ns and 1.9e-9 gives 1 ns. The first test
// also rejects NaN, because every comparison with NaN is false.
std::optional<DispatchClock::duration> retryDelayNanos(double seconds) {
    if (!(seconds >= 0) || !std::isfinite(seconds)) return std::nullopt;
    const double nanos = seconds * 1e9;
    // 2^63 is the first double past the clock's range.
    if (!(nanos < 9223372036854775808.0)) return std::nullopt;
    return DispatchClock::duration(static_cast<DispatchClock::duration::rep>(nanos));
}

}  // namespace detail

namespace {

// One retry loop. The cancel callable and every report callback handed to the operation own it,
// and so does keepAlive_ while a wait or cancellation is pending. The timer's handlers hold it
// only weakly.
class Execution : public std::enable_shared_from_this<Execution> {
public:
    Execution(std::function<void(OXResultCallback)> operation, DispatchQueueRef queue, std::uint64_t retryCount,
              std::function<void(const OXExecutionResult::Ref&)> completion, std::shared_ptr<DispatchClock> clock)
        : operation_(std::move(operation)),
          retryCount_(retryCount),
          completion_(std::move(completion)),
          timer_(DispatchTimer::create(std::move(queue), std::move(clock))) {}

    // The handlers are set before the timer is activated. Their weak captures avoid a cycle
    // through timer_, which this object owns. Attempt 0 receives the configured delay, which is
    // the wait before retry 1.
    void start(double initialDelay) {
        std::weak_ptr<Execution> weak = weak_from_this();
        timer_->setCancelHandler([weak] {
            if (auto self = weak.lock())
                self->finish(OXExecutionResult::nonRetryableFailure(ox_errorWithCode(OXErrorCodeOperationCancelled)));
        });
        timer_->setEventHandler([weak] {
            if (auto self = weak.lock()) self->runArmedAttempt();
        });
        timer_->activate();
        attempt(0, initialDelay);
    }

    // The cancellation reaches finish only through the timer's cancel handler. An attempt that
    // reports before that handler runs wins, and the handler's later finish is dropped.
    void cancel() {
        {
            std::lock_guard lock(monitor_);
            if (completed_) return;
            // The cancel handler runs later on the queue; keep the execution until it has.
            keepAlive_ = shared_from_this();
        }
        timer_->cancel();
    }

    // The completion, operation and keep-alive reference are swapped into locals. This way,
    // releasing them, which may destroy this execution, happens after the lock is released.
    void finish(const OXExecutionResult::Ref& result) {
        std::shared_ptr<Execution> keepAlive;
        std::function<void(const OXExecutionResult::Ref&)> completion;
        std::function<void(OXResultCallback)> operation;
        {
            std::lock_guard lock(monitor_);
            if (completed_) return;
            completed_ = true;
            completion_(result);
            completion.swap(completion_);
            operation.swap(operation_);
            keepAlive.swap(keepAlive_);
        }
        // Releases the handlers (and the captures of the caller's callables) once the timer is done.
        timer_->cancel();
    }

private:
    // Calls a copy of operation_ outside the lock. A synchronous final report makes finish clear
    // operation_, and the copy keeps the running callable from being destroyed. Each attempt has
    // its own flag, so only its first non-null report counts.
    void attempt(std::uint64_t index, double delay) {
        std::function<void(OXResultCallback)> operation;
        {
            std::lock_guard lock(monitor_);
            if (completed_) return;
            operation = operation_;
        }
        auto reported = std::make_shared<std::atomic<bool>>(false);
        operation([self = shared_from_this(), index, delay, reported](const OXExecutionResult::Ref& result) {
            if (!result || reported->exchange(true)) return;
            self->report(index, delay, result);
        });
    }

    // An unknown status is dropped without finishing or arming anything. With retryCount 3, a
    // retryable failure at indices 0 to 2 arms another attempt, and index 3 finishes with its own
    // failure.
    void report(std::uint64_t index, double delay, const OXExecutionResult::Ref& result) {
        switch (result->statusValue()) {
            case OXExecutionResultStatusSuccess:
            case OXExecutionResultStatusNonRetryableFailure:
                finish(result);
                return;
            case OXExecutionResultStatusRetryableFailure:
                break;
            default:
                return;
        }
        if (index >= retryCount_) {
            finish(result);
            return;
        }
        // This attempt's delay is the wait before the next attempt, which is given twice that
        // delay. With 1.0 s, runs start at 0, 1, 3 and 7 s.
        auto nanos = detail::retryDelayNanos(delay);
        if (!nanos) {
            finish(OXExecutionResult::nonRetryableFailure(ox_errorWithCodeUnderlyingErrorDescription(
                OXErrorCodeInvalidArgument, result->error(), "Retry delay of %g s is out of range", delay)));
            return;
        }
        {
            std::lock_guard lock(monitor_);
            // A cancel or another report may have finished the execution since the status check.
            if (completed_) return;
            nextIndex_ = index + 1;
            nextDelay_ = delay * 2;
            keepAlive_ = shared_from_this();  // the armed timer holds the execution only weakly
        }
        // The timer's event handler later calls runArmedAttempt on the retries queue.
        timer_->schedule(*nanos, DispatchClock::duration::zero(), std::chrono::milliseconds(1));
    }

    // Moves keepAlive_ into a local, so the execution survives this attempt. After that, it
    // depends on the new report callback and on the cancel callable.
    void runArmedAttempt() {
        std::uint64_t index;
        double delay;
        std::shared_ptr<Execution> keepAlive;
        {
            std::lock_guard lock(monitor_);
            if (completed_) return;
            index = nextIndex_;
            delay = nextDelay_;
            keepAlive.swap(keepAlive_);
        }
        attempt(index, delay);
    }

    // Recursive because the completion runs while finish holds the lock, and it may call cancel,
    // which locks again on the same thread.
    std::recursive_mutex monitor_;
    bool completed_ = false;
    std::function<void(OXResultCallback)> operation_;
    const std::uint64_t retryCount_;
    std::function<void(const OXExecutionResult::Ref&)> completion_;
    DispatchTimerRef timer_;
    std::uint64_t nextIndex_ = 0;
    double nextDelay_ = 0;
    std::shared_ptr<Execution> keepAlive_;
};

}  // namespace

// An invalid first delay is reported synchronously and returns a no-op cancel. Otherwise the
// returned callable holds the execution strongly.
OXCancelCallback OXExecuteWithDelayedRetries(std::function<void(OXResultCallback)> operation,
                                             DispatchQueueRef retriesQueue,
                                             OXDelayedRetryConfiguration::Ref configuration,
                                             std::function<void(const OXExecutionResult::Ref&)> completion,
                                             std::shared_ptr<DispatchClock> clock) {
    OX_PARAMETER_ASSERT(operation != nullptr, "An operation is required");
    OX_PARAMETER_ASSERT(retriesQueue != nullptr, "A retries queue is required");
    OX_PARAMETER_ASSERT(configuration != nullptr, "A retry configuration is required");
    OX_PARAMETER_ASSERT(completion != nullptr, "A completion is required");
    const double delay = configuration->initialRetryDelay();
    if (!detail::retryDelayNanos(delay)) {
        completion(OXExecutionResult::nonRetryableFailure(ox_errorWithCodeDescription(
            OXErrorCodeInvalidArgument, "Retry delay must be finite and not negative, got %g", delay)));
        return [] {};
    }
    auto execution = std::make_shared<Execution>(std::move(operation), std::move(retriesQueue),
                                                 configuration->retryCount(), std::move(completion), std::move(clock));
    execution->start(delay);
    return [execution] { execution->cancel(); };
}

OXCancelCallback OXExecuteWithDelayedRetries(std::function<void(OXResultValueCallback)> operation,
                                             DispatchQueueRef retriesQueue,
                                             OXDelayedRetryConfigurationValue retryConfiguration,
                                             std::function<void(const OXExecutionResultValue&)> completion,
                                             std::shared_ptr<DispatchClock> clock) {
    // Repeated here because the wrapping lambdas passed on are never null, so the object form
    // could not catch a null operation or completion.
    OX_PARAMETER_ASSERT(operation != nullptr, "An operation is required");
    OX_PARAMETER_ASSERT(completion != nullptr, "A completion is required");
    return OXExecuteWithDelayedRetries(
        [operation = std::move(operation)](OXResultCallback report) {
            operation([report = std::move(report)](const OXExecutionResultValue& r) { report(r.objcResult()); });
        },
        std::move(retriesQueue), retryConfiguration.objcConfiguration(),
        [completion = std::move(completion)](const OXExecutionResult::Ref& r) {
            completion(OXExecutionResultValue::fromObject(*r));
        },
        std::move(clock));
}

}  // namespace ox

namespace ox::detail {

// Both checks throw ErrorException with OXErrorCodeInvalidArgument. A multiplier of 0 passes, and
// retryWait then gives initialDelay for attempt 0 and 0 after that.
void checkRetryArguments(double initialDelay, double backoffMultiplier) {
    if (!retryDelayNanos(initialDelay))
        throw ErrorException(ox_errorWithCodeDescription(OXErrorCodeInvalidArgument,
                                                         "Retry delay must be finite and not negative, got %g",
                                                         initialDelay));
    if (!(backoffMultiplier >= 0) || !std::isfinite(backoffMultiplier))
        throw ErrorException(ox_errorWithCodeDescription(
            OXErrorCodeInvalidArgument, "Backoff multiplier must be finite and not negative, got %g", backoffMultiplier));
}

// With initialDelay 2 s, multiplier 3 and attempt 2, the wait is 18 s. When the wait overflows the
// clock, for example 1e9 s × 10^3, this throws and takes lastError's ErrorRef as the cause only
// when it holds an ErrorException.
DispatchClock::duration retryWait(double initialDelay, double backoffMultiplier, std::uint64_t attempt,
                                  const std::exception_ptr& lastError) {
    // 0 × ∞ would be NaN: no delay stays no delay however large the factor grows.
    const double seconds =
        initialDelay == 0 ? 0.0 : initialDelay * std::pow(backoffMultiplier, static_cast<double>(attempt));
    if (auto nanos = retryDelayNanos(seconds)) return *nanos;
    ErrorRef cause;
    try {
        if (lastError) std::rethrow_exception(lastError);
    } catch (const ErrorException& e) {
        cause = e.error();
    } catch (...) {
    }
    throw ErrorException(cause ? ox_errorWithCodeUnderlyingErrorDescription(OXErrorCodeInvalidArgument, cause,
                                                                            "Retry delay of %g s is out of range",
                                                                            seconds)
                               : ox_errorWithCodeDescription(OXErrorCodeInvalidArgument,
                                                             "Retry delay of %g s is out of range", seconds));
}

}  // namespace ox::detail
