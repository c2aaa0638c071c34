#pragma once
// Drives every OXAnimation from one display link on the main run loop (80 to
// 120 frames per second, preferring 120). Each frame it advances every live
// animation's clock in the order they were added, calls their callbacks,
// drops the ones that finished, and pauses the link once none is left, so an
// idle program gets no frames. The link holds the manager strongly and the
// manager holds the link: only invalidating the link (reset(), or the
// manager's destruction) breaks the pair.
//
//   auto manager = ox::OXAnimationManager::sharedInstance();
//   manager->addAnimation(animation);   // OXAnimation's factories do this
//   ox::OXAnimationManager::reset();    // a fresh manager; the old animations are never called again
//
// Adding an animation that is already in the list logs "Trying to add an
// existing OXAnimation to queue" at WARNING (category "DEDiv") and changes
// nothing.
//
// Threading: the main thread only; every operation but the accessors raises
// the assertion exception elsewhere. No locks.

#include <cstddef>
#include <memory>
#include <vector>

#include "kit/ui/OXAnimation.h"
#include "platform/ui/DisplayLink.h"

namespace ox {

class OXAnimationManager : public std::enable_shared_from_this<OXAnimationManager> {
    struct Passkey {};

public:
    // The process-wide manager, created on first use.
    static std::shared_ptr<OXAnimationManager> sharedInstance();
    // An empty manager whose link is on the main run loop, paused.
    static std::shared_ptr<OXAnimationManager> create();
    explicit OXAnimationManager(Passkey);
    ~OXAnimationManager();
    OXAnimationManager(const OXAnimationManager&) = delete;
    OXAnimationManager& operator=(const OXAnimationManager&) = delete;

    const std::shared_ptr<DisplayLink>& displayLink() const { return displayLink_; }
    // The live animations, in the order they were added.
    const std::vector<std::shared_ptr<OXAnimation>>& animations() const { return animations_; }

    // Appends the animation and resumes the link. A null animation raises the
    // parameter-assertion exception.
    void addAnimation(const std::shared_ptr<OXAnimation>& animation);
    // One frame at the link's timestamp; the link calls it.
    void animate(DisplayLink& link);

    // Invalidates the shared manager's link and puts a new manager in its
    // place; the old one goes once its link lets go of it.
    static void reset();

private:
    std::shared_ptr<DisplayLink> displayLink_;
    std::vector<std::shared_ptr<OXAnimation>> animations_;
    // Positions finished in the current frame; kept so that frames do not allocate.
    std::vector<std::size_t> finished_;
    bool inFrame_ = false;
};

}  // namespace ox
