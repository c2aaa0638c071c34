/*
 * Creates, replaces and stops OXAnimation callbacks; the frame loop lives in OXAnimationManager,
 * which sets calling_ around each call and calls finishCall after it. While calling_ is set,
 * replaceBlock only records the new callback, so the std::function that is running is not
 * destroyed under itself. applyChange installs the recorded callback once the call returns.
 */
#include "kit/ui/OXAnimation.h"

#include <utility>

#include "kit/ui/OXAnimationManager.h"
#include "platform/core/Exception.h"
#include "platform/dispatch/RunLoop.h"

namespace ox {

OXAnimation::OXAnimation(Passkey, Block block) : block_(std::move(block)) {}

// Registering with the shared manager at once also unpauses its link.
std::shared_ptr<OXAnimation> OXAnimation::initWithAnimationBlock(Block block) {
    OX_ASSERT(RunLoop::isMainThread(), "Animations are created on the main thread only");
    auto animation = std::make_shared<OXAnimation>(Passkey{}, std::move(block));
    OXAnimationManager::sharedInstance()->addAnimation(animation);
    return animation;
}

std::shared_ptr<OXAnimation> OXAnimation::animationWithBlock(Block block) {
    return initWithAnimationBlock(std::move(block));
}

void OXAnimation::setBlock(Block block) {
    OX_ASSERT(RunLoop::isMainThread(), "Animations are changed on the main thread only");
    replaceBlock(std::move(block));
}

void OXAnimation::stopAnimation() {
    OX_ASSERT(RunLoop::isMainThread(), "Animations are stopped on the main thread only");
    isAnimating_ = false;
    replaceBlock(nullptr);
}

OXAnimation::Block OXAnimation::block() const {
    // While a change is pending, the recorded callback is reported, which is empty after
    // stopAnimation.
    if (changedDuringCall_) return replacement_ ? *replacement_ : Block();
    return block_;
}

void OXAnimation::replaceBlock(Block replacement) {
    if (!calling_) {
        block_ = std::move(replacement);
        return;
    }
    changedDuringCall_ = true;
    // An empty replacement is kept as a null pointer, which applyChange turns into an empty
    // block_.
    replacement_ = replacement ? std::make_unique<Block>(std::move(replacement)) : nullptr;
}

void OXAnimation::applyChange() {
    changedDuringCall_ = false;
    if (replacement_) {
        block_ = std::move(*replacement_);
        replacement_.reset();
    } else {
        block_ = nullptr;
    }
}

// The manager pauses its link once its list empties, so an unpaused link means some animation is
// live.
bool OXAnimation::isAnyAnimationRunning() { return !OXAnimationManager::sharedInstance()->displayLink()->isPaused(); }

void OXAnimation::reset() { OXAnimationManager::reset(); }

}  // namespace ox
