#pragma once
// Views of the headless user-interface model: a rectangle in its superview's
// coordinates with an alpha, a hidden flag, an optional background color and
// subviews in back-to-front order. A view holds its subviews; its superview
// is held weakly. Views live in std::shared_ptr (make them with
// std::make_shared); a view that is not can be given subviews but never
// becomes anybody's superview.
//
//   auto root = std::make_shared<ox::View>(ox::Rect{{0, 0}, {390, 844}});
//   auto logo = std::make_shared<ox::View>(ox::Rect{{145, 372}, {100, 100}});
//   logo->setBackgroundColor(ox::Color::rgb(1, 0.5, 0, 1));
//   root->addSubview(logo);
//   ox::View::animate(0.25, [&] { logo->setAlpha(0); }, [&](bool finished) { logo->removeFromSuperview(); });
//
// Timed animations. Inside the animations callable of View::animate, changes
// of alpha and frame take effect at once in the model (alpha(), frame()
// answer the new value, as on the phone), while the view keeps a presentation
// value that moves from the value shown at the start to the new one over the
// duration, read with presentationAlpha()/presentationFrame(). Time comes from
// the animation clock (View::setAnimationClock; the steady clock by default),
// so a test moves it with a ManualDispatchClock and never sleeps. The
// completion runs once on the main queue (that is, from the main run loop):
// after the duration has passed on the animation clock, or as soon as the run
// loop gets to it when the duration is 0, negative or not a number (the
// changes are then made without animation). `finished` is false when a
// property the animation moved was set again, inside another animation or
// outside any, before the duration ended: a new animation starts from the
// value shown at that moment, a plain set shows the new value at once. The
// completion comes at the end of the duration even when the callable changed
// nothing. Other properties (hidden, background color, subviews) change
// without animation.
//
// Autoresizing: when a view's size changes, each subview with an
// autoresizing mask shares the change among its flexible margins and size in
// proportion to their current lengths (equally when all of them are zero),
// as the phone's toolkit does.
//
// Threading: main thread only. Mutators and View::animate raise the
// assertion exception when called from another thread.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/dispatch/DispatchClock.h"
#include "platform/ui/Color.h"
#include "platform/ui/Geometry.h"

namespace ox {

class Window;
struct ViewAnimationGroup;

enum class ViewAnimationCurve {
    EaseInOut,  // the toolkit's default: slow start and end
    Linear,
};

// Which of a view's margins and lengths follow its superview's size.
enum AutoresizingMask : std::uint32_t {
    AutoresizingNone = 0,
    AutoresizingFlexibleLeftMargin = 1u << 0,
    AutoresizingFlexibleWidth = 1u << 1,
    AutoresizingFlexibleRightMargin = 1u << 2,
    AutoresizingFlexibleTopMargin = 1u << 3,
    AutoresizingFlexibleHeight = 1u << 4,
    AutoresizingFlexibleBottomMargin = 1u << 5,
};

namespace detail {
// One animated property of one view.
struct ViewPropertyAnimation {
    DispatchClock::time_point start;
    DispatchClock::duration length;
    ViewAnimationCurve curve;
    std::shared_ptr<ViewAnimationGroup> group;
};
}  // namespace detail

class View : public std::enable_shared_from_this<View> {
public:
    using Animations = std::function<void()>;
    using Completion = std::function<void(bool finished)>;
    using TimePoint = DispatchClock::time_point;

    explicit View(Rect frame = {});
    virtual ~View();
    View(const View&) = delete;
    View& operator=(const View&) = delete;

    Rect frame() const { return frame_; }
    // Resizes the subviews by their autoresizing masks when the size changes.
    void setFrame(Rect frame);
    // The view's own coordinate space: origin (0, 0), the frame's size.
    Rect bounds() const { return {{0, 0}, frame_.size}; }

    double alpha() const { return alpha_; }
    // Kept in [0, 1]; a value that is not a number counts as 0.
    void setAlpha(double alpha);
    bool isHidden() const { return hidden_; }
    void setHidden(bool hidden);
    const std::optional<Color>& backgroundColor() const { return backgroundColor_; }
    void setBackgroundColor(std::optional<Color> color);
    std::uint32_t autoresizingMask() const { return autoresizingMask_; }
    void setAutoresizingMask(std::uint32_t mask);
    // A free-form name (the storyboard's "identifier") to find the view by.
    const std::string& identifier() const { return identifier_; }
    void setIdentifier(std::string identifier);

    // Back to front.
    const std::vector<std::shared_ptr<View>>& subviews() const { return subviews_; }
    std::shared_ptr<View> superview() const { return superview_.lock(); }
    // The window the view is in: itself when it is one, else the nearest
    // window among its superviews; nullptr when there is none.
    std::shared_ptr<Window> window() const;

    // Adds `view` as the frontmost subview, taking it from its old superview
    // (or bringing it to the front when it is already a subview). Raises the
    // parameter-assertion exception for nullptr, the receiver itself or one of
    // its superviews (which would make a cycle).
    void addSubview(std::shared_ptr<View> view);
    // Like addSubview, at `index` among the subviews (clamped to their count).
    void insertSubview(std::shared_ptr<View> view, std::size_t index);
    // Moves a subview to the front / back; anything else is ignored.
    void bringSubviewToFront(const std::shared_ptr<View>& view);
    void sendSubviewToBack(const std::shared_ptr<View>& view);
    // Does nothing when the view has no superview.
    void removeFromSuperview();
    // True for the view itself and for every view below it.
    bool isDescendantOfView(const View& view) const;
    // This view or the first of its descendants (depth first, back to front)
    // with the identifier; nullptr when none.
    std::shared_ptr<View> viewWithIdentifier(std::string_view identifier);

    // ---- timed animations ----
    static void animate(double duration, Animations animations, Completion completion = nullptr);
    static void animate(double duration, ViewAnimationCurve curve, Animations animations,
                        Completion completion = nullptr);
    // nullptr restores the steady clock. Animations already running keep the
    // times they were started at, so change the clock only between them.
    static void setAnimationClock(std::shared_ptr<DispatchClock> clock);
    static std::shared_ptr<DispatchClock> animationClock();
    // True while inside the animations callable of View::animate.
    static bool isInsideAnimationBlock();

    // What is shown at `time` (now on the animation clock without it): the
    // model value when no animation of it is running.
    double presentationAlpha() const;
    double presentationAlpha(TimePoint time) const;
    Rect presentationFrame() const;
    Rect presentationFrame(TimePoint time) const;
    // True while an animation of alpha or frame has not reached its end.
    bool hasRunningAnimations() const;
    bool hasRunningAnimations(TimePoint time) const;

protected:
    // Called after a view was added to or taken from this view's subviews.
    virtual void didAddSubview(const std::shared_ptr<View>& subview);
    virtual void willRemoveSubview(const std::shared_ptr<View>& subview);

private:
    void detachFromSuperview();
    void resizeSubviews(Size oldSize);
    // Starts, moves or ends a property's animation for a change made now.
    template <class T>
    void retarget(std::optional<detail::ViewPropertyAnimation>& animation, T& from, T& to, const T& shown,
                  const T& target);

    Rect frame_;
    double alpha_ = 1;
    bool hidden_ = false;
    std::optional<Color> backgroundColor_;
    std::uint32_t autoresizingMask_ = AutoresizingNone;
    std::string identifier_;
    std::vector<std::shared_ptr<View>> subviews_;
    std::weak_ptr<View> superview_;
    std::optional<detail::ViewPropertyAnimation> alphaAnimation_, frameAnimation_;
    double alphaFrom_ = 1, alphaTo_ = 1;
    Rect frameFrom_, frameTo_;
};

}  // namespace ox
