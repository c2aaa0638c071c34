/*
 * Tests the block-driven animations and the shared manager that steps them, mostly on a
 * ManualDisplay whose frames each test advances by hand. The fixture resets the shared manager
 * before and after every test. animationWithBlock registers an animation with the current shared
 * manager. Each frame of the display link calls every live block with the time since its previous
 * call and since its first call, and drops any animation whose block returned false or that was
 * stopped. The cases cover idle wakeups, stopping between and during frames, duplicate and null
 * adds, reset (from inside a callback or with a frame queued), refusal from other threads, and one
 * run on the real display clock.
 */
#include "kit/ui/OXAnimation.h"

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "kit/logging/OXLogger.h"
#include "kit/ui/OXAnimationManager.h"
#include "platform/dispatch/RunLoop.h"
#include "testing/ManualDisplay.h"
#include "testing/Raised.h"

namespace ox {
namespace {

using testing::ManualDisplay;

// One recorded callback: delta is the time since the animation's previous call and total the time
// since its first call, both in seconds, as tick() measures.
struct Call {
    double delta, total;
};

// Each test starts on a fresh shared manager whose frames the test steps.
struct AnimationTest : ::testing::Test {
    ManualDisplay display;
    // Reset first, so no manager or animation left by an earlier test reaches this one.
    AnimationTest() { OXAnimation::reset(); }
    ~AnimationTest() override {
        // Later tests get a shared manager on the real display clock again.
        DisplayLink::setDisplayClock(nullptr);
        // Reset after the clock is cleared, so the manager this test made is dropped together with
        // its animations.
        OXAnimation::reset();
    }

    // Fetched anew on every call, because reset replaces the shared manager with a fresh one.
    static std::shared_ptr<OXAnimationManager> manager() { return OXAnimationManager::sharedInstance(); }
    // One frame interval in seconds; the first test expects it to be 1/120.
    static double tick() { return std::chrono::duration<double>(manager()->displayLink()->frameInterval()).count(); }
    // Advances the manual display by `ticks` intervals on the current link; the tests expect one
    // callback per call, with delta jumping by ticks × interval.
    void frame(int ticks = 1) { display.step(*manager()->displayLink(), ticks); }

    // An animation that records its calls and finishes on call number `calls`.
    static std::shared_ptr<OXAnimation> recording(std::vector<Call>& log, std::size_t calls = SIZE_MAX) {
        // The block captures the log by reference, so the vector must outlive the animation. With
        // calls = 3 the first two calls return true (sizes 1 and 2 are below 3) and the third
        // returns false, which ends the animation; the SIZE_MAX default never finishes.
        return OXAnimation::animationWithBlock([&log, calls](double delta, double total) {
            log.push_back({delta, total});
            return log.size() < calls;
        });
    }
};

TEST_F(AnimationTest, CallsUntilTheCallbackFinishesWithDisplayTimes) {
    std::vector<Call> calls;
    // Created before any frame, so nothing has been called yet.
    auto a = recording(calls, 3);
    EXPECT_TRUE(calls.empty()) << "starts on the next frame";

    frame();
    const double first = manager()->displayLink()->timestamp();
    frame(2);  // a late frame: twice the interval
    frame(2);
    // The third call already returned false, so this frame calls nothing and leaves lastFrameTime
    // and animationTime as they were.
    frame(3);
    ASSERT_EQ(calls.size(), 3u);
    // The first call gets zero for both values, and timing counts from that frame's timestamp.
    EXPECT_EQ(calls[0].delta, 0);
    EXPECT_EQ(calls[0].total, 0);
    EXPECT_NEAR(calls[1].delta, 2 * tick(), 1e-9);
    EXPECT_NEAR(calls[1].total, 2 * tick(), 1e-9);
    EXPECT_NEAR(calls[2].delta, 2 * tick(), 1e-9);
    EXPECT_NEAR(calls[2].total, 4 * tick(), 1e-9);
    EXPECT_NEAR(tick(), 1.0 / 120, 1e-9);

    EXPECT_FALSE(a->isAnimating());
    // A finished animation drops its block, so whatever the block captured is released.
    EXPECT_FALSE(a->block());
    // The timestamp of the last call: first + 2 ticks + 2 ticks, untouched by the frame(3) that
    // followed.
    EXPECT_NEAR(a->lastFrameTime(), first + 4 * tick(), 1e-9);
    EXPECT_NEAR(a->animationTime(), 4 * tick(), 1e-9);
    EXPECT_TRUE(manager()->animations().empty());
}

TEST_F(AnimationTest, FrameCallbackRunsOnlyWhileSomethingAnimates) {
    const auto& link = *manager()->displayLink();
    EXPECT_EQ(link.preferredFrameRateRange(), (FrameRateRange{80, 120, 120}));
    EXPECT_FALSE(OXAnimation::isAnyAnimationRunning());
    // With nothing animating, the manual clock has no wakeup scheduled.
    EXPECT_FALSE(display.clock()->nextWakeup());

    std::vector<Call> calls;
    // The returned pointer is discarded, yet the animation keeps running, so the manager holds its
    // own reference.
    recording(calls, 2);
    EXPECT_TRUE(OXAnimation::isAnyAnimationRunning());
    frame();
    EXPECT_TRUE(OXAnimation::isAnyAnimationRunning());
    frame();  // finishes it
    EXPECT_FALSE(OXAnimation::isAnyAnimationRunning());
    EXPECT_FALSE(display.clock()->nextWakeup()) << "an idle manager must not wake the program";

    // An absent callback counts as finished.
    auto empty = OXAnimation::animationWithBlock(nullptr);
    // A null block still counts as running until the next frame removes it.
    EXPECT_TRUE(OXAnimation::isAnyAnimationRunning());
    frame();
    EXPECT_FALSE(empty->isAnimating());
    EXPECT_FALSE(OXAnimation::isAnyAnimationRunning());

    // Reuses `calls`, which already holds two entries, so one frame brings it to three; this
    // animation never finishes and the fixture's reset drops it.
    recording(calls);
    EXPECT_TRUE(OXAnimation::isAnyAnimationRunning());
    frame();
    EXPECT_EQ(calls.size(), 3u);
}

TEST_F(AnimationTest, StoppedBetweenFramesIsNotCalledAgain) {
    std::vector<Call> stoppedCalls, otherCalls;
    auto stopped = recording(stoppedCalls);
    auto other = recording(otherCalls);
    frame();
    // Stopping between frames clears isAnimating and the block at once, so the stopped block is
    // never called again.
    stopped->stopAnimation();
    EXPECT_FALSE(stopped->isAnimating());
    EXPECT_FALSE(stopped->block());
    EXPECT_EQ(manager()->animations().size(), 2u) << "removed on the next frame, not at once";

    frame();
    frame();
    EXPECT_EQ(stoppedCalls.size(), 1u);
    EXPECT_EQ(otherCalls.size(), 3u);
    // Only `other` is left once the stopped entry is removed; it got one call on each of the three
    // frames.
    EXPECT_EQ(manager()->animations(), std::vector<std::shared_ptr<OXAnimation>>{other});
}

TEST_F(AnimationTest, AddingTwiceWarnsOnceAndKeepsOneEntry) {
    struct Line {
        std::string message, file, category;
        OXLogLevel level;
    };
    struct Recorder : OXLoggerTarget {
        void outputString(std::string_view message, const char* file, std::int32_t, OXLogLevel level,
                          std::string_view category) override {
            lines.push_back({std::string(message), file, std::string(category), level});
        }
        std::vector<Line> lines;
    };
    auto recorder = std::make_shared<Recorder>();
    // Registered at Debug so warnings reach the recorder, and only around the duplicate add so no
    // other logging lands in it.
    OXLogger::sharedLogger().registerTarget(recorder, OXLogLevel::Debug);
    std::vector<Call> calls;
    auto a = recording(calls);
    // animationWithBlock already added `a`, so this is a second add: one warning, and still a
    // single entry.
    manager()->addAnimation(a);
    OXLogger::sharedLogger().unregisterTarget(recorder);

    ASSERT_EQ(recorder->lines.size(), 1u);
    EXPECT_EQ(recorder->lines[0].message, "Trying to add an existing OXAnimation to queue");
    EXPECT_EQ(recorder->lines[0].level, OXLogLevel::Warning);
    EXPECT_EQ(recorder->lines[0].category, "DEDiv");
    EXPECT_EQ(recorder->lines[0].file, "OXAnimationManager");
    EXPECT_EQ(manager()->animations().size(), 1u);
    frame();
    EXPECT_EQ(calls.size(), 1u);

    // A null animation raises NSInvalidArgumentException instead of being logged.
    EXPECT_EQ(testing::raised([] { manager()->addAnimation(nullptr); }).name(), NSInvalidArgumentException);
}

TEST_F(AnimationTest, ResetDropsTheOldManagerAndItsAnimations) {
    std::vector<Call> oldCalls, newCalls;
    // Only weak references are kept, so the expiry checks after reset show that the manager held
    // the last strong ones.
    std::weak_ptr<OXAnimation> oldAnimation = recording(oldCalls);
    std::weak_ptr<OXAnimationManager> oldManager = manager();
    frame();
    ASSERT_EQ(oldCalls.size(), 1u);

    // reset releases the manager and every animation it held; the next manager() call creates a
    // new one.
    OXAnimation::reset();
    EXPECT_TRUE(oldManager.expired());
    EXPECT_TRUE(oldAnimation.expired());
    EXPECT_FALSE(OXAnimation::isAnyAnimationRunning());

    // Goes to the new manager, while the old animation's log stays at one call.
    recording(newCalls);
    frame();
    frame();
    EXPECT_EQ(oldCalls.size(), 1u);
    EXPECT_EQ(newCalls.size(), 2u);
}

TEST_F(AnimationTest, ResetWhileAFrameIsQueuedDeliversNothing) {
    std::vector<Call> calls;
    recording(calls);
    frame();
    std::weak_ptr<OXAnimationManager> oldManager = manager();
    // The queued frame belongs to the current link; reset then destroys that manager before
    // ManualDisplay::deliverQueued runs the frame.
    display.clock()->advance(manager()->displayLink()->frameInterval());  // queued, not run
    OXAnimation::reset();
    EXPECT_TRUE(oldManager.expired());
    ManualDisplay::deliverQueued();
    // Still one call: the queued frame of the destroyed manager reached no animation.
    EXPECT_EQ(calls.size(), 1u);
}

// Callbacks that change the list while the manager walks it: ASan would catch
// a walk over storage the changes moved.
TEST_F(AnimationTest, CallbacksMayAddAndStopAnimations) {
    std::vector<std::string> log;
    std::shared_ptr<OXAnimation> earlier, self, later;
    std::vector<std::shared_ptr<OXAnimation>> added;
    // Registered in order earlier, self, later, and called in that order on each frame.
    earlier = OXAnimation::animationWithBlock([&](double, double) {
        log.push_back("earlier");
        return true;
    });
    self = OXAnimation::animationWithBlock([&](double, double) {
        log.push_back("self");
        if (added.empty()) {
            // The batch is added only on self's first call, because `added` is empty then.
            for (int i = 0; i < 64; ++i)  // enough to move the list's storage
                added.push_back(OXAnimation::animationWithBlock([&log](double delta, double total) {
                    // The check on log.back() makes the whole batch of 64 produce a single "added"
                    // entry.
                    if (log.back() != "added") log.push_back("added");
                    EXPECT_EQ(delta, 0);
                    EXPECT_EQ(total, 0);
                    return false;
                }));
            earlier->stopAnimation();  // already called this frame
            later->stopAnimation();    // not yet called
        }
        return true;
    });
    later = OXAnimation::animationWithBlock([&](double, double) {
        log.push_back("later");
        return true;
    });

    frame();
    // `later` was stopped before its turn, so its block never runs; the new animations first run
    // on the next frame.
    EXPECT_EQ(log, (std::vector<std::string>{"earlier", "self"}));
    // 2 + 64 = 66 entries: earlier, self and the added ones.
    EXPECT_EQ(manager()->animations().size(), 2u + added.size()) << "later left at once, earlier stays a frame";
    EXPECT_FALSE(later->isAnimating());

    frame();
    // On the second frame earlier is removed without a call, self runs again, and each added
    // animation runs once with zero delta and total, then finishes.
    EXPECT_EQ(log, (std::vector<std::string>{"earlier", "self", "self", "added"}));
    // Every added animation returned false, so only self is left.
    EXPECT_EQ(manager()->animations(), std::vector<std::shared_ptr<OXAnimation>>{self});
}

TEST_F(AnimationTest, CallbackMayStopOrReplaceItselfWhileRunning) {
    // The captured guard records whether it is destroyed while its own
    // callback is still running.
    struct Guard {
        const bool& running;
        bool& destroyedWhileRunning;
        ~Guard() { destroyedWhileRunning = destroyedWhileRunning || running; }
    };
    bool running = false, destroyedWhileRunning = false;
    int replacementCalls = 0;

    std::shared_ptr<OXAnimation> stops, replaces;
    auto stopGuard = std::make_shared<Guard>(Guard{running, destroyedWhileRunning});
    // The guard is moved into the block's captures, so it dies with that block, and its destructor
    // raises the flag if that happens while `running` is true.
    stops = OXAnimation::animationWithBlock([&, g = std::move(stopGuard)](double, double) {
        running = true;
        // Stopped twice from inside its own block; the block and its captured guard must stay
        // alive until this call returns.
        stops->stopAnimation();
        stops->stopAnimation();
        EXPECT_TRUE(g != nullptr);
        running = false;
        return true;  // still removed: it is no longer animating
    });
    auto replaceGuard = std::make_shared<Guard>(Guard{running, destroyedWhileRunning});
    replaces = OXAnimation::animationWithBlock([&, g = std::move(replaceGuard)](double, double) {
        running = true;
        // Replaced twice from inside the running block; the running block must survive until it
        // returns, and the first replacement is discarded without ever running.
        replaces->setBlock([&](double, double) { return ++replacementCalls < 2; });
        replaces->setBlock([&](double, double) { return ++replacementCalls < 2; });
        EXPECT_TRUE(g != nullptr);
        running = false;
        return true;
    });

    frame();
    // Neither guard was destroyed while its own block was running.
    EXPECT_FALSE(destroyedWhileRunning);
    frame();
    frame();
    // Two replacement calls, on frames two and three: the first returns true (1 < 2) and the
    // second false (2 < 2), which ends `replaces`.
    EXPECT_EQ(replacementCalls, 2);
    EXPECT_TRUE(manager()->animations().empty());
    EXPECT_FALSE(OXAnimation::isAnyAnimationRunning());
}

TEST_F(AnimationTest, ResetFromInsideACallbackSkipsTheRestOfTheFrame) {
    std::vector<std::string> log;
    std::weak_ptr<OXAnimationManager> oldManager = manager();
    auto resets = OXAnimation::animationWithBlock([&](double, double) {
        log.push_back("resets");
        // This destroys the manager that is running the frame; the animation created next goes to
        // a fresh manager.
        OXAnimation::reset();
        OXAnimation::animationWithBlock([&](double, double) {
            log.push_back("new");
            return true;
        });
        return true;
    });
    // Never called: the reset inside `resets` drops it before its turn, so the rest of that frame
    // is skipped.
    auto after = OXAnimation::animationWithBlock([&](double, double) {
        log.push_back("after");
        return true;
    });
    frame();
    EXPECT_TRUE(oldManager.expired());
    // The new manager already holds the animation created inside the callback.
    EXPECT_TRUE(OXAnimation::isAnyAnimationRunning());
    frame();
    frame();
    // "new" is called on frames two and three; neither `resets` nor `after` runs again, although
    // the test still holds both.
    EXPECT_EQ(log, (std::vector<std::string>{"resets", "new", "new"}));
}

TEST_F(AnimationTest, OtherThreadsAreRefused) {
    std::vector<std::string> names;
    auto a = OXAnimation::animationWithBlock(nullptr);
    // On this other thread, creating, stopping and resetting each raise
    // NSInternalInconsistencyException.
    std::thread([&] {
        names.push_back(testing::raised([] { OXAnimation::animationWithBlock(nullptr); }).name());
        names.push_back(testing::raised([&] { a->stopAnimation(); }).name());
        names.push_back(testing::raised([] { OXAnimation::reset(); }).name());
    }).join();
    EXPECT_EQ(names, std::vector<std::string>(3, std::string(NSInternalInconsistencyException)));
    // The refused stop left `a` animating.
    EXPECT_TRUE(a->isAnimating());
}

// A real run: the display link's timer drives the frames until the animation finishes.
TEST(AnimationRealRunTest, FramesComeOnTheirOwnUntilTheAnimationFinishes) {
    // No fixture here, so the reset is done by hand and no manual display is installed; the real
    // display clock drives the link.
    OXAnimation::reset();
    std::vector<Call> calls;
    OXAnimation::animationWithBlock([&](double delta, double total) {
        calls.push_back({delta, total});
        return calls.size() < 3;
    });
    // The main run loop delivers the link's frames until nothing animates, with 30 seconds as the
    // limit.
    RunLoop::main().runUntil([] { return !OXAnimation::isAnyAnimationRunning(); }, std::chrono::seconds(30));
    ASSERT_EQ(calls.size(), 3u);
    EXPECT_EQ(calls[0].total, 0);
    EXPECT_GT(calls[1].delta, 0);
    // total is the sum of the deltas: the first delta is zero, so the third total is the second
    // delta plus the third.
    EXPECT_DOUBLE_EQ(calls[2].total, calls[1].delta + calls[2].delta);
    EXPECT_TRUE(OXAnimationManager::sharedInstance()->animations().empty());
}

}  // namespace
}  // namespace ox
