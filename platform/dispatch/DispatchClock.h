#pragma once
// The time base of delayed submission and timer sources. A DispatchClock tells
// the current time and fires scheduled wake-ups once that time has passed. The
// default clock follows std::chrono::steady_clock and wakes itself from its own
// thread; ManualDispatchClock moves only when told (advance/advanceTo), which
// lets tests drive timers and delayed work deterministically: due work is handed
// to its target queue from inside advance().
//
//   auto clock = std::make_shared<ox::ManualDispatchClock>();
//   auto timer = ox::DispatchTimer::create(queue, clock);
//   timer->schedule(std::chrono::seconds(1));
//   timer->setEventHandler([&] { ++fired; });
//   timer->activate();
//   clock->advance(std::chrono::seconds(1));   // the handler is now queued
//
// Threading: every member may be called from any thread.

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>

#include "platform/dispatch/DispatchBlock.h"

namespace ox {

class DispatchClock {
public:
    using duration = std::chrono::nanoseconds;
    using time_point = std::chrono::time_point<std::chrono::steady_clock, duration>;
    using Wakeup = DispatchBlock;

    virtual ~DispatchClock();
    DispatchClock(const DispatchClock&) = delete;
    DispatchClock& operator=(const DispatchClock&) = delete;

    // The process-wide steady clock (never destroyed).
    static std::shared_ptr<DispatchClock> steady();

    virtual time_point now() const = 0;

    // `from + delay`, held at the ends of time_point instead of overflowing:
    // time_point::max() is a deadline that never comes.
    static constexpr time_point saturatingAdd(time_point from, duration delay) {
        constexpr auto top = duration::max().count(), bottom = duration::min().count();
        const auto base = from.time_since_epoch().count(), step = delay.count();
        if (step > 0 && base > top - step) return time_point::max();
        if (step < 0 && base < bottom - step) return time_point::min();
        return from + delay;
    }

    // The earliest deadline of the wake-ups still waiting, if any (for tests
    // and diagnostics).
    std::optional<time_point> nextWakeup() const;

    // Calls `wakeup` once now() >= deadline, on a thread of the clock's choosing
    // and never from inside this call (a deadline already reached fires on a
    // worker thread at once).
    // Wake-ups must be short and must not block: they only hand work to queues.
    // Returns a token for cancelWakeup.
    std::uint64_t scheduleWakeup(time_point deadline, Wakeup wakeup);
    // Removes a wake-up that has not fired yet; false when it already fired or
    // was removed.
    bool cancelWakeup(std::uint64_t token);

protected:
    DispatchClock();
    // Fires every wake-up whose deadline is not after now(); subclasses whose
    // time moves by command call this after moving it.
    void fireDueWakeups();

    struct State;
    std::shared_ptr<State> state_;
};

// A clock whose time moves only through advance/advanceTo; it starts at the
// epoch of time_point. Wake-ups scheduled at or before now() fire at once
// (asynchronously); the others fire from inside the advance that reaches them.
class ManualDispatchClock final : public DispatchClock {
public:
    ManualDispatchClock() = default;
    time_point now() const override;
    // Moves time forward (a negative step is ignored) and fires what became due.
    void advance(duration step);
    void advanceTo(time_point when);
    // Blocks until at least `count` wake-ups are waiting for a later time, so a
    // test can move time only once the work it drives has scheduled its wake-up.
    void waitForPendingWakeups(std::size_t count) const;

private:
    std::atomic<std::int64_t> nowNanos_{0};
};

}  // namespace ox
