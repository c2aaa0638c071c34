/*
 * Tests the display link on a manual display clock, so each frame is brought about by moving time
 * forward rather than by waiting. The fixture's link records every frame's timestamp and target
 * timestamp. Each test then checks one part of the link's contract: frames land on the tick grid,
 * pausing sends no frames and arms no wake-up, frame-rate ranges set the pace, invalidation
 * releases the target, and mutators raise off the main thread. The last test runs the main run
 * loop on the steady clock to check real pacing.
 */
#include "platform/ui/DisplayLink.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <limits>
#include <memory>
#include <thread>
#include <vector>

#include "platform/dispatch/RunLoop.h"
#include "testing/ManualDisplay.h"
#include "testing/Raised.h"

namespace ox {
namespace {

using namespace std::chrono_literals;
using testing::ManualDisplay;

// Timestamps are doubles in seconds, so expected clock points are converted the same way before
// they are compared.
double secondsOf(DispatchClock::duration d) { return std::chrono::duration<double>(d).count(); }

// A link on the manual display that records each frame's timestamps.
struct DisplayLinkTest : ::testing::Test {
    ManualDisplay display;
    std::vector<double> stamps, targets;
    // Created in the fixture and not yet on the run loop; each test decides when to add it.
    std::shared_ptr<DisplayLink> link = DisplayLink::create([this](DisplayLink& l) {
        stamps.push_back(l.timestamp());
        targets.push_back(l.targetTimestamp());
    });
    double tick() const { return secondsOf(link->frameInterval()); }
    // Invalidating here drops the run loop's hold on the link, so no link or armed timer outlives
    // its test.
    ~DisplayLinkTest() override { link->invalidate(); }
};

TEST_F(DisplayLinkTest, EachStepDeliversOneFrameOnTheTickGrid) {
    // A link that was never added gets no frames, and nothing is scheduled on the clock.
    display.step(*link);
    EXPECT_TRUE(stamps.empty()) << "not on the run loop yet";
    EXPECT_FALSE(display.clock()->nextWakeup());

    const auto start = display.clock()->now();
    link->addToMainRunLoop();
    link->addToMainRunLoop();  // harmless
    for (int i = 1; i <= 3; ++i) {
        // As the expected stamps show, each step moves the clock one frame interval and delivers
        // that frame: with start S and interval T, frame i is stamped at S + i·T.
        display.step(*link);
        ASSERT_EQ(stamps.size(), std::size_t(i));
        EXPECT_DOUBLE_EQ(stamps.back(), secondsOf((start + link->frameInterval() * i).time_since_epoch()));
        // At the default 120 frames per second the next frame is due one tick after the current
        // one.
        EXPECT_NEAR(targets.back() - stamps.back(), 1.0 / 120, 1e-9);
    }

    // A main thread that comes late gets one frame, at the latest tick passed.
    display.advance(link->frameInterval() * 3 + link->frameInterval() / 2);
    ASSERT_EQ(stamps.size(), 4u);
    EXPECT_NEAR(stamps[3] - stamps[2], 3 * tick(), 1e-9);
    display.advance(link->frameInterval() - link->frameInterval() / 2);
    ASSERT_EQ(stamps.size(), 5u);
    EXPECT_NEAR(stamps[4] - stamps[3], tick(), 1e-9);
    display.advance(link->frameInterval() / 4);
    EXPECT_EQ(stamps.size(), 5u);
}

TEST_F(DisplayLinkTest, PausedLinkHasNoFramesAndNoWakeups) {
    link->addToMainRunLoop();
    display.step(*link);
    ASSERT_EQ(stamps.size(), 1u);

    link->setPaused(true);
    EXPECT_TRUE(link->isPaused());
    // A paused link leaves no timer armed, so the clock has no wake-up to report.
    EXPECT_FALSE(display.clock()->nextWakeup());
    display.step(*link, 10);
    EXPECT_EQ(stamps.size(), 1u);

    // A frame already queued when the link pauses is dropped too.
    link->setPaused(false);
    const auto resumed = display.clock()->now();
    // Moving the clock without delivering leaves a frame queued on the main queue; pausing before
    // delivery must discard it.
    display.clock()->advance(link->frameInterval());
    link->setPaused(true);
    ManualDisplay::deliverQueued();
    EXPECT_EQ(stamps.size(), 1u);

    // Resuming starts the pace afresh: the first frame comes one tick later.
    link->setPaused(false);
    const auto again = display.clock()->now();
    // The clock moved one interval since the first resume, so this resume starts a new tick grid.
    ASSERT_GT(again, resumed);
    // One nanosecond short of a full tick gives no frame; the final nanosecond gives one, stamped
    // exactly one interval after the resume.
    display.advance(link->frameInterval() - 1ns);
    EXPECT_EQ(stamps.size(), 1u);
    display.advance(1ns);
    ASSERT_EQ(stamps.size(), 2u);
    EXPECT_DOUBLE_EQ(stamps[1], secondsOf((again + link->frameInterval()).time_since_epoch()));

    // Pausing before the link is on the run loop keeps it quiet once added.
    auto quiet = DisplayLink::create([&](DisplayLink&) { ADD_FAILURE() << "paused link called"; });
    quiet->setPaused(true);
    quiet->addToMainRunLoop();
    display.step(*quiet, 3);
    quiet->invalidate();
}

TEST_F(DisplayLinkTest, FrameRateRangeSetsThePace) {
    struct Case {
        FrameRateRange range;
        double framesPerSecond;
    };
    // The rate used is the preferred rate, then the maximum, then 120; for example, {30, 60, 0}
    // runs at 60 and {0, 0, 240} is capped at 120.
    const Case cases[] = {
        {{0, 0, 0}, 120},    {{80, 120, 120}, 120}, {{30, 60, 0}, 60},
        {{0, 60, 30}, 30},   {{0, 0, 240}, 120},    {{10, 10, 10}, 10},
    };
    for (const auto& c : cases) {
        link->setPreferredFrameRateRange(c.range);
        EXPECT_EQ(link->preferredFrameRateRange(), c.range);
        EXPECT_NEAR(tick(), 1 / c.framesPerSecond, 1e-9) << c.range.minimum << "/" << c.range.maximum;
    }

    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();
    // These break the rules one by one: a negative minimum, a NaN maximum, an infinite preferred
    // rate, a minimum above the maximum, and a preferred rate below or above the range.
    const FrameRateRange bad[] = {{-1, 0, 0}, {0, nan, 0}, {0, 0, inf}, {100, 60, 0}, {80, 120, 60}, {80, 120, 130}};
    for (const auto& range : bad) {
        const auto e = testing::raised([&] { link->setPreferredFrameRateRange(range); });
        EXPECT_EQ(e.name(), NSInvalidArgumentException);
    }
    // Rejected ranges change nothing: the last accepted range stays.
    EXPECT_EQ(link->preferredFrameRateRange(), (FrameRateRange{10, 10, 10}));

    // A new range takes effect at once on a running link.
    link->setPreferredFrameRateRange({80, 120, 120});
    link->addToMainRunLoop();
    display.step(*link);
    link->setPreferredFrameRateRange({30, 60, 60});
    // After the switch to 60, one 120th of a second brings no frame and two bring the next frame,
    // 1/60 s after the previous one.
    const auto half = DispatchClock::duration(1s) / 120;
    display.advance(half);
    EXPECT_EQ(stamps.size(), 1u);
    display.advance(half);
    ASSERT_EQ(stamps.size(), 2u);
    EXPECT_NEAR(stamps[1] - stamps[0], 1.0 / 60, 1e-6);
}

TEST_F(DisplayLinkTest, InvalidateStopsFramesAndReleasesTheTarget) {
    auto owned = std::make_shared<int>(0);
    std::weak_ptr<int> watch = owned;
    auto counted = DisplayLink::create([owned = std::move(owned)](DisplayLink&) { ++*owned; });
    counted->addToMainRunLoop();
    std::weak_ptr<DisplayLink> linkWatch = counted;
    // Only the run loop's hold keeps the link alive after this.
    counted.reset();  // the run loop keeps it
    // The fixture link and this link share the default interval, so stepping by the fixture link
    // also brings this link's frame.
    display.step(*link);
    ASSERT_FALSE(watch.expired());
    EXPECT_EQ(*watch.lock(), 1);

    // A frame is queued when the link is invalidated: it never arrives.
    display.clock()->advance(link->frameInterval());
    // Invalidating releases both the captured int and the run loop's hold; the frame still queued
    // must then find nothing to call.
    linkWatch.lock()->invalidate();
    EXPECT_TRUE(watch.expired());
    EXPECT_TRUE(linkWatch.expired());
    ManualDisplay::deliverQueued();

    link->addToMainRunLoop();
    link->invalidate();
    link->invalidate();
    EXPECT_FALSE(link->isValid());
    EXPECT_FALSE(display.clock()->nextWakeup());
    link->addToMainRunLoop();  // does nothing now
    display.step(*link, 3);
    EXPECT_TRUE(stamps.empty());
}

TEST_F(DisplayLinkTest, InvalidateFromInsideTheTargetWaitsForItToReturn) {
    // The target owns the link (the usual cycle) and invalidates it on its
    // second frame; what it captured must outlive that call.
    struct Owner {
        std::shared_ptr<DisplayLink> link;
        int frames = 0;
        bool* inCall = nullptr;
        bool* releasedDuringCall = nullptr;
        // Records whether the target was still running when the Owner was destroyed. The flag
        // starts true, so an Owner that is never destroyed also fails the test.
        ~Owner() { *releasedDuringCall = *inCall; }
    };
    bool inCall = false, releasedDuringCall = true;
    auto owner = std::make_shared<Owner>();
    owner->inCall = &inCall;
    owner->releasedDuringCall = &releasedDuringCall;
    std::weak_ptr<Owner> watch = owner;
    // The lambda holds the owner and the owner holds the link, so only the second frame's
    // invalidate() breaks the cycle.
    owner->link = DisplayLink::create([owner, &inCall](DisplayLink& l) {
        inCall = true;
        if (++owner->frames == 2) {
            l.invalidate();
            l.invalidate();
            EXPECT_EQ(owner->frames, 2);  // still usable here
        }
        inCall = false;
    });
    owner->link->addToMainRunLoop();
    owner.reset();
    // Frame two invalidates the link; steps three and four must produce no frames.
    for (int i = 0; i < 4; ++i) display.step(*link);
    EXPECT_TRUE(watch.expired());
    EXPECT_FALSE(releasedDuringCall);
}

TEST_F(DisplayLinkTest, MutatorsRaiseOffTheMainThread) {
    std::vector<std::string> names;
    std::thread([&] {
        // Each mutator must raise the internal-inconsistency exception off the main thread and
        // change nothing, as the checks after the join confirm.
        names.push_back(testing::raised([&] { link->setPaused(true); }).name());
        names.push_back(testing::raised([&] { link->addToMainRunLoop(); }).name());
        names.push_back(testing::raised([&] { link->invalidate(); }).name());
    }).join();
    EXPECT_EQ(names, std::vector<std::string>(3, std::string(NSInternalInconsistencyException)));
    EXPECT_TRUE(link->isValid());
    EXPECT_FALSE(link->isPaused());

    // create is allowed from any thread, but an empty target is rejected.
    EXPECT_EQ(testing::raised([] { DisplayLink::create(nullptr); }).name(), NSInvalidArgumentException);
}

// The steady clock paces a real run: frames come on their own, on the grid.
TEST(DisplayLinkSteadyTest, RealRunDeliversFramesOnTheTickGrid) {
    std::vector<double> stamps;
    auto link = DisplayLink::create([&](DisplayLink& l) {
        stamps.push_back(l.timestamp());
    }, DispatchClock::steady());
    link->setPreferredFrameRateRange({0, 0, 60});
    link->addToMainRunLoop();
    // Capped at 30 seconds so that a stalled link fails the test instead of hanging it.
    RunLoop::main().runUntil([&] { return stamps.size() >= 3; }, 30s);
    link->invalidate();
    ASSERT_GE(stamps.size(), 3u);
    for (std::size_t i = 1; i < stamps.size(); ++i) {
        // At 60 frames per second each gap must be a whole number of ticks and at least one:
        // frames may skip ticks but never repeat a stamp.
        const double ticks = (stamps[i] - stamps[i - 1]) * 60;
        EXPECT_GE(ticks, 0.999);
        EXPECT_NEAR(ticks, std::round(ticks), 1e-6);
    }
}

}  // namespace
}  // namespace ox
