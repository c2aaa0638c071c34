/*
 * Tests the retry driver on a manual clock, where waits pass only when a test advances the clock,
 * so run times are exact. Harness scripts each run's status, records when each run started and
 * collects every completion. The tests compare run times, the final status and error, and check
 * that the completion ran once. They also cover cancellation, late reports and cancels,
 * synchronous operations, zero and out-of-range delays, the value form, and the release of an
 * execution that nobody can finish.
 */
#include "kit/execution/OXDelayedRetries.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cmath>
#include <future>
#include <limits>
#include <mutex>
#include <vector>

#include "kit/errors/OXError.h"

namespace ox {
namespace {

using namespace std::chrono_literals;
using Clock = ManualDispatchClock;

// Tags the error with the 1-based run number, so a test can tell which run's failure became final.
ErrorRef failure(int run) { return ox_errorWithCodeDescription(OXErrorCodeDownloadFailed, "run %d", run); }

// Runs the driver on a manual clock; the operation reports the scripted
// statuses in turn and records the clock time of every run.
struct Harness {
    std::shared_ptr<Clock> clock = std::make_shared<Clock>();
    DispatchQueueRef queue = DispatchQueue::serial("retries");
    std::mutex mutex;
    // The clock time at which each run started. Its size is the run count and the next run's
    // number.
    std::vector<DispatchClock::time_point> runs;
    // Collects every completion. Because done is fulfilled only by the first, a second completion
    // shows only in this vector's size.
    std::vector<OXExecutionResult::Ref> finals;
    std::promise<OXExecutionResult::Ref> done;
    OXCancelCallback cancel;

    // The returned cancel callable is also stored in cancel for later use by the test.
    OXCancelCallback start(std::vector<std::uint64_t> script, double delay, std::uint64_t retryCount) {
        return cancel = OXExecuteWithDelayedRetries(
                   [this, script](OXResultCallback report) {
                       std::size_t run;
                       {
                           std::lock_guard lock(mutex);
                           runs.push_back(clock->now());
                           run = runs.size();
                       }
                       // Run n reports script[n−1]. Once the script is used up, its last status
                       // repeats, so {R} fails retryably forever.
                       const auto status = script[std::min(run, script.size()) - 1];
                       report(status == OXExecutionResultStatusSuccess
                                  ? OXExecutionResult::success()
                                  : std::make_shared<OXExecutionResult>(OXExecutionResultStatus::enumWithValue(status),
                                                                        failure(int(run))));
                   },
                   queue, std::make_shared<OXDelayedRetryConfiguration>(delay, retryCount),
                   [this](const OXExecutionResult::Ref& r) {
                       std::lock_guard lock(mutex);
                       finals.push_back(r);
                       if (finals.size() == 1) done.set_value(r);
                   },
                   clock);
    }
    std::size_t runCount() {
        std::lock_guard lock(mutex);
        return runs.size();
    }
    std::vector<double> runSeconds() {
        std::lock_guard lock(mutex);
        std::vector<double> out;
        for (auto t : runs) out.push_back(std::chrono::duration<double>(t.time_since_epoch()).count());
        return out;
    }
};

// With a 1 s first delay, each row lists the expected run start times, and a non-success final
// error must carry the last run's number: four runs give failure(4).
TEST(DelayedRetries, RetriesAfterDoublingDelaysUntilAFinalResult) {
    constexpr auto R = OXExecutionResultStatusRetryableFailure, S = OXExecutionResultStatusSuccess,
                   N = OXExecutionResultStatusNonRetryableFailure;
    struct Row {
        const char* name;
        std::vector<std::uint64_t> script;
        std::uint64_t retryCount;
        std::vector<double> runTimes;
        std::uint64_t finalStatus;
    } rows[] = {
        {"always retryable: the retries are spent", {R}, 3, {0, 1, 3, 7}, R},
        {"retryable, then success", {R, S}, 3, {0, 1}, S},
        {"non-retryable ends at once", {N}, 3, {0}, N},
        {"no retries: the first result is final", {R}, 0, {0}, R},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        Harness h;
        h.start(row.script, 1.0, row.retryCount);
        // Each retry is armed only after the previous run reported; advance exactly to it.
        for (std::size_t i = 1; i < row.runTimes.size(); ++i) {
            // Waits until the retry is armed, so the advance cannot land before the wait is
            // scheduled and be lost.
            h.clock->waitForPendingWakeups(1);
            h.clock->advance(std::chrono::duration_cast<DispatchClock::duration>(
                std::chrono::duration<double>(row.runTimes[i] - row.runTimes[i - 1])));
        }
        auto final = h.done.get_future().get();
        EXPECT_EQ(h.runSeconds(), row.runTimes);
        EXPECT_EQ(final->statusValue(), row.finalStatus);
        if (row.finalStatus != S) {
            EXPECT_EQ(*final->error(), *failure(int(row.runTimes.size())));
        }
        // Drains the serial queue, so a stray second completion or cancel handler would have run
        // before the count is checked.
        h.queue->sync([] {});
        EXPECT_EQ(h.finals.size(), 1u);
    }
}

// Run 1 fails retryably and arms a 1 s wait. The cancel ends the execution, and an hour of advance
// afterwards must start no second run.
TEST(DelayedRetries, CancellingAnArmedRetryDeliversOperationCancelledAndRunsNoMore) {
    Harness h;
    h.start({OXExecutionResultStatusRetryableFailure}, 1.0, 5);
    h.clock->waitForPendingWakeups(1);
    h.cancel();
    auto final = h.done.get_future().get();
    EXPECT_EQ(final->statusValue(), OXExecutionResultStatusNonRetryableFailure);
    EXPECT_EQ(final->error()->code(), OXErrorCodeOperationCancelled);
    EXPECT_EQ(final->error()->domain(), OXErrorDomain);
    h.clock->advance(1h);
    h.cancel();  // again: nothing
    h.queue->sync([] {});
    EXPECT_EQ(h.runCount(), 1u);
    EXPECT_EQ(h.finals.size(), 1u);
}

TEST(DelayedRetries, AfterCompletionLateReportsAndCancelsChangeNothing) {
    auto queue = DispatchQueue::serial("retries");
    OXResultCallback stored;
    std::vector<OXExecutionResult::Ref> finals;
    OXCancelCallback cancel;
    std::promise<void> completed;
    // The completion runs under the execution's lock and may call back into it.
    cancel = OXExecuteWithDelayedRetries([&](OXResultCallback report) { stored = report; }, queue,
                                         std::make_shared<OXDelayedRetryConfiguration>(1.0, 3),
                                         [&](const OXExecutionResult::Ref& r) {
                                             finals.push_back(r);
                                             cancel();
                                             completed.set_value();
                                         });
    // This call only cancels the timer. The result arrives later through the queue's cancel
    // handler, and the future waits for it.
    cancel();
    completed.get_future().get();
    stored(OXExecutionResult::success());  // the attempt in progress reports after the cancellation
    queue->sync([] {});
    // The late success was dropped because the execution had already completed, so only the
    // cancellation was delivered.
    ASSERT_EQ(finals.size(), 1u);
    EXPECT_EQ(finals[0]->error()->code(), OXErrorCodeOperationCancelled);
}

TEST(DelayedRetries, ASynchronousOperationCompletesBeforeTheDriverReturns) {
    OXExecutionResult::Ref final;
    auto e = failure(1);
    // No clock is passed here. Attempt 0 runs on this thread and reports at once, so the
    // completion has run before the call returns.
    OXExecuteWithDelayedRetries(
        [&](OXResultCallback report) {
            report(OXExecutionResult::success());
            report(OXExecutionResult::retryableFailure(e));  // a second report of the same run is ignored
        },
        DispatchQueue::serial("retries"), std::make_shared<OXDelayedRetryConfiguration>(1.0, 3),
        [&](const OXExecutionResult::Ref& r) {
            EXPECT_EQ(final, nullptr);
            final = r;
        });
    ASSERT_NE(final, nullptr);
    EXPECT_EQ(final->statusValue(), OXExecutionResultStatusSuccess);
}

TEST(DelayedRetries, ZeroDelayRetriesRunBackToBack) {
    Harness h;  // a zero wait fires at once on the manual clock too
    h.start({OXExecutionResultStatusRetryableFailure, OXExecutionResultStatusRetryableFailure,
             OXExecutionResultStatusRetryableFailure, OXExecutionResultStatusSuccess},
            0.0, 5);
    EXPECT_EQ(h.done.get_future().get()->statusValue(), OXExecutionResultStatusSuccess);
    // Four runs at clock time 0, with no advance at all.
    EXPECT_EQ(h.runSeconds(), (std::vector<double>{0, 0, 0, 0}));
}

TEST(DelayedRetries, DelaysThatCannotBeWaitedAreRefusedBeforeAnyWait) {
    // NaN, negative and infinite first delays are refused before attempt 0, so no run is recorded.
    for (double delay : {-1.0, std::nan(""), std::numeric_limits<double>::infinity()}) {
        SCOPED_TRACE(delay);
        Harness h;
        h.start({OXExecutionResultStatusRetryableFailure}, delay, 3);
        auto final = h.done.get_future().get();
        EXPECT_EQ(h.runCount(), 0u);
        EXPECT_EQ(final->statusValue(), OXExecutionResultStatusNonRetryableFailure);
        EXPECT_EQ(final->error()->code(), OXErrorCodeInvalidArgument);
        EXPECT_THAT(ox_errorDescription(final->error()).value_or(""),
                    ::testing::StartsWith("Retry delay must be finite and not negative"));
    }
    // A doubled delay past the clock's range (5e9 s, then 1e10 s) ends with the last failure as cause.
    Harness h;
    // 5e9 s is 5e18 ns, which fits below 2^63 ns. The doubled 1e10 s is 1e19 ns, which does not
    // fit, so run 2's retryable failure ends the execution.
    h.start({OXExecutionResultStatusRetryableFailure}, 5e9, 3);
    h.clock->waitForPendingWakeups(1);
    h.clock->advance(std::chrono::seconds(5'000'000'000));
    auto final = h.done.get_future().get();
    EXPECT_EQ(h.runCount(), 2u);
    EXPECT_EQ(final->error()->code(), OXErrorCodeInvalidArgument);
    EXPECT_EQ(ox_errorDescription(final->error()), "Retry delay of 1e+10 s is out of range");
    ASSERT_NE(ox_underlyingError(final->error()), nullptr);
    EXPECT_EQ(*ox_underlyingError(final->error()), *failure(2));
}

TEST(DelayedRetries, ValueFormConvertsResultsAndDelegates) {
    auto clock = std::make_shared<Clock>();
    auto queue = DispatchQueue::serial("retries");
    int runs = 0;
    std::promise<OXExecutionResultValue> done;
    OXExecuteWithDelayedRetries(
        [&](OXResultValueCallback report) {
            ++runs;
            report(runs == 1 ? OXExecutionResultValue::retryableFailure(failure(1))
                             : OXExecutionResultValue::nonRetryableFailure(failure(2)));
        },
        queue, OXDelayedRetryConfigurationValue{0.5, 3},
        [&](const OXExecutionResultValue& r) { done.set_value(r); }, clock);
    clock->waitForPendingWakeups(1);
    // The first delay is 0.5 s, so advancing exactly 500 ms starts run 2, whose non-retryable
    // failure is final.
    clock->advance(500ms);
    EXPECT_EQ(done.get_future().get(), OXExecutionResultValue::nonRetryableFailure(failure(2)));
    EXPECT_EQ(runs, 2);

    std::promise<OXExecutionResultValue> cancelled;
    // An operation that never reports. Cancelling it still yields a cancelled result in the value
    // form.
    auto cancel = OXExecuteWithDelayedRetries([](OXResultValueCallback) {}, queue, OXDelayedRetryConfigurationValue{1, 1},
                                              [&](const OXExecutionResultValue& r) { cancelled.set_value(r); }, clock);
    cancel();
    auto r = cancelled.get_future().get();
    EXPECT_EQ(r.kind(), OXExecutionResultValue::Case::nonRetryableFailure);
    EXPECT_EQ(r.error()->code(), OXErrorCodeOperationCancelled);
}

// The operation drops its report callback, so only the cancel callable holds the execution. When
// it goes out of scope, the completion and the sentinel it captured must be destroyed too.
TEST(DelayedRetries, AnExecutionNobodyCanFinishIsReleased) {
    auto sentinel = std::make_shared<int>(1);
    std::weak_ptr<int> watch = sentinel;
    {
        auto cancel = OXExecuteWithDelayedRetries([](OXResultCallback) {}, DispatchQueue::serial("retries"),
                                                  std::make_shared<OXDelayedRetryConfiguration>(1.0, 3),
                                                  [sentinel](const OXExecutionResult::Ref&) {});
        sentinel.reset();
    }
    EXPECT_TRUE(watch.expired());
}

}  // namespace
}  // namespace ox
