/*
 * Calls a target once per frame from a dispatch timer on the main queue. A link gets its clock at
 * creation: the one given, else the process-wide clock set by setDisplayClock, else the steady
 * clock. It runs only after addToMainRunLoop, which makes it hold a reference to itself, and only
 * while not paused. The timer fires every interval derived from the frame-rate range. frame()
 * snaps the current time to the grid that starts at origin_, drops ticks already delivered,
 * records the tick and the next one, then calls the target. invalidate stops the timer and drops
 * both the target and the self-hold.
 */
#include "platform/ui/DisplayLink.h"

#include <chrono>
#include <cmath>
#include <mutex>
#include <utility>

#include "platform/core/Exception.h"
#include "platform/dispatch/DispatchQueue.h"
#include "platform/dispatch/RunLoop.h"

namespace ox {

namespace {

std::mutex gDisplayClockMutex;
std::shared_ptr<DispatchClock>& displayClockSlot() {
    // The slot is allocated once and never deleted, so it can still be read during static
    // destruction.
    static auto* clock = new std::shared_ptr<DispatchClock>();
    return *clock;
}

double seconds(DispatchClock::time_point t) {
    return std::chrono::duration<double>(t.time_since_epoch()).count();
}

DispatchClock::duration intervalFor(const FrameRateRange& range) {
    // Preferred wins when above 0, then maximum, else the top rate, and the result is capped at
    // the top rate; the minimum never affects pace. For example, {10, 60, 30} gives 1/30 s, about
    // 33.3 ms, truncated to the clock's tick.
    double rate = range.preferred > 0 ? range.preferred
                  : range.maximum > 0 ? range.maximum
                                      : DisplayLink::kMaximumFramesPerSecond;
    if (rate > DisplayLink::kMaximumFramesPerSecond) rate = DisplayLink::kMaximumFramesPerSecond;
    return std::chrono::duration_cast<DispatchClock::duration>(std::chrono::duration<double>(1.0 / rate));
}

#define OX_ON_MAIN_THREAD() OX_ASSERT(RunLoop::isMainThread(), "A display link is used on the main thread only")

}  // namespace

std::shared_ptr<DisplayLink> DisplayLink::create(Target target, std::shared_ptr<DispatchClock> clock) {
    OX_PARAMETER_ASSERT(target != nullptr, "A display link needs a target");
    // The clock is chosen once here, so a later setDisplayClock leaves existing links on their old
    // clock.
    return std::make_shared<DisplayLink>(Passkey{}, std::move(target), clock ? std::move(clock) : displayClock());
}

DisplayLink::DisplayLink(Passkey, Target target, std::shared_ptr<DispatchClock> clock)
    : clock_(std::move(clock)),
      target_(std::make_shared<Target>(std::move(target))),
      interval_(intervalFor(range_)) {}

DisplayLink::~DisplayLink() { stopTimer(); }

void DisplayLink::setDisplayClock(std::shared_ptr<DispatchClock> clock) {
    std::lock_guard lock(gDisplayClockMutex);
    displayClockSlot() = std::move(clock);
}

std::shared_ptr<DispatchClock> DisplayLink::displayClock() {
    std::lock_guard lock(gDisplayClockMutex);
    const auto& clock = displayClockSlot();
    return clock ? clock : DispatchClock::steady();
}

void DisplayLink::addToMainRunLoop() {
    OX_ON_MAIN_THREAD();
    // A second add is a no-op and does not restart the pace. shared_from_this works because create
    // always makes the link through make_shared.
    if (!isValid() || runLoopHold_) return;
    runLoopHold_ = shared_from_this();
    if (!paused_) startTimer();
}

void DisplayLink::setPaused(bool paused) {
    OX_ON_MAIN_THREAD();
    // Unpausing a link that is not yet added starts nothing; addToMainRunLoop starts it later.
    if (paused == paused_) return;
    paused_ = paused;
    if (paused)
        stopTimer();
    else if (runLoopHold_)
        startTimer();
}

void DisplayLink::setPreferredFrameRateRange(FrameRateRange range) {
    OX_ON_MAIN_THREAD();
    const auto valid = [](float v) { return std::isfinite(v) && v >= 0; };
    OX_PARAMETER_ASSERT(valid(range.minimum) && valid(range.maximum) && valid(range.preferred),
                        "Frame rates must be finite and not negative: {%g, %g, %g}", double(range.minimum),
                        double(range.maximum), double(range.preferred));
    // A maximum or preferred of 0 means unset, so {10, 0, 30} passes and {10, 60, 90} raises.
    OX_PARAMETER_ASSERT(range.maximum == 0 || range.minimum <= range.maximum,
                        "The minimum frame rate %g is above the maximum %g", double(range.minimum),
                        double(range.maximum));
    OX_PARAMETER_ASSERT(range.preferred == 0 ||
                            (range.preferred >= range.minimum && (range.maximum == 0 || range.preferred <= range.maximum)),
                        "The preferred frame rate %g is outside {%g, %g}", double(range.preferred),
                        double(range.minimum), double(range.maximum));
    range_ = range;
    const auto interval = intervalFor(range);
    // An unchanged interval leaves a running timer on its existing grid.
    if (interval == interval_) return;
    interval_ = interval;
    if (timer_) startTimer();  // the new pace starts from now
}

void DisplayLink::invalidate() {
    OX_ON_MAIN_THREAD();
    stopTimer();
    // A call in progress holds its own reference to the target, and the run
    // loop's hold on this link is released last: the caller may be the only
    // other owner.
    auto target = std::move(target_);
    auto hold = std::move(runLoopHold_);
    target.reset();
}

void DisplayLink::startTimer() {
    // Replacing any existing timer keeps a single timer per link. The handler holds the link
    // weakly, so the timer never keeps a dropped link alive.
    stopTimer();
    timer_ = DispatchTimer::create(DispatchQueue::main(), clock_);
    timer_->setEventHandler([weak = weak_from_this()] {
        if (auto self = weak.lock()) self->frame();
    });
    origin_ = clock_->now();
    // The first firing comes one interval after origin_ and then repeats every interval.
    timer_->schedule(interval_, interval_);
    timer_->activate();
}

void DisplayLink::stopTimer() {
    // A firing already queued on the main queue is dropped by cancel().
    if (auto timer = std::move(timer_)) timer->cancel();
}

void DisplayLink::frame() {
    // Firings that arrive after stopTimer or invalidate are ignored.
    if (!timer_ || !target_) return;
    const auto now = clock_->now();
    if (now < origin_ + interval_) return;
    // Whole intervals elapsed, by integer duration division. With origin 0, interval 16 ms and now
    // 50 ms, three intervals give tick 48 ms and a target timestamp of 64 ms.
    const auto tick = origin_ + ((now - origin_) / interval_) * interval_;
    const double stamp = seconds(tick);
    // Two firings within one interval snap to the same tick, and only the first reaches the
    // target.
    if (stamp <= timestamp_) return;  // this tick was delivered already
    timestamp_ = stamp;
    targetTimestamp_ = seconds(tick + interval_);
    // The local copy keeps the callable alive if the target invalidates the link during the call.
    auto target = target_;
    (*target)(*this);
}

}  // namespace ox
