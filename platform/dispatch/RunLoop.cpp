/*
 * Runs the main thread's job loop. Other threads append jobs to one shared LoopState through
 * mainLoopEnqueue(), and runLoop() pops and runs them on the main thread. Each call pushes its own
 * stop flag, so a nested run can be stopped without ending the outer ones. A stop() with no run in
 * progress is kept pending, and the next run then only drains the jobs already queued. wakeUp()
 * bumps a counter that makes a waiting run recheck its predicate and deadline.
 */
#include "platform/dispatch/RunLoop.h"

#include <condition_variable>
#include <deque>
#include <mutex>
#include <optional>
#include <vector>

#include "platform/core/Exception.h"
#include "platform/dispatch/internal/QueueCore.h"

namespace ox {

namespace {

// Recorded when the library is loaded, which happens on the main thread.
const std::thread::id gMainThreadId = std::this_thread::get_id();
const pthread_t gMainThreadHandle = pthread_self();

// How often a waiting run with a predicate rechecks it.
constexpr auto kRecheckInterval = std::chrono::milliseconds(10);

struct LoopState {
    std::mutex mutex;
    std::condition_variable changed;
    std::deque<DispatchBlock> jobs;
    std::vector<bool> stops;  // one flag per nested run, innermost last
    bool stopPending = false;
    // Compared with a snapshot taken before waiting, so wakeUp() ends the wait even without a job.
    std::uint64_t wakeups = 0;
};

LoopState& loopState() {
    // Never destroyed: other threads may post to the main queue during exit.
    static auto* state = new LoopState();
    return *state;
}

// One run of the loop. `pred` may be empty; `deadline` absent means none.
bool runLoop(const std::function<bool()>* pred, std::optional<RunLoop::Clock::time_point> deadline) {
    OX_ASSERT(RunLoop::isMainThread(), "The main run loop runs only on the main thread");
    auto& s = loopState();
    std::unique_lock lock(s.mutex);
    // A stop that came before this run: run what is queued now, then return.
    std::optional<std::size_t> budget;
    if (s.stopPending) {
        s.stopPending = false;
        // Only the jobs already queued count; jobs posted later wait for another run.
        budget = s.jobs.size();
    }
    s.stops.push_back(false);
    // Inner runs pop their flags before returning, so this index stays valid.
    const std::size_t level = s.stops.size() - 1;
    struct Pop {
        LoopState& s;
        ~Pop() { s.stops.pop_back(); }  // runs with the lock held
    };
    bool satisfied = false;
    {
        Pop pop{s};
        for (;;) {
            if (s.stops[level]) break;
            if (pred && *pred) {
                lock.unlock();
                // Called without the lock, so the predicate may post jobs or call stop().
                satisfied = (*pred)();
                lock.lock();
                if (satisfied || s.stops[level]) break;
            }
            if (budget && *budget == 0) break;
            const auto now = RunLoop::Clock::now();
            if (deadline && now >= *deadline) break;
            if (!s.jobs.empty()) {
                DispatchBlock job = std::move(s.jobs.front());
                s.jobs.pop_front();
                if (budget) --*budget;
                lock.unlock();
                job();
                // The job is destroyed before relocking, so destructors of its captures run
                // without the lock.
                job = nullptr;
                lock.lock();
                continue;
            }
            // A budgeted run ends on an empty queue instead of waiting.
            if (budget) break;
            const auto seen = s.wakeups;
            auto until = deadline ? *deadline : RunLoop::Clock::time_point::max();
            // With a predicate, the wait lasts at most 10 ms, so the predicate is polled.
            if (pred && *pred) until = std::min(until, now + kRecheckInterval);
            auto ready = [&] { return !s.jobs.empty() || s.stops[level] || s.wakeups != seen; };
            if (until == RunLoop::Clock::time_point::max())
                s.changed.wait(lock, ready);
            else
                s.changed.wait_until(lock, until, ready);
        }
    }
    return satisfied;
}

}  // namespace

namespace detail {

void mainLoopEnqueue(DispatchBlock job) {
    auto& s = loopState();
    std::lock_guard lock(s.mutex);
    s.jobs.push_back(std::move(job));
    // Wakes every nested waiting run; only the innermost one is executing.
    s.changed.notify_all();
}

}  // namespace detail

RunLoop& RunLoop::main() {
    static RunLoop* loop = new RunLoop();
    return *loop;
}

bool RunLoop::isMainThread() { return std::this_thread::get_id() == gMainThreadId; }

std::thread::id RunLoop::mainThreadId() { return gMainThreadId; }

pthread_t RunLoop::mainThreadHandle() { return gMainThreadHandle; }

void RunLoop::run() { runLoop(nullptr, std::nullopt); }

bool RunLoop::runUntil(const std::function<bool()>& pred, Clock::time_point deadline) {
    return runLoop(&pred, deadline);
}

void RunLoop::runUntilDate(Clock::time_point deadline) { runLoop(nullptr, deadline); }

void RunLoop::stop() {
    auto& s = loopState();
    std::lock_guard lock(s.mutex);
    // With no run in progress, the stop is kept for the next run.
    if (s.stops.empty())
        s.stopPending = true;
    else
        s.stops.back() = true;
    s.changed.notify_all();
}

void RunLoop::wakeUp() {
    auto& s = loopState();
    std::lock_guard lock(s.mutex);
    ++s.wakeups;
    s.changed.notify_all();
}

bool RunLoop::isRunning() const {
    auto& s = loopState();
    std::lock_guard lock(s.mutex);
    // Any active run, nested or not, counts as running.
    return !s.stops.empty();
}

}  // namespace ox
