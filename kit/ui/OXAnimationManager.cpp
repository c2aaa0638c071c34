#include "kit/ui/OXAnimationManager.h"

#include <algorithm>
#include <utility>

#include "kit/logging/OXLogger.h"
#include "platform/core/Exception.h"
#include "platform/dispatch/DispatchOnce.h"
#include "platform/dispatch/RunLoop.h"

namespace ox {

namespace {

// Never destroyed: the manager and its link live for the whole process.
std::shared_ptr<OXAnimationManager>& sharedSlot() {
    static auto* slot = new std::shared_ptr<OXAnimationManager>();
    return *slot;
}

DispatchOnce gSharedOnce;

#define OX_ON_MAIN_THREAD() OX_ASSERT(RunLoop::isMainThread(), "The animation manager is used on the main thread only")

}  // namespace

std::shared_ptr<OXAnimationManager> OXAnimationManager::sharedInstance() {
    OX_ON_MAIN_THREAD();
    gSharedOnce([] { sharedSlot() = create(); });
    return sharedSlot();
}

std::shared_ptr<OXAnimationManager> OXAnimationManager::create() {
    OX_ON_MAIN_THREAD();
    auto manager = std::make_shared<OXAnimationManager>(Passkey{});
    // The link's target owns the manager, as the manager owns the link.
    manager->displayLink_ = DisplayLink::create([manager](DisplayLink& link) { manager->animate(link); });
    manager->displayLink_->setPreferredFrameRateRange({80, 120, 120});
    manager->displayLink_->setPaused(true);
    manager->displayLink_->addToMainRunLoop();
    return manager;
}

OXAnimationManager::OXAnimationManager(Passkey) {}

OXAnimationManager::~OXAnimationManager() {
    // Normally the link is invalid already: while valid it keeps this manager.
    if (displayLink_ && displayLink_->isValid()) displayLink_->invalidate();
}

void OXAnimationManager::addAnimation(const std::shared_ptr<OXAnimation>& animation) {
    OX_ON_MAIN_THREAD();
    OX_PARAMETER_ASSERT(animation != nullptr, "No animation to add");
    if (std::find(animations_.begin(), animations_.end(), animation) != animations_.end()) {
        OX_LOG_WARNING("Trying to add an existing OXAnimation to queue");
        return;
    }
    animations_.push_back(animation);
    displayLink_->setPaused(false);
}

void OXAnimationManager::animate(DisplayLink& link) {
    OX_ON_MAIN_THREAD();
    // A callback that drives a frame of its own would see the list half done.
    if (inFrame_ || !link.isValid()) return;
    struct FrameScope {
        bool& flag;
        explicit FrameScope(bool& f) : flag(f) { flag = true; }
        ~FrameScope() { flag = false; }
    } scope(inFrame_);

    const double now = link.timestamp();
    // Animations added by callbacks wait for the next frame.
    const std::size_t count = animations_.size();
    finished_.clear();
    for (std::size_t i = 0; i < count; ++i) {
        OXAnimation& a = *animations_[i];  // kept by the list until the frame ends
        const double last = a.lastFrameTime_;
        const double delta = last > 0 ? now - last : 0;
        a.animationTime_ += delta;
        a.lastFrameTime_ = now;
        if (a.isAnimating_ && a.block_) {
            a.calling_ = true;
            const bool again = a.block_(delta, a.animationTime_);
            a.finishCall();
            // Reset from inside the callback: this manager is done.
            if (!link.isValid()) return;
            if (again) continue;
        }
        a.isAnimating_ = false;
        a.block_ = nullptr;  // its destructor may reset too
        finished_.push_back(i);
        if (!link.isValid()) return;
    }

    if (!link.isValid()) return;
    if (!finished_.empty()) {
        // One pass keeps the survivors in order, those added during the frame included.
        std::size_t write = finished_.front(), next = 0;
        for (std::size_t read = write; read < animations_.size(); ++read) {
            if (next < finished_.size() && finished_[next] == read)
                ++next;
            else
                animations_[write++] = std::move(animations_[read]);
        }
        animations_.resize(write);
    }
    if (animations_.empty()) link.setPaused(true);
}

void OXAnimationManager::reset() {
    OX_ON_MAIN_THREAD();
    auto old = sharedInstance();
    old->displayLink_->invalidate();
    sharedSlot() = create();
}

}  // namespace ox
