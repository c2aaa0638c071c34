/*
 * Measures elapsed seconds from an injectable time source: start sets the start and split marks,
 * split returns the time since the last mark and moves it, and stop returns the total since start
 * and clears both marks. timeForBlock times a single call with a timer of its own.
 */
#include "kit/foundation/OXTimer.h"

#include <chrono>

#include "platform/core/Exception.h"

namespace ox {

double OXDefaultTimeProvider::currentTime() const {
    // Seconds from a monotonic clock whose epoch is unspecified, so only differences between
    // readings carry meaning.
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

OXTimer::OXTimer(std::shared_ptr<OXTimeIntervalProvider> timeProvider) { setTimeProvider(std::move(timeProvider)); }

void OXTimer::setTimeProvider(std::shared_ptr<OXTimeIntervalProvider> provider) {
    OX_PARAMETER_ASSERT(provider != nullptr, "A time provider is required");
    timeProvider_ = std::move(provider);
}

void OXTimer::start() {
    // A second start while running keeps the first start time.
    if (isRunning_) return;
    startTime_ = splitTime_ = timeProvider_->currentTime();
    isRunning_ = true;
}

double OXTimer::split() {
    const double now = timeProvider_->currentTime();
    const double lap = now - splitTime_;
    splitTime_ = now;
    return lap;
}

double OXTimer::stop() {
    // Stopping a timer that is not running reports 0 and changes nothing.
    if (!isRunning_) return 0;
    const double total = timeProvider_->currentTime() - startTime_;
    startTime_ = splitTime_ = 0;
    isRunning_ = false;
    return total;
}

double OXTimer::timeForBlock(const std::function<void()>& block) {
    OX_PARAMETER_ASSERT(block != nullptr, "");
    OXTimer timer;
    timer.start();
    block();
    return timer.stop();
}

}  // namespace ox
