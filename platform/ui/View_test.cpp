/*
 * Tests View's tree editing, its weak link to the superview and upward search for a Window, alpha
 * clamping, autoresizing and the main-thread check, then the animation model. Inside View::animate
 * a setter changes the model value at once while the presentation value follows the
 * AnimationClockTest clock, which advance() moves. Completion blocks never run inside the call but
 * later from the main queue, so tests call drainMainQueue() before checking them.
 */
#include "platform/ui/View.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <thread>

#include "platform/core/Exception.h"
#include "platform/dispatch/DispatchQueue.h"
#include "platform/dispatch/RunLoop.h"
#include "platform/ui/Scene.h"
#include "platform/ui/Window.h"
#include "testing/AnimationClock.h"

namespace ox {
namespace {

using namespace std::chrono_literals;
using testing::AnimationClockTest;

std::shared_ptr<View> view(Rect frame = {}) { return std::make_shared<View>(frame); }

TEST(View, AddSubviewMovesBetweenSuperviewsAndKeepsOrder) {
    auto a = view(), b = view(), x = view(), y = view(), z = view();
    a->addSubview(x);
    a->addSubview(y);
    a->addSubview(z);
    // Order runs back to front: the last entry is frontmost.
    EXPECT_EQ(a->subviews(), (std::vector{x, y, z}));

    b->addSubview(y);  // taken from a
    EXPECT_EQ(a->subviews(), (std::vector{x, z}));
    EXPECT_EQ(b->subviews(), (std::vector{y}));
    EXPECT_EQ(y->superview(), b);

    a->addSubview(x);  // already there: to the front
    EXPECT_EQ(a->subviews(), (std::vector{z, x}));
    a->insertSubview(y, 1);
    EXPECT_EQ(a->subviews(), (std::vector{z, y, x}));
    EXPECT_TRUE(b->subviews().empty());
    a->insertSubview(x, 0);  // moving within: index counts among the others
    EXPECT_EQ(a->subviews(), (std::vector{x, z, y}));
    // An index past the end puts the view last rather than failing.
    a->insertSubview(x, 99);
    EXPECT_EQ(a->subviews(), (std::vector{z, y, x}));
    a->sendSubviewToBack(x);
    a->bringSubviewToFront(z);
    EXPECT_EQ(a->subviews(), (std::vector{x, y, z}));
    a->bringSubviewToFront(b);  // not a subview: ignored
    EXPECT_EQ(a->subviews(), (std::vector{x, y, z}));

    y->removeFromSuperview();
    EXPECT_EQ(a->subviews(), (std::vector{x, z}));
    EXPECT_EQ(y->superview(), nullptr);
    y->removeFromSuperview();  // harmless
}

// c->addSubview(a) would close the loop a, b, c. Each refusal throws and leaves the tree as it
// was.
TEST(View, RefusesCyclesAndNull) {
    auto a = view(), b = view(), c = view();
    a->addSubview(b);
    b->addSubview(c);
    EXPECT_THROW(c->addSubview(a), Exception);
    EXPECT_THROW(b->addSubview(b), Exception);
    EXPECT_THROW(a->addSubview(nullptr), Exception);
    EXPECT_EQ(c->superview(), b);
    EXPECT_TRUE(c->subviews().empty());
}

TEST(View, SuperviewIsWeakAndWindowIsFoundUpwards) {
    auto child = view();
    {
        // parent is owned only here and child holds it weakly, so leaving the scope destroys it.
        auto parent = view();
        parent->addSubview(child);
    }
    EXPECT_EQ(child->superview(), nullptr);

    auto window = std::make_shared<Window>(Rect{{0, 0}, {100, 100}});
    auto middle = view();
    window->addSubview(middle);
    middle->addSubview(child);
    // window() walks up through superviews to the nearest Window; a Window answers itself.
    EXPECT_EQ(child->window(), window);
    EXPECT_EQ(window->window(), window);
    child->removeFromSuperview();
    EXPECT_EQ(child->window(), nullptr);
}

TEST(View, AlphaIsKeptInRange) {
    auto v = view();
    // Alpha is clamped to 0..1, and NaN becomes 0.
    for (auto [given, kept] : {std::pair{0.5, 0.5}, {-1.0, 0.0}, {7.0, 1.0}, {std::nan(""), 0.0}}) {
        v->setAlpha(given);
        EXPECT_EQ(v->alpha(), kept) << given;
    }
}

TEST(View, AutoresizingSharesTheChangeAmongFlexibleParts) {
    auto root = view({{0, 0}, {100, 200}});
    auto fill = view({{0, 0}, {100, 200}});
    fill->setAutoresizingMask(AutoresizingFlexibleWidth | AutoresizingFlexibleHeight);
    auto centred = view({{40, 90}, {20, 20}});
    centred->setAutoresizingMask(AutoresizingFlexibleLeftMargin | AutoresizingFlexibleRightMargin |
                                 AutoresizingFlexibleTopMargin | AutoresizingFlexibleBottomMargin);
    auto pinned = view({{10, 10}, {5, 5}});
    root->addSubview(fill);
    root->addSubview(centred);
    fill->addSubview(pinned);
    auto inner = view({{0, 0}, {100, 200}});
    inner->setAutoresizingMask(AutoresizingFlexibleWidth);
    fill->addSubview(inner);

    // The root grows by 200 each way. fill puts all of it into its size; centred splits it between
    // its margins, 40 + 100 = 140 and 90 + 100 = 190; pinned, with no mask, keeps its frame though
    // fill grew; inner takes fill's extra 200 in width only.
    root->setFrame({{0, 0}, {300, 400}});
    EXPECT_EQ(fill->frame(), (Rect{{0, 0}, {300, 400}}));
    EXPECT_EQ(centred->frame(), (Rect{{140, 190}, {20, 20}}));
    EXPECT_EQ(pinned->frame(), (Rect{{10, 10}, {5, 5}}));
    EXPECT_EQ(inner->frame(), (Rect{{0, 0}, {300, 200}}));  // resized through fill
}

TEST(View, MutatorsRefuseOtherThreads) {
    auto v = view();
    bool raised = false;
    // Setting from another thread throws and leaves the alpha at its default of 1.
    std::thread([&] {
        try {
            v->setAlpha(0.5);
        } catch (const Exception&) {
            raised = true;
        }
    }).join();
    EXPECT_TRUE(raised);
    EXPECT_EQ(v->alpha(), 1);
}

// ---- animations ----

TEST_F(AnimationClockTest, ModelChangesAtOncePresentationFollowsTheClock) {
    // Linear over 1 s: at 250 ms alpha shows 1 − 0.25 = 0.75, x 0 + 100 × 0.25 = 25 and width 125,
    // while the model holds the end values from the start.
    auto v = view({{0, 0}, {100, 100}});
    std::vector<bool> completions;
    View::animate(1.0, ViewAnimationCurve::Linear, [&] {
        EXPECT_TRUE(View::isInsideAnimationBlock());
        v->setAlpha(0);
        v->setFrame({{100, 0}, {200, 100}});
    }, [&](bool finished) { completions.push_back(finished); });
    EXPECT_FALSE(View::isInsideAnimationBlock());

    EXPECT_EQ(v->alpha(), 0);
    EXPECT_EQ(v->frame(), (Rect{{100, 0}, {200, 100}}));
    EXPECT_DOUBLE_EQ(v->presentationAlpha(), 1);
    EXPECT_TRUE(v->hasRunningAnimations());

    advance(250ms);
    EXPECT_DOUBLE_EQ(v->presentationAlpha(), 0.75);
    EXPECT_EQ(v->presentationFrame(), (Rect{{25, 0}, {125, 100}}));
    drainMainQueue();
    EXPECT_TRUE(completions.empty());

    advance(749ms);
    drainMainQueue();
    EXPECT_TRUE(completions.empty());
    EXPECT_NEAR(v->presentationAlpha(), 0.001, 1e-9);

    // At exactly 1 s the presentation equals the model, but the completion still waits for the
    // main queue, then runs once with true.
    advance(1ms);
    EXPECT_FALSE(v->hasRunningAnimations());
    EXPECT_EQ(v->presentationAlpha(), 0);
    EXPECT_EQ(v->presentationFrame(), v->frame());
    drainMainQueue();
    EXPECT_EQ(completions, std::vector{true});

    advance(10s);
    drainMainQueue();
    EXPECT_EQ(completions, std::vector{true});  // once
}

TEST_F(AnimationClockTest, EaseInOutIsSymmetricAndSlowAtTheEnds) {
    auto v = view();
    // No curve given means ease-in-out; by symmetry the progress left at 900 ms equals the
    // progress made at 100 ms, so alpha then matches early.
    View::animate(1.0, [&] { v->setAlpha(0); });
    advance(100ms);
    const double early = 1 - v->presentationAlpha();
    EXPECT_GT(early, 0);
    EXPECT_LT(early, 0.1);  // slower than linear at the start
    advance(400ms);
    EXPECT_NEAR(v->presentationAlpha(), 0.5, 1e-9);
    advance(400ms);
    EXPECT_NEAR(v->presentationAlpha(), early, 1e-9);
}

TEST_F(AnimationClockTest, ZeroOrInvalidDurationAppliesAtOnceAndCompletesFromTheRunLoop) {
    for (double duration : {0.0, -1.0, std::nan("")}) {
        auto v = view();
        int calls = 0;
        bool finished = false;
        View::animate(duration, [&] { v->setAlpha(0.25); }, [&](bool f) { ++calls, finished = f; });
        EXPECT_EQ(v->presentationAlpha(), 0.25) << duration;
        EXPECT_FALSE(v->hasRunningAnimations());
        EXPECT_EQ(calls, 0) << "never inside the call";
        drainMainQueue();
        EXPECT_EQ(calls, 1) << duration;
        EXPECT_TRUE(finished);
    }
}

TEST_F(AnimationClockTest, InterruptedAnimationsFinishFalseAndRetargetFromWhatIsShown) {
    auto v = view();
    std::vector<std::pair<char, bool>> done;
    View::animate(1.0, ViewAnimationCurve::Linear, [&] { v->setAlpha(0); }, [&](bool f) { done.push_back({'a', f}); });
    advance(500ms);
    // b starts from the shown 0.5, not a's model 0: 0.5 + 0.5 × 0.5 = 0.75 after 500 ms. a's
    // completion comes at a's own end, 1 s, with false.
    View::animate(1.0, ViewAnimationCurve::Linear, [&] { v->setAlpha(1); }, [&](bool f) { done.push_back({'b', f}); });
    EXPECT_DOUBLE_EQ(v->presentationAlpha(), 0.5);  // starts where the first one was
    advance(500ms);
    EXPECT_DOUBLE_EQ(v->presentationAlpha(), 0.75);
    drainMainQueue();
    EXPECT_EQ(done, (std::vector<std::pair<char, bool>>{{'a', false}}));  // at its own end

    v->setAlpha(0.1);  // outside any animation: shown at once
    EXPECT_EQ(v->presentationAlpha(), 0.1);
    // b would have ended at 1.5 s; its completion arrives then, false because the plain setter
    // replaced it.
    advance(500ms);
    drainMainQueue();
    EXPECT_EQ(done, (std::vector<std::pair<char, bool>>{{'a', false}, {'b', false}}));

    // Two changes inside one animation, and a completion after an animation
    // that moved nothing, both finish.
    View::animate(1.0, [&] { v->setAlpha(0.3), v->setAlpha(0.6); }, [&](bool f) { done.push_back({'c', f}); });
    View::animate(1.0, [] {}, [&](bool f) { done.push_back({'d', f}); });
    advance(1s);
    drainMainQueue();
    // Only c's last value, 0.6, stays in the model; both completions run with true.
    EXPECT_EQ(done.size(), 4u);
    EXPECT_EQ(done[2], (std::pair{'c', true}));
    EXPECT_EQ(done[3], (std::pair{'d', true}));
    EXPECT_EQ(v->alpha(), 0.6);
}

TEST_F(AnimationClockTest, AnimatedFrameResizesSubviewsInTheSameAnimation) {
    auto root = view({{0, 0}, {100, 100}});
    auto fill = view({{0, 0}, {100, 100}});
    fill->setAutoresizingMask(AutoresizingFlexibleWidth);
    root->addSubview(fill);
    // fill's model width is 300 at once; its presentation at 1 s of 2 s is 100 + 200 × 0.5 = 200.
    View::animate(2.0, ViewAnimationCurve::Linear, [&] { root->setFrame({{0, 0}, {300, 100}}); });
    EXPECT_EQ(fill->frame().size.width, 300);
    advance(1s);
    EXPECT_DOUBLE_EQ(fill->presentationFrame().size.width, 200);
}

}  // namespace
}  // namespace ox
