#pragma once
// A display-synchronised frame callback on the main run loop. There is no
// display here: a dispatch timer on the main queue paces frames at the link's
// rate, on the display clock (the steady clock unless a test installs a
// ManualDispatchClock). A frame's timestamp is the latest tick of that rate at
// or before the moment it is delivered, as a display's refresh would be; a
// main thread that is late merges missed ticks into one frame, so consecutive
// timestamps may be several ticks apart but never repeat.
//
// A link holds its target strongly, and once added to the main run loop the
// run loop holds the link, until invalidate(): as on the phone, a target that
// owns its link forms a cycle that only invalidate() breaks. A paused link gets
// no callbacks and keeps no timer armed, so an idle program is not woken.
//
//   auto link = ox::DisplayLink::create([](ox::DisplayLink& l) { draw(l.timestamp()); });
//   link->setPreferredFrameRateRange({80, 120, 120});
//   link->addToMainRunLoop();
//   ...
//   link->setPaused(true);          // no frames, no wake-ups
//   link->invalidate();             // frees the target; also fine from inside it
//
//   // tests: one step of the clock, one frame
//   auto clock = std::make_shared<ox::ManualDispatchClock>();
//   auto link = ox::DisplayLink::create(onFrame, clock);
//   link->addToMainRunLoop();
//   clock->advance(link->frameInterval());   // the frame is queued on the main queue
//   ox::RunLoop::main().stop(); ox::RunLoop::main().run();   // ...and delivered
//
// A frame-rate range must hold finite, non-negative numbers with minimum <=
// maximum (a maximum of 0 means no bound) and a preferred rate of 0 or inside
// the range; anything else raises the parameter-assertion exception. The rate
// used is the preferred one, else the maximum, else the display's, never above
// the display's 120 frames per second.
//
// Threading: create() from any thread; every other member on the main thread
// only (the mutators raise the assertion exception elsewhere); the target is
// called on the main thread from the main run loop. setDisplayClock and
// displayClock from any thread.

#include <functional>
#include <memory>

#include "platform/dispatch/DispatchClock.h"
#include "platform/dispatch/DispatchTimer.h"

namespace ox {

// Frames per second; {0, 0, 0} leaves the rate to the display.
struct FrameRateRange {
    float minimum = 0;
    float maximum = 0;
    float preferred = 0;
    bool operator==(const FrameRateRange&) const = default;
};

class DisplayLink : public std::enable_shared_from_this<DisplayLink> {
    struct Passkey {};

public:
    using Target = std::function<void(DisplayLink& link)>;

    // The display's refresh rate.
    static constexpr double kMaximumFramesPerSecond = 120;

    // A link that calls `target` once per frame, paced on `clock` (the display
    // clock when absent). Not yet on the run loop and not paused. An empty
    // target raises the parameter-assertion exception.
    static std::shared_ptr<DisplayLink> create(Target target, std::shared_ptr<DispatchClock> clock = nullptr);
    DisplayLink(Passkey, Target target, std::shared_ptr<DispatchClock> clock);
    ~DisplayLink();
    DisplayLink(const DisplayLink&) = delete;
    DisplayLink& operator=(const DisplayLink&) = delete;

    // The clock that links created afterwards without one are paced by; null
    // restores the steady clock.
    static void setDisplayClock(std::shared_ptr<DispatchClock> clock);
    static std::shared_ptr<DispatchClock> displayClock();

    // Starts frames (unless paused). Adding twice is harmless; adding an
    // invalidated link does nothing.
    void addToMainRunLoop();

    bool isPaused() const { return paused_; }
    void setPaused(bool paused);

    FrameRateRange preferredFrameRateRange() const { return range_; }
    void setPreferredFrameRateRange(FrameRateRange range);
    // The pacing rate's period.
    DispatchClock::duration frameInterval() const { return interval_; }

    // In seconds on the link's clock: the current frame's time, 0 before the
    // first frame, and the time the next frame is due.
    double timestamp() const { return timestamp_; }
    double targetTimestamp() const { return targetTimestamp_; }

    // Stops frames for good, takes the link off the run loop and releases the
    // target (after the target's current call when called from inside it).
    // Calling it again does nothing.
    void invalidate();
    bool isValid() const { return target_ != nullptr; }

private:
    void startTimer();
    void stopTimer();
    void frame();

    std::shared_ptr<DispatchClock> clock_;
    std::shared_ptr<Target> target_;  // shared so a call in progress keeps it
    std::shared_ptr<DisplayLink> runLoopHold_;
    DispatchTimerRef timer_;
    FrameRateRange range_;
    DispatchClock::duration interval_;
    DispatchClock::time_point origin_{};  // the tick grid's start
    bool paused_ = false;
    double timestamp_ = 0;
    double targetTimestamp_ = 0;
};

}  // namespace ox
