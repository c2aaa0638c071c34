#pragma once
// A per-frame callback in step with the display, for as long as the callback
// asks to continue. Creating an animation hands it to the shared
// OXAnimationManager (OXAnimationManager.h), which calls it from the next
// frame on with (seconds since its previous frame, seconds since its first
// frame): 0 and 0 on the first frame, the display's timestamps after that.
// Returning false finishes it; stopAnimation() does the same from outside,
// and the manager drops it on its next frame. An absent callback counts as
// finished.
//
//   auto fade = ox::OXAnimation::animationWithBlock([view](double, double total) {
//       view->setAlpha(std::max(0.0, 1 - total / 0.25));
//       return total < 0.25;
//   });
//   ...
//   fade->stopAnimation();                          // not called again
//   bool busy = ox::OXAnimation::isAnyAnimationRunning();
//
// A callback may create, stop or replace animations, its own included, and
// may reset the manager: animations created during a frame start on the next
// one, and after a reset no animation of the old manager is called again,
// not even later in the same frame. A callback stopped or replaced while it
// runs is released once it returns.
//
// Threading: the main thread only; every operation but the accessors raises
// the assertion exception elsewhere. Callbacks run on the main thread.

#include <functional>
#include <memory>

namespace ox {

class OXAnimation {
    struct Passkey {};

public:
    using Block = std::function<bool(double timeSinceLastFrame, double totalTime)>;

    // A live animation with the callback (copied), added to the shared manager.
    static std::shared_ptr<OXAnimation> initWithAnimationBlock(Block block);
    static std::shared_ptr<OXAnimation> animationWithBlock(Block block);
    OXAnimation(Passkey, Block block);

    // True from creation until it finishes or is stopped.
    bool isAnimating() const { return isAnimating_; }
    // The display timestamp of the last frame that processed it; 0 before the first.
    double lastFrameTime() const { return lastFrameTime_; }
    // Seconds accumulated since its first frame.
    double animationTime() const { return animationTime_; }
    // A copy of the callback; empty once stopped.
    Block block() const;
    void setBlock(Block block);

    // Ends the animation and drops its callback; the manager removes it on its next frame.
    void stopAnimation();

    // True while the shared manager's frame callback is not paused.
    static bool isAnyAnimationRunning();
    // OXAnimationManager::reset().
    static void reset();

private:
    friend class OXAnimationManager;

    // Replaces the callback, or records the change while its call is in progress.
    void replaceBlock(Block replacement);
    // After a call: applies a change made during it, freeing the old callable.
    void finishCall() {
        calling_ = false;
        if (changedDuringCall_) applyChange();
    }
    void applyChange();

    bool isAnimating_ = true;
    double lastFrameTime_ = 0;
    double animationTime_ = 0;
    Block block_;
    // A change that came while block_ was running: block_ stays in place until it returns.
    bool calling_ = false;
    bool changedDuringCall_ = false;
    std::unique_ptr<Block> replacement_;
};

}  // namespace ox
