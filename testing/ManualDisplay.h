#pragma once
// Drives display links frame by frame: while alive, links created without a
// clock of their own are paced by a manual clock that moves only when the test
// says, and each move delivers the frames that became due on the main run loop
// before returning.
//
//   ox::testing::ManualDisplay display;
//   auto link = ox::DisplayLink::create(onFrame);
//   link->addToMainRunLoop();
//   display.step(*link);            // exactly one frame, at link->frameInterval()
//
// Threading: the main thread (the test's own).

#include <cstdint>
#include <memory>

#include "platform/dispatch/DispatchClock.h"
#include "platform/dispatch/RunLoop.h"
#include "platform/ui/DisplayLink.h"

namespace ox::testing {

class ManualDisplay {
public:
    ManualDisplay() { DisplayLink::setDisplayClock(clock_); }
    ~ManualDisplay() { DisplayLink::setDisplayClock(nullptr); }
    ManualDisplay(const ManualDisplay&) = delete;
    ManualDisplay& operator=(const ManualDisplay&) = delete;

    const std::shared_ptr<ManualDispatchClock>& clock() const { return clock_; }

    // Runs what the main queue holds now (frames the clock has fired included).
    static void deliverQueued() {
        RunLoop::main().stop();
        RunLoop::main().run();
    }
    void advance(DispatchClock::duration step) {
        clock_->advance(step);
        deliverQueued();
    }
    // `ticks` frame intervals of the link's pace.
    void step(const DisplayLink& link, std::int64_t ticks = 1) { advance(link.frameInterval() * ticks); }

private:
    std::shared_ptr<ManualDispatchClock> clock_ = std::make_shared<ManualDispatchClock>();
};

}  // namespace ox::testing
