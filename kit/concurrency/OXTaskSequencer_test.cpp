#include "kit/concurrency/OXTaskSequencer.h"

#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace ox {
namespace {

using namespace std::chrono_literals;

struct Log {
    std::mutex mutex;
    std::vector<std::string> lines;
    void add(std::string line) {
        std::lock_guard lock(mutex);
        lines.push_back(std::move(line));
    }
    std::vector<std::string> get() {
        std::lock_guard lock(mutex);
        return lines;
    }
};

// Logs its start, waits on the clock, moves to another queue and logs its end.
Task<int> marked(Log* log, int id, std::shared_ptr<DispatchClock> clock, DispatchClock::duration wait) {
    log->add("start " + std::to_string(id));
    co_await sleep(wait, clock);
    co_await switchTo(DispatchQueue::global());
    log->add("end " + std::to_string(id));
    if (id < 0) throw std::runtime_error("failed " + std::to_string(id));
    co_return id * 10;
}

Task<int> submit(const std::shared_ptr<OXTaskSequencer>& sequencer, Log* log, int id,
                 std::shared_ptr<DispatchClock> clock, DispatchClock::duration wait) {
    return sequencer->execute([=] { return marked(log, id, clock, wait); });
}

TEST(TaskSequencer, OperationsRunOneAtATimeInSubmissionOrder) {
    auto sequencer = OXTaskSequencer::make();
    auto clock = std::make_shared<ManualDispatchClock>();
    Log log;
    // Submitters started in order on one serial queue reach the sequencer in that order.
    auto submitters = DispatchQueue::serial("submitters");
    const std::pair<int, DispatchClock::duration> ops[] = {{1, 3s}, {2, 1s}, {-3, 2s}, {4, 1s}};
    std::vector<TaskHandle<int>> handles;
    for (auto [id, wait] : ops) handles.push_back(detach(submit(sequencer, &log, id, clock, wait), submitters));
    // Were two operations running at once, more than one wait would be pending
    // and this first advance would end several of them.
    for (auto [id, wait] : ops) {
        clock->waitForPendingWakeups(1);
        clock->advance(wait);
    }
    EXPECT_EQ(handles[0].wait(), 10);
    EXPECT_EQ(handles[1].wait(), 20);
    try {
        handles[2].wait();
        ADD_FAILURE() << "the failing operation's error did not reach its submitter";
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "failed -3");
    }
    EXPECT_EQ(handles[3].wait(), 40);  // the failure did not stop the sequencer
    EXPECT_EQ(log.get(), (std::vector<std::string>{"start 1", "end 1", "start 2", "end 2", "start -3", "end -3",
                                                   "start 4", "end 4"}));
    auto idle = [](std::shared_ptr<OXTaskSequencer> s) -> Task<bool> { co_return co_await s->isExecuting(); };
    EXPECT_FALSE(detach(idle(sequencer)).wait());
}

TEST(TaskSequencer, AnIdleSequencerRunsASubmissionAtOnce) {
    auto sequencer = OXTaskSequencer::make();
    EXPECT_EQ(detach(sequencer->execute([]() -> Task<std::string> { co_return "ran"; })).wait(), "ran");
    detach(sequencer->execute([]() -> Task<> { co_return; })).wait();
}

TEST(TaskSequencer, CancellingTheSubmitterNeitherDropsNorInterruptsItsOperation) {
    auto sequencer = OXTaskSequencer::make();
    auto clock = std::make_shared<ManualDispatchClock>();
    Log log;
    auto handle = detach(submit(sequencer, &log, 5, clock, 1s));
    clock->waitForPendingWakeups(1);
    handle.cancel();
    sequencer.reset();  // the running operation keeps the sequencer
    clock->advance(1s);
    EXPECT_EQ(handle.wait(), 50);
    EXPECT_EQ(log.get(), (std::vector<std::string>{"start 5", "end 5"}));
}

TEST(TaskSequencer, ManySubmittersFromManyTasksEachGetTheirOwnResult) {
    auto sequencer = OXTaskSequencer::make();
    auto running = std::make_shared<std::atomic<int>>(0);
    auto maxRunning = std::make_shared<std::atomic<int>>(0);
    auto op = [running, maxRunning](int i) -> Task<int> {
        const int now = ++*running;
        int seen = maxRunning->load();
        while (now > seen && !maxRunning->compare_exchange_weak(seen, now)) {
        }
        co_await sleep(0s);  // suspend in the middle
        --*running;
        co_return i;
    };
    std::vector<TaskHandle<int>> handles;
    for (int i = 0; i < 64; ++i) {
        handles.push_back(detach(sequencer->execute([op, i] { return op(i); })));
    }
    for (int i = 0; i < 64; ++i) EXPECT_EQ(handles[i].wait(), i);
    EXPECT_EQ(maxRunning->load(), 1);
}

// Operations that never suspend finish inside execute() when the sequencer is
// idle; queued behind a waiting one, they still keep their turn.
TEST(TaskSequencer, OperationsThatNeverSuspendKeepOrderAndOutcomes) {
    auto sequencer = OXTaskSequencer::make();
    auto clock = std::make_shared<ManualDispatchClock>();
    Log log;
    auto immediate = [&log](int id) -> Task<int> {
        log.add("run " + std::to_string(id));
        if (id < 0) throw std::runtime_error("failed " + std::to_string(id));
        co_return id * 10;
    };
    // Idle: the whole operation runs within the submitter's own await.
    EXPECT_EQ(detach(sequencer->execute([&] { return immediate(1); })).wait(), 10);
    auto submitters = DispatchQueue::serial("submitters");
    std::vector<TaskHandle<int>> handles;
    handles.push_back(detach(submit(sequencer, &log, 2, clock, 1s), submitters));
    for (int id : {3, -4, 5}) handles.push_back(detach(sequencer->execute([&, id] { return immediate(id); }), submitters));
    // A callable that throws before returning its task fails only its own submission.
    handles.push_back(detach(sequencer->execute([]() -> Task<int> { throw std::runtime_error("no task"); }), submitters));
    handles.push_back(detach(sequencer->execute([&] { return immediate(7); }), submitters));
    clock->waitForPendingWakeups(1);
    clock->advance(1s);
    const std::vector<std::pair<int, std::string>> expected = {{20, ""}, {30, ""}, {0, "failed -4"}, {50, ""},
                                                               {0, "no task"}, {70, ""}};
    for (std::size_t i = 0; i < expected.size(); ++i) {
        try {
            EXPECT_EQ(handles[i].wait(), expected[i].first) << i;
            EXPECT_EQ(expected[i].second, "") << i;
        } catch (const std::runtime_error& e) {
            EXPECT_EQ(e.what(), expected[i].second) << i;
        }
    }
    EXPECT_EQ(log.get(), (std::vector<std::string>{"run 1", "start 2", "end 2", "run 3", "run -4", "run 5", "run 7"}));
    auto idle = [](std::shared_ptr<OXTaskSequencer> s) -> Task<bool> { co_return co_await s->isExecuting(); };
    EXPECT_FALSE(detach(idle(sequencer)).wait());
}

// Operations started inline on their submitters' own threads race with
// submissions queued from elsewhere (and with the hand-over between one
// operation's end and the next submission joining the queue): still one at a
// time, and the queued ones in their order.
TEST(TaskSequencer, InlineRunsRacingWithQueuedSubmissionsKeepOrderAndExclusion) {
    auto sequencer = OXTaskSequencer::make();
    std::atomic<int> running{0}, overlaps{0};
    auto op = [&](Log* log, int id, bool suspend) -> Task<int> {
        if (running.fetch_add(1) != 0) ++overlaps;
        if (log) log->add(std::to_string(id));
        if (suspend) co_await sleep(0s);
        running.fetch_sub(1);
        co_return id;
    };
    constexpr int kInline = 400, kQueued = 400;
    std::vector<std::thread> inliners;
    for (int t = 0; t < 3; ++t) {
        inliners.emplace_back([&] {
            for (int i = 0; i < kInline; ++i)
                EXPECT_EQ(detachEagerly(sequencer->execute([&, i] { return op(nullptr, i, false); })).wait(), i);
        });
    }
    Log log;
    auto submitters = DispatchQueue::serial("submitters");
    std::vector<TaskHandle<int>> queued;
    std::vector<std::string> expected;
    for (int i = 0; i < kQueued; ++i) {
        queued.push_back(detach(sequencer->execute([&, i] { return op(&log, i, i % 4 == 0); }), submitters));
        expected.push_back(std::to_string(i));
    }
    for (auto& thread : inliners) thread.join();
    for (int i = 0; i < kQueued; ++i) EXPECT_EQ(queued[i].wait(), i);
    EXPECT_EQ(log.get(), expected);
    EXPECT_EQ(overlaps.load(), 0);
    auto idle = [](std::shared_ptr<OXTaskSequencer> s) -> Task<bool> { co_return co_await s->isExecuting(); };
    EXPECT_FALSE(detach(idle(sequencer)).wait());
}

Task<std::pair<bool, bool>> reportCancellation(std::shared_ptr<ManualDispatchClock> clock) {
    const bool cancelledAtStart = isCancelled();
    co_await sleep(1s, clock);  // would end at once with CancellationError in a cancelled task
    co_return std::pair{cancelledAtStart, isCancelled()};
}

Task<> sleepFor(DispatchClock::duration duration, std::shared_ptr<ManualDispatchClock> clock) {
    co_await sleep(duration, clock);
}

// Waits for `gate` (which ignores the submitter's cancellation), then submits.
Task<std::pair<bool, bool>> submitAfter(TaskHandle<void> gate, std::shared_ptr<OXTaskSequencer> sequencer,
                                        std::shared_ptr<ManualDispatchClock> clock) {
    co_await gate.value();
    co_return co_await sequencer->execute(reportCancellation, std::move(clock));
}

// The operation runs as the sequencer's task even when it starts inline in an
// already cancelled submitter: it neither sees nor suffers that cancellation.
TEST(TaskSequencer, AnOperationStartedInlineDoesNotSeeTheSubmittersCancellation) {
    auto sequencer = OXTaskSequencer::make();
    auto clock = std::make_shared<ManualDispatchClock>();
    auto gate = detach(sleepFor(1s, clock));
    auto handle = detach(submitAfter(gate, sequencer, clock));
    clock->waitForPendingWakeups(1);
    handle.cancel();
    clock->advance(1s);  // opens the gate: the cancelled submitter submits
    clock->waitForPendingWakeups(1);
    clock->advance(1s);
    EXPECT_EQ(handle.wait(), (std::pair{false, false}));
}

Task<bool> resumesOn(DispatchQueueRef queue, std::shared_ptr<ManualDispatchClock> clock) {
    co_await sleep(1s, clock);
    co_return queue->isCurrent();
}

// Operations share the sequencer's task: one moving it to a queue of its own
// must not leave the next one resuming there.
TEST(TaskSequencer, AnOperationsQueueSwitchEndsWithIt) {
    auto sequencer = OXTaskSequencer::make();
    auto clock = std::make_shared<ManualDispatchClock>();
    auto elsewhere = DispatchQueue::serial("elsewhere");
    auto moveAway = [elsewhere]() -> Task<bool> {
        co_await switchTo(elsewhere);
        co_return elsewhere->isCurrent();
    };
    EXPECT_TRUE(detach(sequencer->execute(moveAway)).wait());
    auto next = detach(sequencer->execute([=] { return resumesOn(elsewhere, clock); }));
    clock->waitForPendingWakeups(1);
    clock->advance(1s);
    EXPECT_FALSE(next.wait());
}

// Queued submissions keep the sequencer alive and all complete after the
// caller dropped it (run under AddressSanitizer for the frames they share).
// Whether its operation ends at once, after a wait, or on another queue, a
// submitter goes on on its own queue.
TEST(TaskSequencer, TheSubmitterGoesOnOnItsOwnQueue) {
    auto sequencer = OXTaskSequencer::make();
    auto own = DispatchQueue::serial("own");
    auto elsewhere = DispatchQueue::serial("elsewhere");
    auto submitter = [](std::shared_ptr<OXTaskSequencer> s, DispatchQueueRef own,
                        DispatchQueueRef elsewhere) -> Task<std::vector<bool>> {
        std::vector<bool> onOwn;
        co_await s->execute([]() -> Task<> { co_return; });
        onOwn.push_back(own->isCurrent());
        co_await s->execute([]() -> Task<> { co_await sleep(0s); });  // ends on the global queue
        onOwn.push_back(own->isCurrent());
        co_await s->execute([](DispatchQueueRef to) -> Task<> { co_await switchTo(to); }, elsewhere);
        onOwn.push_back(own->isCurrent());
        co_return onOwn;
    };
    EXPECT_EQ(detach(submitter(sequencer, own, elsewhere), own).wait(), (std::vector<bool>{true, true, true}));
    // A submitter on the global queue goes on there.
    auto onGlobal = [](std::shared_ptr<OXTaskSequencer> s) -> Task<bool> {
        co_await s->execute([]() -> Task<> { co_await sleep(0s); });
        co_return DispatchQueue::global()->isCurrent();
    };
    EXPECT_TRUE(detach(onGlobal(sequencer)).wait());
}

TEST(TaskSequencer, DroppingTheSequencerWithQueuedSubmissionsCompletesThemAll) {
    auto sequencer = OXTaskSequencer::make();
    auto clock = std::make_shared<ManualDispatchClock>();
    Log log;
    auto submitters = DispatchQueue::serial("submitters");
    std::vector<TaskHandle<int>> handles;
    for (int id : {1, 2, 3}) handles.push_back(detach(submit(sequencer, &log, id, clock, 1s), submitters));
    handles.push_back(detach(sequencer->execute([]() -> Task<int> { co_return 40; }), submitters));
    clock->waitForPendingWakeups(1);
    sequencer.reset();
    for (int i = 0; i < 3; ++i) {
        clock->waitForPendingWakeups(1);
        clock->advance(1s);
    }
    EXPECT_EQ(handles[0].wait() + handles[1].wait() + handles[2].wait() + handles[3].wait(), 100);
    EXPECT_EQ(log.get(), (std::vector<std::string>{"start 1", "end 1", "start 2", "end 2", "start 3", "end 3"}));
}

}  // namespace
}  // namespace ox
