/*
 * Keeps pending wake-ups in a deadline-ordered multimap with a token index, all under one mutex in
 * a State that the steady clock's thread and worker tasks share through shared_ptr. scheduleWakeup
 * inserts an entry and signals waiters. fireDueWakeups takes every due entry out under the lock
 * and runs it after the lock is released. The steady clock fires from a detached thread, and the
 * manual clock fires from advanceTo. An already-reached deadline also goes to the worker pool, and
 * whichever path removes the token first runs the wake-up.
 */
#include "platform/dispatch/DispatchClock.h"

#include <condition_variable>
#include <map>
#include <mutex>
#include <thread>
#include <unordered_map>
#include <vector>

#include "platform/dispatch/internal/WorkerPool.h"

namespace ox {

struct DispatchClock::State {
    using Entries = std::multimap<time_point, std::pair<std::uint64_t, Wakeup>>;
    std::mutex mutex;
    std::condition_variable changed;  // an earlier deadline arrived
    std::condition_variable added;    // any wake-up was scheduled
    Entries entries;
    std::unordered_map<std::uint64_t, Entries::iterator> byToken;
    std::uint64_t nextToken = 1;
};

DispatchClock::DispatchClock() : state_(std::make_shared<State>()) {}

DispatchClock::~DispatchClock() = default;

std::uint64_t DispatchClock::scheduleWakeup(time_point deadline, Wakeup wakeup) {
    std::uint64_t token;
    {
        std::lock_guard lock(state_->mutex);
        token = state_->nextToken++;
        auto it = state_->entries.emplace(deadline, std::make_pair(token, std::move(wakeup)));
        state_->byToken.emplace(token, it);
        // Only a new earliest entry shortens the steady thread's wait, so changed is signalled
        // just then; added is signalled for every insert.
        if (it == state_->entries.begin()) state_->changed.notify_all();
        state_->added.notify_all();
    }
    if (deadline <= now()) {
        // Fired from a worker, never from inside this call: callers may hold
        // locks that their wake-up takes.
        detail::WorkerPool::shared().submit([state = state_, token]() noexcept {
            Wakeup wakeup;
            {
                std::lock_guard lock(state->mutex);
                // The token may already be gone, because fireDueWakeups fired it or it was
                // cancelled, so each wake-up still runs at most once.
                auto found = state->byToken.find(token);
                if (found == state->byToken.end()) return;
                wakeup = std::move(found->second->second.second);
                state->entries.erase(found->second);
                state->byToken.erase(found);
            }
            wakeup();
        });
    }
    return token;
}

bool DispatchClock::cancelWakeup(std::uint64_t token) {
    Wakeup dropped;  // destroyed outside the lock: its captures may be heavy
    std::lock_guard lock(state_->mutex);
    auto found = state_->byToken.find(token);
    if (found == state_->byToken.end()) return false;
    dropped = std::move(found->second->second.second);
    state_->entries.erase(found->second);
    state_->byToken.erase(found);
    return true;
}

std::optional<DispatchClock::time_point> DispatchClock::nextWakeup() const {
    std::lock_guard lock(state_->mutex);
    if (state_->entries.empty()) return std::nullopt;
    return state_->entries.begin()->first;
}

void DispatchClock::fireDueWakeups() {
    std::vector<Wakeup> due;
    {
        std::lock_guard lock(state_->mutex);
        const auto current = now();
        while (!state_->entries.empty() && state_->entries.begin()->first <= current) {
            auto it = state_->entries.begin();
            state_->byToken.erase(it->second.first);
            due.push_back(std::move(it->second.second));
            state_->entries.erase(it);
        }
    }
    // These run unlocked, so a wake-up may schedule or cancel others without deadlocking on the
    // mutex.
    for (auto& w : due) w();
}

namespace {

class SteadyDispatchClock final : public DispatchClock {
public:
    SteadyDispatchClock() {
        std::thread([state = state_, this] { run(state); }).detach();
    }

    time_point now() const override {
        return std::chrono::time_point_cast<duration>(std::chrono::steady_clock::now());
    }

private:
    void run(const std::shared_ptr<State>& state) {
        std::unique_lock lock(state->mutex);
        for (;;) {
            if (state->entries.empty()) {
                // With an empty map, the new entry is always the earliest, so scheduleWakeup
                // signals changed and ends this wait. Spurious wake-ups just loop.
                state->changed.wait(lock);
            } else if (const auto next = state->entries.begin()->first; next > now()) {
                state->changed.wait_until(lock, next);
            } else {
                // fireDueWakeups takes the mutex itself, so it must be released first.
                lock.unlock();
                fireDueWakeups();
                lock.lock();
            }
        }
    }
};

}  // namespace

std::shared_ptr<DispatchClock> DispatchClock::steady() {
    // Never destroyed: its thread runs for the life of the process.
    static auto* clock = new std::shared_ptr<DispatchClock>(std::make_shared<SteadyDispatchClock>());
    return *clock;
}

DispatchClock::time_point ManualDispatchClock::now() const {
    return time_point(duration(nowNanos_.load(std::memory_order_acquire)));
}

void ManualDispatchClock::advance(duration step) {
    if (step > duration::zero()) advanceTo(now() + step);
}

void ManualDispatchClock::advanceTo(time_point when) {
    auto target = when.time_since_epoch().count();
    // The compare-exchange only raises the time, so a target at or before now leaves it as is. For
    // example, at 5s, advanceTo(3s) stays at 5s, and racing calls never move time back. Due
    // wake-ups are fired either way.
    auto current = nowNanos_.load(std::memory_order_acquire);
    while (current < target && !nowNanos_.compare_exchange_weak(current, target, std::memory_order_acq_rel)) {
    }
    fireDueWakeups();
}

void ManualDispatchClock::waitForPendingWakeups(std::size_t count) const {
    std::unique_lock lock(state_->mutex);
    state_->added.wait(lock, [&] {
        const auto current = now();
        std::size_t pending = 0;
        // Entries already due are not counted, since they are about to fire. The predicate is
        // rechecked on each added signal.
        for (const auto& [deadline, entry] : state_->entries)
            if (deadline > current) ++pending;
        return pending >= count;
    });
}

}  // namespace ox
