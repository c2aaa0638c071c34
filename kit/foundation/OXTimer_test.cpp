/*
 * Tests the stopwatch and the providers. A scripted provider feeds fixed readings so that the
 * results of start, split and stop can be checked exactly, and it counts its reads to show which
 * operations consult the clock. timeForBlock runs on the real steady clock, with a busy wait that
 * gives a lower bound. The date provider is checked against the system date and against a fixed
 * substitute.
 */
#include "kit/foundation/OXTimer.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <deque>

#include "testing/Raised.h"

namespace ox {
namespace {

// Hands out the given times in turn and counts the reads.
class ScriptedTime : public OXTimeIntervalProvider {
public:
    explicit ScriptedTime(std::deque<double> times) : times_(std::move(times)) {}
    // Each read returns the front time and drops it unless it is the last, so once the script runs
    // out the final time repeats.
    double currentTime() const override {
        ++reads;
        const double t = times_.front();
        if (times_.size() > 1) times_.pop_front();
        return t;
    }
    // Mutable because currentTime is const yet must count reads and advance the script.
    mutable int reads = 0;

private:
    mutable std::deque<double> times_;
};

TEST(Timer, StartSplitStopMeasureFromTheProvider) {
    auto time = std::make_shared<ScriptedTime>(std::deque<double>{10, 12.5, 20});
    OXTimer timer(time);
    EXPECT_FALSE(timer.isRunning());
    timer.start();
    EXPECT_TRUE(timer.isRunning());
    // start read 10 and split reads 12.5, so 12.5 - 10 = 2.5, and that reading becomes the split
    // time.
    EXPECT_EQ(timer.split(), 2.5);
    EXPECT_EQ(timer.splitTime(), 12.5);
    // stop reads 20 and measures from the start, not from the split: 20 - 10 = 10.
    EXPECT_EQ(timer.stop(), 10);
    EXPECT_FALSE(timer.isRunning());
    EXPECT_EQ(timer.startTime(), 0);
    EXPECT_EQ(timer.splitTime(), 0);
    EXPECT_EQ(time->reads, 3);  // one read per operation
}

TEST(Timer, RepeatedStartsStoppedStopsAndSplitsWhileStopped) {
    auto time = std::make_shared<ScriptedTime>(std::deque<double>{5, 7, 9});
    OXTimer timer(time);
    timer.start();
    timer.start();  // keeps the first start, reads nothing
    EXPECT_EQ(time->reads, 1);
    EXPECT_EQ(timer.stop(), 2);
    EXPECT_EQ(timer.stop(), 0);  // stopped: nothing changes, nothing read
    EXPECT_EQ(time->reads, 2);
    // 5 and 7 are used up, and 9 is last so it stays; the stop reset the start to 0, so 9 - 0 = 9.
    EXPECT_EQ(timer.split(), 9);  // measured from 0
    EXPECT_EQ(timer.splitTime(), 9);
    EXPECT_FALSE(timer.isRunning());

    // The provider can be replaced at any time.
    timer.setTimeProvider(std::make_shared<ScriptedTime>(std::deque<double>{100, 101}));
    timer.start();
    // The new script: start reads 100 and stop reads 101.
    EXPECT_EQ(timer.stop(), 1);
}

TEST(Timer, TimeForBlockMeasuresTheCallbackOnTheDefaultClock) {
    OXDefaultTimeProvider clock;
    int calls = 0;
    const double took = OXTimer::timeForBlock([&] {
        ++calls;
        // Busy until the clock has moved 1 ms: a lower bound, not a timing guess.
        const double begin = clock.currentTime();
        while (clock.currentTime() - begin < 0.001) {
        }
    });
    EXPECT_EQ(calls, 1);
    EXPECT_GE(took, 0.001);

    auto raised = testing::raised([] { OXTimer::timeForBlock(nullptr); });
    EXPECT_EQ(raised.name(), NSInvalidArgumentException);
    EXPECT_THAT(raised.reason(), ::testing::HasSubstr("block != nullptr in timeForBlock"));
}

TEST(DateProvider, ReadsTheSystemDateAndCanBeSubstituted) {
    const Date before = Date::now();
    const Date now = OXDateProvider::dateProvider()->currentDate();
    EXPECT_LE(before, now);
    EXPECT_LE(now, Date::now());

    struct Fixed : OXDateProvider {
        Date currentDate() const override { return Date{1000}; }
    };
    std::shared_ptr<OXDateProvider> provider = std::make_shared<Fixed>();
    EXPECT_EQ(provider->currentDate().timeIntervalSince1970, 1000);
}

}  // namespace
}  // namespace ox
