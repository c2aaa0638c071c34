/*
 * Runs a timer whose public handle is a thin wrapper over a shared State; every method takes the
 * state's mutex and changes its flags. schedule() arms a clock wake-up. When it comes, fire()
 * moves the deadline on, re-arms a repeating timer, records a pending firing and posts at most one
 * run() to the queue. run() calls the handler outside the lock and posts itself again if another
 * firing came meanwhile. cancel() drops the schedule, and the cancel handler is posted once no run
 * is queued and no suspension is left; run() and resume() retry that posting.
 */
#include "platform/dispatch/DispatchTimer.h"

#include <mutex>
#include <utility>

#include "platform/core/Exception.h"

namespace ox {

// The state outlives the DispatchTimer object while a wake-up is armed or a
// handler or cancel run is queued: those hold it strongly.
struct DispatchTimer::State : std::enable_shared_from_this<DispatchTimer::State> {
    using duration = DispatchClock::duration;
    using time_point = DispatchClock::time_point;

    State(DispatchQueueRef q, std::shared_ptr<DispatchClock> c) : queue(std::move(q)), clock(std::move(c)) {}

    const DispatchQueueRef queue;
    const std::shared_ptr<DispatchClock> clock;

    std::mutex mutex;
    std::shared_ptr<DispatchBlock> handler;
    DispatchBlock cancelHandler;
    bool activated = false;
    int suspendCount = 0;
    bool cancelled = false;
    bool cancelSubmitted = false;

    // Schedule; `generation` invalidates wake-ups of earlier schedules.
    bool armed = false;
    time_point next{};
    duration interval{};
    // Each disarm bumps this; a wake-up closure captures the value, so fire() ignores wake-ups
    // from earlier schedules.
    std::uint64_t generation = 0;
    std::uint64_t wakeToken = 0;

    bool runQueued = false;    // a handler run is queued or running
    bool firePending = false;  // a firing waits for delivery

    // A firing reaches the handler only when the timer is activated, not suspended and not
    // cancelled.
    bool deliverableLocked() const { return activated && suspendCount == 0 && !cancelled; }

    void armLocked() {
        // The closure holds the state strongly, so a pending wake-up keeps it alive after the
        // handle is gone.
        wakeToken = clock->scheduleWakeup(next, [self = shared_from_this(), gen = generation] { self->fire(gen); });
    }

    void disarmLocked() {
        ++generation;
        if (armed) clock->cancelWakeup(wakeToken);
        armed = false;
    }

    // Returns whether the caller must submit a handler run.
    bool deliverLocked() {
        // Set even when delivery is blocked, so deliverWaiting() can deliver it after activate()
        // or resume().
        firePending = true;
        // A run already queued or running will see firePending, so this firing merges into it.
        if (!deliverableLocked() || runQueued) return false;
        runQueued = true;
        return true;
    }

    void fire(std::uint64_t gen) {
        bool submit = false;
        {
            std::lock_guard lock(mutex);
            if (cancelled || gen != generation || !armed) return;
            const auto now = clock->now();
            if (interval > duration::zero()) {
                // Missed periods collapse into this one firing.
                next = DispatchClock::saturatingAdd(next, interval);
                // For example, with a 2 s interval, next at 1 s and now at 23 s: next becomes 3 s,
                // then 3 + ((23 - 3) / 2 + 1) * 2 = 25 s, one firing for ten missed periods; a
                // deadline saturated at max() stays there.
                if (next <= now && next != time_point::max())
                    next = DispatchClock::saturatingAdd(next, ((now - next) / interval + 1) * interval);
            }
            // A deadline that cannot move past now (one-shot, or held at the
            // end of time) is not armed again.
            if (interval > duration::zero() && next > now) {
                armLocked();
            } else {
                armed = false;
            }
            submit = deliverLocked();
        }
        // Posting happens outside the lock.
        if (submit) submitRun();
    }

    void submitRun() {
        queue->async([self = shared_from_this()] { self->run(); });
    }

    void run() {
        std::shared_ptr<DispatchBlock> h;
        {
            std::lock_guard lock(mutex);
            if (!deliverableLocked()) {
                runQueued = false;
                // A cancel() that found this run queued could not post the cancel handler, so it
                // is posted here.
                if (cancelled) submitCancelLocked();
                return;
            }
            // Cleared before the call, so a firing during the handler sets it again and earns one
            // more run.
            firePending = false;
            // The copy keeps the block alive even if setEventHandler() replaces it while it runs.
            h = handler;
        }
        if (h && *h) (*h)();
        bool again = false;
        {
            std::lock_guard lock(mutex);
            if (cancelled) {
                runQueued = false;
                submitCancelLocked();
            } else if (firePending && deliverableLocked()) {
                again = true;
            } else {
                runQueued = false;
            }
        }
        if (again) submitRun();
    }

    // Hands the cancel handler to the queue once no handler run is in flight.
    void submitCancelLocked() {
        // Waiting for in-flight runs and for every resume keeps the cancel handler after the last
        // handler run.
        if (cancelSubmitted || runQueued || suspendCount > 0) return;
        cancelSubmitted = true;
        queue->async([self = shared_from_this()] {
            DispatchBlock h;
            std::shared_ptr<DispatchBlock> eventHandler;
            {
                std::lock_guard lock(self->mutex);
                h = std::move(self->cancelHandler);
                // The event handler is released at the end of this block, outside the lock.
                eventHandler = std::move(self->handler);  // breaks cycles through the handlers
            }
            if (h) h();
        });
    }

    // After activate/resume: deliver a firing that waited.
    void deliverWaiting() {
        bool submit = false;
        {
            std::lock_guard lock(mutex);
            if (firePending && deliverableLocked() && !runQueued) {
                runQueued = true;
                submit = true;
            }
        }
        if (submit) submitRun();
    }
};

std::shared_ptr<DispatchTimer> DispatchTimer::create(DispatchQueueRef queue, std::shared_ptr<DispatchClock> clock) {
    OX_PARAMETER_ASSERT(queue != nullptr, "A timer needs a target queue");
    // A null clock means the steady clock.
    return std::make_shared<DispatchTimer>(Passkey{}, std::move(queue),
                                           clock ? std::move(clock) : DispatchClock::steady());
}

DispatchTimer::DispatchTimer(Passkey, DispatchQueueRef queue, std::shared_ptr<DispatchClock> clock)
    : state_(std::make_shared<State>(std::move(queue), std::move(clock))) {}

// The State lives on while a wake-up or queued run still holds it.
DispatchTimer::~DispatchTimer() = default;

void DispatchTimer::schedule(DispatchClock::duration start, DispatchClock::duration interval,
                             DispatchClock::duration /*leeway*/) {
    OX_PARAMETER_ASSERT(interval >= DispatchClock::duration::zero(), "A timer interval must not be negative");
    std::lock_guard lock(state_->mutex);
    if (state_->cancelled) return;
    // Bumping the generation first makes any wake-up from the previous schedule a no-op.
    state_->disarmLocked();
    state_->armed = true;
    // A negative start counts as zero; a start past the clock's range saturates to
    // time_point::max().
    state_->next = DispatchClock::saturatingAdd(state_->clock->now(), std::max(start, DispatchClock::duration::zero()));
    state_->interval = interval;
    state_->armLocked();
}

void DispatchTimer::disarm() {
    std::lock_guard lock(state_->mutex);
    state_->disarmLocked();
}

void DispatchTimer::setEventHandler(DispatchBlock handler) {
    // Built before locking; the replaced handler ends up in h and is destroyed after the lock is
    // released.
    auto h = std::make_shared<DispatchBlock>(std::move(handler));
    std::lock_guard lock(state_->mutex);
    if (state_->cancelled) return;
    state_->handler.swap(h);
}

void DispatchTimer::setCancelHandler(DispatchBlock handler) {
    std::lock_guard lock(state_->mutex);
    // Once the cancel handler has been posted, a new one would never run.
    if (state_->cancelSubmitted) return;
    std::swap(state_->cancelHandler, handler);
}

void DispatchTimer::activate() {
    {
        std::lock_guard lock(state_->mutex);
        if (state_->activated) return;
        state_->activated = true;
    }
    // A firing that came before activation is delivered now.
    state_->deliverWaiting();
}

void DispatchTimer::suspend() {
    std::lock_guard lock(state_->mutex);
    // Wake-ups still fire while suspended; they only set firePending.
    ++state_->suspendCount;
}

void DispatchTimer::resume() {
    {
        std::lock_guard lock(state_->mutex);
        if (state_->suspendCount > 0) {
            --state_->suspendCount;
        } else {
            OX_ASSERT(!state_->activated, "resume() without a matching suspend()");
            state_->activated = true;
        }
        // A cancel that came while suspended runs its handler now.
        if (state_->cancelled) state_->submitCancelLocked();
    }
    state_->deliverWaiting();
}

void DispatchTimer::cancel() {
    std::lock_guard lock(state_->mutex);
    if (state_->cancelled) return;
    state_->cancelled = true;
    // The armed wake-up is cancelled and its generation made stale.
    state_->disarmLocked();
    // Deferred while a run is queued or the timer is suspended; run() or resume() posts it later.
    state_->submitCancelLocked();
}

bool DispatchTimer::isCancelled() const {
    std::lock_guard lock(state_->mutex);
    return state_->cancelled;
}

}  // namespace ox
