#pragma once
// A fixture for tests of timed view animations: it installs a
// ManualDispatchClock as the views' animation clock for the test and puts the
// steady clock back afterwards. advance() moves time (due completions are
// queued on the main queue from inside it); drainMainQueue() runs the main
// run loop until everything queued so far has run, without waiting for time.
//
//   TEST_F(ox::testing::AnimationClockTest, Fades) {
//       ox::View::animate(1.0, [&] { view->setAlpha(0); }, [&](bool) { done = true; });
//       advance(std::chrono::seconds(1));
//       drainMainQueue();
//       EXPECT_TRUE(done);
//   }
//
// Threading: the test's main thread.

#include <gtest/gtest.h>

#include <chrono>
#include <memory>

#include "platform/dispatch/DispatchClock.h"
#include "platform/dispatch/DispatchQueue.h"
#include "platform/dispatch/RunLoop.h"
#include "platform/ui/View.h"

namespace ox::testing {

class AnimationClockTest : public ::testing::Test {
protected:
    void SetUp() override { View::setAnimationClock(clock_); }
    void TearDown() override {
        drainMainQueue();
        View::setAnimationClock(nullptr);
    }

    void advance(DispatchClock::duration step) { clock_->advance(step); }
    DispatchClock::time_point now() const { return clock_->now(); }
    const std::shared_ptr<ManualDispatchClock>& clock() const { return clock_; }

    // The main queue is serial: once a block queued now has run, so has
    // everything queued before it.
    static void drainMainQueue() {
        bool reached = false;
        DispatchQueue::main()->async([&] { reached = true; });
        EXPECT_TRUE(RunLoop::main().runUntil([&] { return reached; }, std::chrono::seconds(60)));
    }

private:
    std::shared_ptr<ManualDispatchClock> clock_ = std::make_shared<ManualDispatchClock>();
};

}  // namespace ox::testing
