/*
 * Implements View's subview tree, autoresizing and timed alpha and frame animations. View::animate
 * pushes an AnimationContext onto a main-thread stack, runs the callable, pops the context, and
 * schedules the group's completion on the main queue after the duration on the animation clock.
 * setFrame and setAlpha set the model value at once and call retarget, which reads the innermost
 * context to start, move or drop that property's animation. The presentation getters blend the
 * stored from and to values by the curve's progress at the clock's now. A frame whose size changes
 * calls setFrame on each subview resized by its mask, so nested resizes made inside an animation
 * are animated too.
 */
#include "platform/ui/View.h"

#include <algorithm>
#include <cmath>
#include <utility>

#include "platform/dispatch/DispatchQueue.h"
#include "platform/ui/Window.h"
#include "platform/ui/internal/MainThread.h"

namespace ox {

// One View::animate call: its completion and whether something cut it short.
struct ViewAnimationGroup {
    // One group is shared by every property animated in a single animate call and by the scheduled
    // completion task; retarget sets `interrupted` when one of those properties is set again
    // before the end.
    View::Completion completion;
    bool interrupted = false;
};

namespace {

using Duration = DispatchClock::duration;

struct AnimationContext {
    View::TimePoint start;
    Duration length;
    ViewAnimationCurve curve;
    std::shared_ptr<ViewAnimationGroup> group;
};

// Main thread only, like everything that reads them.
std::vector<AnimationContext>& contexts() {
    // A stack so that in nested animate calls the innermost context applies to changes, and the
    // outer one applies again after the inner call returns.
    static std::vector<AnimationContext> stack;
    return stack;
}

std::shared_ptr<DispatchClock>& clockSlot() {
    // Empty until setAnimationClock is called; empty means the steady clock.
    static std::shared_ptr<DispatchClock> clock;
    return clock;
}

Duration toDuration(double seconds) {
    // Zero, negative and NaN all give a zero length, which turns the animation into a plain
    // change.
    if (!(seconds > 0)) return Duration::zero();  // also NaN
    // Near 9.2e9 seconds, seconds * 1e9 would pass the 9.22e18 range of a signed 64-bit count, so
    // longer durations saturate at max. For example, 0.25 becomes 250000000.
    if (seconds >= 9.2e9) return Duration::max();
    return Duration(std::llround(seconds * 1e9));
}

// The toolkit's ease-in-out: the cubic Bézier through (0.42, 0) and (0.58, 1).
double easeInOut(double x) {
    auto bezier = [](double t, double p1, double p2) {
        const double u = 1 - t;
        return 3 * u * u * t * p1 + 3 * u * t * t * p2 + t * t * t;
    };
    double lo = 0, hi = 1;
    // After 60 halvings the bracket around t is 2^-60 wide. For x = 0.5 the curve's symmetry gives
    // t = 0.5, and the y polynomial then yields 0.375 + 0.125 = 0.5.
    for (int i = 0; i < 60; ++i) {  // x(t) is monotonic: bisection converges
        const double mid = (lo + hi) / 2;
        (bezier(mid, 0.42, 0.58) < x ? lo : hi) = mid;
    }
    return bezier((lo + hi) / 2, 0, 1);
}

bool running(View::TimePoint start, Duration length, View::TimePoint time) {
    // saturatingAdd keeps a max-length animation from overflowing the end time. The end is
    // exclusive, so at exactly start + length the animation counts as over.
    return time < DispatchClock::saturatingAdd(start, length);
}

// Fraction of the animation shown at `time`, after the curve.
double progress(View::TimePoint start, Duration length, ViewAnimationCurve curve, View::TimePoint time) {
    // A zero length or a time past the end gives 1, and a time at or before the start gives 0.
    // With a 1 s length, 0.25 s in gives 0.25 for the linear curve.
    if (length <= Duration::zero() || !running(start, length, time)) return 1;
    if (time <= start) return 0;
    const double linear = static_cast<double>((time - start).count()) / static_cast<double>(length.count());
    return curve == ViewAnimationCurve::Linear ? linear : easeInOut(linear);
}

double mix(double from, double to, double t) { return from + (to - from) * t; }

Rect mix(const Rect& from, const Rect& to, double t) {
    return {{mix(from.origin.x, to.origin.x, t), mix(from.origin.y, to.origin.y, t)},
            {mix(from.size.width, to.size.width, t), mix(from.size.height, to.size.height, t)}};
}

void finish(ViewAnimationGroup& group) {
    // The completion is moved out and cleared so that it can run at most once; `finished` is true
    // unless something interrupted the group.
    View::Completion completion = std::move(group.completion);
    group.completion = nullptr;
    if (completion) completion(!group.interrupted);
}

// Shares `delta` among the flexible parts of one axis in proportion to their
// lengths (equally when they are all zero).
void resizeAxis(double delta, double superLength, double& origin, double& length, bool flexibleStart,
                bool flexibleLength, bool flexibleEnd) {
    // With delta 100, superLength 300, origin 10, length 30 and a flexible start and length, the
    // weights are 10 and 30 out of 40. The origin gains 25 (to 35) and the length gains 75 (to
    // 105). A flexible end margin has no explicit weight: it absorbs its share because the origin
    // and length move less.
    if (delta == 0 || !(flexibleStart || flexibleLength || flexibleEnd)) return;
    const double start = flexibleStart ? std::max(origin, 0.0) : 0;
    const double middle = flexibleLength ? std::max(length, 0.0) : 0;
    const double end = flexibleEnd ? std::max(superLength - origin - length, 0.0) : 0;
    double total = start + middle + end;
    double wStart = start, wMiddle = middle;
    // When every flexible part has zero length, the delta is split equally. With a flexible left
    // margin and width, origin 0 and width 0, a delta of 10 adds 5 to each.
    if (!(total > 0)) {
        wStart = flexibleStart ? 1 : 0;
        wMiddle = flexibleLength ? 1 : 0;
        total = wStart + wMiddle + (flexibleEnd ? 1 : 0);
    }
    origin += delta * wStart / total;
    length += delta * wMiddle / total;
}

}  // namespace

View::View(Rect frame) : frame_(frame) {}

View::~View() = default;

template <class T>
void View::retarget(std::optional<detail::ViewPropertyAnimation>& animation, T& from, T& to, const T& shown,
                    const T& target) {
    // Only a context with a positive length counts, so a change inside a zero-duration animate
    // acts as a plain set.
    const AnimationContext* context =
        !contexts().empty() && contexts().back().length > Duration::zero() ? &contexts().back() : nullptr;
    // A second change in the same animation only moves its target.
    if (animation && context && animation->group == context->group) {
        to = target;
        return;
    }
    // Any other change while the old animation still runs marks its group as interrupted, so that
    // group's completion reports false.
    if (animation && running(animation->start, animation->length, animationClock()->now())) {
        animation->group->interrupted = true;
    }
    animation.reset();
    if (!context) return;
    animation = detail::ViewPropertyAnimation{context->start, context->length, context->curve, context->group};
    // `shown` is the presentation value taken before the model changes, so the new animation
    // starts from what was on screen at that moment.
    from = shown;
    to = target;
}

void View::setFrame(Rect frame) {
    OX_UI_REQUIRE_MAIN_THREAD();
    const Size oldSize = frame_.size;
    // presentationFrame() is evaluated before frame_ is overwritten, as retarget requires.
    retarget(frameAnimation_, frameFrom_, frameTo_, presentationFrame(), frame);
    frame_ = frame;
    // A move that keeps the size leaves the subviews untouched.
    if (!(oldSize == frame.size)) resizeSubviews(oldSize);
}

void View::resizeSubviews(Size oldSize) {
    const double dw = frame_.size.width - oldSize.width, dh = frame_.size.height - oldSize.height;
    // Iterates over a copy, so a change to the subview list during a subview's setFrame does not
    // disturb the loop.
    for (const auto& subview : std::vector(subviews_)) {
        const std::uint32_t m = subview->autoresizingMask_;
        if (m == AutoresizingNone) continue;
        Rect f = subview->frame_;
        resizeAxis(dw, oldSize.width, f.origin.x, f.size.width, m & AutoresizingFlexibleLeftMargin,
                   m & AutoresizingFlexibleWidth, m & AutoresizingFlexibleRightMargin);
        resizeAxis(dh, oldSize.height, f.origin.y, f.size.height, m & AutoresizingFlexibleTopMargin,
                   m & AutoresizingFlexibleHeight, m & AutoresizingFlexibleBottomMargin);
        // Only changed frames are set, because setting an unchanged frame would still retarget and
        // interrupt that subview's running animation.
        if (!(f == subview->frame_)) subview->setFrame(f);
    }
}

void View::setAlpha(double alpha) {
    OX_UI_REQUIRE_MAIN_THREAD();
    // Values outside the range are clamped, so 1.5 becomes 1 and -0.2 becomes 0; NaN becomes 0.
    const double value = std::isnan(alpha) ? 0 : std::clamp(alpha, 0.0, 1.0);
    retarget(alphaAnimation_, alphaFrom_, alphaTo_, presentationAlpha(), value);
    alpha_ = value;
}

void View::setHidden(bool hidden) {
    OX_UI_REQUIRE_MAIN_THREAD();
    hidden_ = hidden;
}

void View::setBackgroundColor(std::optional<Color> color) {
    OX_UI_REQUIRE_MAIN_THREAD();
    backgroundColor_ = std::move(color);
}

void View::setAutoresizingMask(std::uint32_t mask) {
    OX_UI_REQUIRE_MAIN_THREAD();
    autoresizingMask_ = mask;
}

void View::setIdentifier(std::string identifier) {
    OX_UI_REQUIRE_MAIN_THREAD();
    identifier_ = std::move(identifier);
}

std::shared_ptr<Window> View::window() const {
    // When the view is held by a shared_ptr, the walk starts with the view itself, so a Window
    // answers itself; otherwise it starts at the superview.
    std::shared_ptr<View> node = std::const_pointer_cast<View>(weak_from_this().lock());
    if (!node) node = superview();
    while (node) {
        if (auto window = std::dynamic_pointer_cast<Window>(node)) return window;
        node = node->superview();
    }
    return nullptr;
}

void View::addSubview(std::shared_ptr<View> view) { insertSubview(std::move(view), subviews_.size()); }

void View::insertSubview(std::shared_ptr<View> view, std::size_t index) {
    OX_UI_REQUIRE_MAIN_THREAD();
    OX_PARAMETER_ASSERT(view != nullptr, "A subview must not be nil");
    OX_PARAMETER_ASSERT(!isDescendantOfView(*view), "Can't add a view as a subview of itself or of its subviews");
    // In a move within the same superview, `index` refers to positions before the erase. Moving A
    // in [A, B, C] to index 3 gives from = 0, index 2, and so [B, C, A], which is how addSubview
    // brings a subview to the front.
    if (view->superview_.lock().get() == this) {
        // Moving within the same superview: no remove/add callbacks.
        auto it = std::find(subviews_.begin(), subviews_.end(), view);
        const auto from = static_cast<std::size_t>(it - subviews_.begin());
        subviews_.erase(it);
        if (index > from) --index;
        subviews_.insert(subviews_.begin() + static_cast<std::ptrdiff_t>(std::min(index, subviews_.size())), view);
        return;
    }
    // The view is taken from its old superview first, which runs that superview's
    // willRemoveSubview.
    view->detachFromSuperview();
    subviews_.insert(subviews_.begin() + static_cast<std::ptrdiff_t>(std::min(index, subviews_.size())), view);
    // weak_from_this is empty when this view is not owned by a shared_ptr, so the subview then has
    // no superview.
    view->superview_ = weak_from_this();
    didAddSubview(view);
}

void View::bringSubviewToFront(const std::shared_ptr<View>& view) {
    OX_UI_REQUIRE_MAIN_THREAD();
    auto it = std::find(subviews_.begin(), subviews_.end(), view);
    // Rotating the one element to the end puts it frontmost in back-to-front order.
    if (it != subviews_.end()) std::rotate(it, it + 1, subviews_.end());
}

void View::sendSubviewToBack(const std::shared_ptr<View>& view) {
    OX_UI_REQUIRE_MAIN_THREAD();
    auto it = std::find(subviews_.begin(), subviews_.end(), view);
    // Rotating the one element to the start puts it backmost.
    if (it != subviews_.end()) std::rotate(subviews_.begin(), it, it + 1);
}

void View::removeFromSuperview() {
    OX_UI_REQUIRE_MAIN_THREAD();
    detachFromSuperview();
}

void View::detachFromSuperview() {
    auto parent = superview_.lock();
    if (!parent) {
        // Clears an expired weak pointer so a dead superview is not kept as a reference.
        superview_.reset();
        return;
    }
    auto self = std::find_if(parent->subviews_.begin(), parent->subviews_.end(),
                             [this](const std::shared_ptr<View>& v) { return v.get() == this; });
    if (self == parent->subviews_.end()) return;
    // A strong reference keeps the view alive even if the callback drops the parent's copy. The
    // view is then found again, because the callback may have reordered the subviews.
    std::shared_ptr<View> keep = *self;  // alive through the callback
    parent->willRemoveSubview(keep);
    parent->subviews_.erase(std::find(parent->subviews_.begin(), parent->subviews_.end(), keep));
    superview_.reset();
}

bool View::isDescendantOfView(const View& view) const {
    if (this == &view) return true;
    // Walks up the superview chain; the view itself counts too, as the check above shows.
    for (auto node = superview(); node; node = node->superview()) {
        if (node.get() == &view) return true;
    }
    return false;
}

std::shared_ptr<View> View::viewWithIdentifier(std::string_view identifier) {
    // Depth first and pre-order: the view is checked before its subviews, and the subviews back to
    // front.
    if (identifier_ == identifier) return shared_from_this();
    for (const auto& subview : subviews_) {
        if (auto found = subview->viewWithIdentifier(identifier)) return found;
    }
    return nullptr;
}

void View::didAddSubview(const std::shared_ptr<View>&) {}
void View::willRemoveSubview(const std::shared_ptr<View>&) {}

// ---- animations ----

void View::animate(double duration, Animations animations, Completion completion) {
    animate(duration, ViewAnimationCurve::EaseInOut, std::move(animations), std::move(completion));
}

void View::animate(double duration, ViewAnimationCurve curve, Animations animations, Completion completion) {
    OX_UI_REQUIRE_MAIN_THREAD();
    auto clock = animationClock();
    auto group = std::make_shared<ViewAnimationGroup>();
    group->completion = std::move(completion);
    const Duration length = toDuration(duration);
    // The start time is read once, so every property changed in this call shares one start and one
    // end.
    contexts().push_back({clock->now(), length, curve, group});
    // The destructor pops the context even when the callable throws, keeping the stack balanced.
    struct Pop {
        ~Pop() { contexts().pop_back(); }
    } pop;
    if (animations) animations();
    // No completion means nothing to schedule. Otherwise the completion is scheduled even when the
    // callable changed nothing, and with a zero length it runs as soon as the main queue gets to
    // it.
    if (!group->completion) return;
    DispatchQueue::main()->asyncAfter(length, [group] { finish(*group); }, clock);
}

void View::setAnimationClock(std::shared_ptr<DispatchClock> clock) {
    OX_UI_REQUIRE_MAIN_THREAD();
    clockSlot() = std::move(clock);
}

std::shared_ptr<DispatchClock> View::animationClock() {
    const auto& clock = clockSlot();
    return clock ? clock : DispatchClock::steady();
}

bool View::isInsideAnimationBlock() { return !contexts().empty(); }

double View::presentationAlpha() const { return presentationAlpha(animationClock()->now()); }

double View::presentationAlpha(TimePoint time) const {
    // After the end the model value is returned, which equals the last target.
    if (!alphaAnimation_) return alpha_;
    const auto& a = *alphaAnimation_;
    if (!running(a.start, a.length, time)) return alpha_;
    // Clamped so that rounding in the blend cannot leave the [0, 1] range.
    return std::clamp(mix(alphaFrom_, alphaTo_, progress(a.start, a.length, a.curve, time)), 0.0, 1.0);
}

Rect View::presentationFrame() const { return presentationFrame(animationClock()->now()); }

Rect View::presentationFrame(TimePoint time) const {
    if (!frameAnimation_) return frame_;
    const auto& a = *frameAnimation_;
    if (!running(a.start, a.length, time)) return frame_;
    // Frames are not clamped; the blend moves each component linearly by the curve's progress.
    return mix(frameFrom_, frameTo_, progress(a.start, a.length, a.curve, time));
}

bool View::hasRunningAnimations() const { return hasRunningAnimations(animationClock()->now()); }

bool View::hasRunningAnimations(TimePoint time) const {
    // True while either property's animation has time left, whether or not its group was
    // interrupted.
    return (alphaAnimation_ && running(alphaAnimation_->start, alphaAnimation_->length, time)) ||
           (frameAnimation_ && running(frameAnimation_->start, frameAnimation_->length, time));
}

}  // namespace ox
