/*
 * Tests ox_executeWithRetry against a Flaky operation whose runs are timestamped on a manual
 * clock. Each wait shows up as a pending wakeup and ends only when the test advances that clock by
 * hand. The tests cover backoff timing and the last error propagating, an early success, zero
 * retries, an error not worth retrying, cancellation during a wait, and refusals of bad delays,
 * multipliers and over-long waits. Each test detaches the retry task and reads its handle only
 * after driving the clock far enough for the expected runs.
 */
#include "kit/execution/OXExecuteWithRetry.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <limits>
#include <mutex>
#include <stdexcept>
#include <vector>

namespace ox {
namespace {

using namespace std::chrono_literals;

// Carries the 1-based number of the failing run, so a test can tell which run's error propagated.
struct RunFailed : std::runtime_error {
    explicit RunFailed(int run) : std::runtime_error("run " + std::to_string(run)), run(run) {}
    int run;
};

// An operation that fails on every run before `succeedOn` (0: never) and records when it ran.
struct Flaky {
    // Passed to the retry driver by retry(), so run times and waits share one manual clock whose
    // time starts at 0.
    std::shared_ptr<ManualDispatchClock> clock = std::make_shared<ManualDispatchClock>();
    // Guards runs, since the operation may run on a different thread from the test's reads in
    // times().
    std::mutex mutex;
    std::vector<double> runs;
    int succeedOn = 0;

    Task<int> operator()() {
        int run;
        {
            std::lock_guard lock(mutex);
            // Records the clock time in seconds; the size after the push becomes this run's
            // 1-based number.
            runs.push_back(std::chrono::duration<double>(clock->now().time_since_epoch()).count());
            run = int(runs.size());
        }
        // With succeedOn 0 no run number matches, so every run throws; otherwise run succeedOn
        // returns succeedOn × 10, e.g. 20 for run 2.
        if (run != succeedOn) throw RunFailed(run);
        co_return run * 10;
    }
    std::vector<double> times() {
        std::lock_guard lock(mutex);
        return runs;
    }
    // The predicate ignores the error and answers retryable; the operation captures this, so the
    // Flaky must outlive the task.
    Task<int> retry(std::uint64_t n, double delay, double multiplier, bool retryable = true) {
        return ox_executeWithRetry(
            n, delay, multiplier, [retryable](const std::exception_ptr&) { return retryable; },
            [this] { return (*this)(); }, clock);
    }
};

// Returns the run number carried by a RunFailed, or -1 when the task succeeded; any other
// exception propagates.
int failedRun(TaskHandle<int>& handle) {
    try {
        handle.wait();
    } catch (const RunFailed& e) {
        return e.run;
    }
    return -1;
}

// With 2 retries, delay 0.5 and multiplier 3 the waits are 0.5 s and 1.5 s, so the three runs
// happen at 0, 0.5 and 2.0 and run 3's error propagates.
TEST(ExecuteWithRetry, WaitsGrowByTheMultiplierAndTheLastErrorPropagates) {
    Flaky flaky;
    auto handle = detach(flaky.retry(2, 0.5, 3));
    // Waiting until the task is suspended on its sleep keeps the advance from landing before the
    // wakeup is registered.
    flaky.clock->waitForPendingWakeups(1);
    flaky.clock->advance(500ms);
    flaky.clock->waitForPendingWakeups(1);
    flaky.clock->advance(1500ms);
    EXPECT_EQ(failedRun(handle), 3);
    EXPECT_EQ(flaky.times(), (std::vector<double>{0, 0.5, 2.0}));
}

// Run 2 succeeds after one 1 s wait and returns 20 with no further runs; with retryCount 0 the
// single run's error propagates without any wait.
TEST(ExecuteWithRetry, ReturnsTheFirstValueAndRunsOnceWithoutRetries) {
    Flaky flaky;
    flaky.succeedOn = 2;
    auto handle = detach(flaky.retry(5, 1, 2));
    flaky.clock->waitForPendingWakeups(1);
    flaky.clock->advance(1s);
    EXPECT_EQ(handle.wait(), 20);
    EXPECT_EQ(flaky.times(), (std::vector<double>{0, 1}));

    Flaky once;
    auto single = detach(once.retry(0, 1, 2));
    EXPECT_EQ(failedRun(single), 1);
    EXPECT_EQ(once.times().size(), 1u);
}

// A predicate answering false makes the first error rethrow before any wait.
TEST(ExecuteWithRetry, AnErrorNotWorthRetryingEndsAtOnceWithoutWaiting) {
    Flaky flaky;
    auto handle = detach(flaky.retry(3, 1, 2, /*retryable=*/false));
    EXPECT_EQ(failedRun(handle), 1);  // no advance of the clock needed
    EXPECT_EQ(flaky.times().size(), 1u);
}

// Cancelling while the first wait is pending ends the task with CancellationError; advancing an
// hour afterwards shows that no second run started.
TEST(ExecuteWithRetry, CancellingTheTaskDuringAWaitEndsItWithoutAnotherRun) {
    Flaky flaky;
    auto handle = detach(flaky.retry(3, 1, 2));
    flaky.clock->waitForPendingWakeups(1);
    handle.cancel();
    EXPECT_THROW(handle.wait(), CancellationError);
    flaky.clock->advance(1h);
    EXPECT_EQ(flaky.times().size(), 1u);
}

// Bad delays and multipliers are refused before the first run, so no run time is ever recorded.
TEST(ExecuteWithRetry, DelaysAndMultipliersThatCannotBeWaitedAreRefused) {
    const double inf = std::numeric_limits<double>::infinity(), nan = std::nan("");
    struct Row {
        const char* name;
        double delay, multiplier;
        const char* message;
    } rows[] = {
        {"negative delay", -0.5, 2, "Retry delay must be finite and not negative, got -0.5"},
        {"NaN delay", nan, 2, "Retry delay must be finite and not negative, got nan"},
        {"infinite delay", inf, 2, "Retry delay must be finite and not negative, got inf"},
        {"negative multiplier", 1, -2, "Backoff multiplier must be finite and not negative, got -2"},
        {"NaN multiplier", 1, nan, "Backoff multiplier must be finite and not negative, got nan"},
        {"infinite multiplier", 1, inf, "Backoff multiplier must be finite and not negative, got inf"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        Flaky flaky;
        auto handle = detach(flaky.retry(3, row.delay, row.multiplier));
        try {
            handle.wait();
            ADD_FAILURE() << "nothing thrown";
        } catch (const ErrorException& e) {
            EXPECT_EQ(e.error()->code(), OXErrorCodeInvalidArgument);
            EXPECT_EQ(ox_errorDescription(e.error()), row.message);
        }
        EXPECT_TRUE(flaky.times().empty());
    }

    // The second wait (1e9 s × 1e10) would overflow the clock: refused, not waited forever or skipped.
    Flaky flaky;
    // The first wait is 1e9 s; the second would be 1e9 × 1e10 = 1e19 s, beyond the clock's range,
    // so it is refused after run 2.
    auto handle = detach(flaky.retry(3, 1e9, 1e10));
    flaky.clock->waitForPendingWakeups(1);
    flaky.clock->advance(std::chrono::seconds(1'000'000'000));
    try {
        handle.wait();
        ADD_FAILURE() << "nothing thrown";
    } catch (const ErrorException& e) {
        EXPECT_EQ(ox_errorDescription(e.error()), "Retry delay of 1e+19 s is out of range");
    }
    EXPECT_EQ(flaky.times().size(), 2u);

    // No delay stays no delay, however large the multiplier's powers grow.
    Flaky zero;
    // retryCount 3 allows four runs; run 4 returns 40 although the clock never advances, so each
    // of the three waits must be zero.
    zero.succeedOn = 4;
    EXPECT_EQ(detach(zero.retry(3, 0, 1e300)).wait(), 40);
}

}  // namespace
}  // namespace ox
