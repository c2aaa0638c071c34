#pragma once
// A timer source: it submits its event handler to a target queue when its
// deadline passes, once (one-shot) or every interval (repeating). A timer is
// created inactive; set its handlers and schedule, then activate() it (resume()
// does the same for a timer that was never activated). schedule() may be
// called again at any time to re-arm it. Firings that come while the previous
// handler run is still queued or running are merged into one run, and the
// handler never overlaps itself, even on a concurrent queue. cancel() stops it
// for good: firings after cancel() are dropped, a handler run still waiting on
// the queue is skipped, and the cancel handler is submitted to the target queue
// exactly once, after a handler run already under way has finished (that run
// may still be entering the handler as cancel() returns on another thread) and,
// for a suspended timer, once it is resumed. An armed or cancelling timer keeps itself alive, so
// cancelling from its owner's destructor is safe; an unarmed timer dropped
// without cancel() goes away without running its cancel handler.
// Leeway is accepted as a hint only: a timer fires as soon as its deadline passes.
//
//   auto timer = ox::DispatchTimer::create(queue);                // steady clock
//   timer->schedule(std::chrono::seconds(0), std::chrono::seconds(4),
//                   std::chrono::milliseconds(1));                // now, then every 4 s
//   timer->setEventHandler([] { tick(); });
//   timer->setCancelHandler([] { cleanUp(); });
//   timer->activate();
//   ...
//   timer->cancel();
//
// Threading: every member may be called from any thread; handlers run on the
// target queue.

#include <chrono>
#include <memory>

#include "platform/dispatch/DispatchBlock.h"
#include "platform/dispatch/DispatchClock.h"
#include "platform/dispatch/DispatchQueue.h"

namespace ox {

class DispatchTimer : public std::enable_shared_from_this<DispatchTimer> {
    struct Passkey {};

public:
    // A timer firing on `queue`, timed by `clock` (the steady clock when absent).
    static std::shared_ptr<DispatchTimer> create(DispatchQueueRef queue,
                                                 std::shared_ptr<DispatchClock> clock = nullptr);
    DispatchTimer(Passkey, DispatchQueueRef queue, std::shared_ptr<DispatchClock> clock);
    ~DispatchTimer();
    DispatchTimer(const DispatchTimer&) = delete;
    DispatchTimer& operator=(const DispatchTimer&) = delete;

    // Arms the timer: first firing `start` from now, then every `interval` when
    // interval > 0 (zero means one-shot). Replaces any earlier schedule. Ignored
    // after cancel(). A deadline beyond the clock's range (duration::max())
    // never comes.
    void schedule(DispatchClock::duration start, DispatchClock::duration interval = DispatchClock::duration::zero(),
                  DispatchClock::duration leeway = DispatchClock::duration::zero());
    // Disarms the timer without cancelling it.
    void disarm();

    void setEventHandler(DispatchBlock handler);
    void setCancelHandler(DispatchBlock handler);

    // Starts delivering firings. Activating twice is harmless.
    void activate();
    // Suspends delivery; firings during suspension are merged into one run that
    // comes after the matching resume(). Suspensions count: delivery needs
    // activation and as many resume() calls as suspend() calls. A resume()
    // with no suspension outstanding activates a never-activated timer (and
    // raises the assertion exception on an activated one).
    void suspend();
    void resume();

    void cancel();
    bool isCancelled() const;

private:
    struct State;
    std::shared_ptr<State> state_;
};

using DispatchTimerRef = std::shared_ptr<DispatchTimer>;

}  // namespace ox
