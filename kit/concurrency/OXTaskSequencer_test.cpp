#include "kit/concurrency/OXTaskSequencer.h"

#include <gtest/gtest.h>

#include <mutex>
#include <stdexcept>
#include <string>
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

}  // namespace
}  // namespace ox
