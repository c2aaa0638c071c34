/*
 * Exercises the log targets: the bounded container's order and capacity, the container logger's
 * standard lines and content that never fails, the result form's broken-contract death, writing to
 * standard output, and a round trip from logger target to observer over one bus.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "kit/logging/OXLogger.h"
#include "kit/logtargets/OXEventBusLoggerTarget.h"
#include "kit/logtargets/OXEventBusObserver.h"
#include "kit/logtargets/OXLoggerEvent.h"
#include "kit/logtargets/OXMessageContainerLogger.h"
#include "kit/logtargets/OXOutputLogger.h"
#include "kit/logtargets/OXVolatileMessageContainer.h"

namespace ox {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::MatchesRegex;

// Matches only the time-of-day prefix, HH:MM:SS.mmm, since the clock's value cannot be fixed in a
// test.
const char* kTime = "[0-9]{2}:[0-9]{2}:[0-9]{2}\\.[0-9]{3}";

TEST(VolatileMessageContainer, KeepsTheLastLinesOldestFirst) {
    OXVolatileMessageContainer c(3);
    EXPECT_EQ(c.messageLog(), "");
    EXPECT_THAT(c.messages(), IsEmpty());
    // Five adds to a capacity of three drop "one" and "two", the two oldest.
    for (const char* m : {"one", "two", "three", "four", "five"}) c.addMessage(m);
    EXPECT_THAT(c.messages(), ElementsAre("three", "four", "five"));
    EXPECT_EQ(c.messageLog(), "three\nfour\nfive");
    EXPECT_EQ(c.maxNumberOfEntries(), 3u);
}

TEST(VolatileMessageContainer, ZeroCapacityRaisesTheQueuesAssertion) {
    // Both constructors reach the bounded queue with capacity 0; the assertion surfaces as an
    // Exception whose reason names the failed condition.
    for (auto make : std::vector<std::function<void()>>{[] { OXVolatileMessageContainer c(0); },
                                                         [] { OXMessageContainerLogger l(0); }}) {
        try {
            make();
            ADD_FAILURE();
        } catch (const Exception& e) {
            EXPECT_THAT(e.reason(), HasSubstr("Parameter assertion failure: capacity > 0 in"));
        }
    }
}

TEST(MessageContainerLogger, KeepsStandardLinesAndNeverFails) {
    OXMessageContainerLogger logger(2);
    // An error preset before the call shows that contentWithError leaves it untouched, even for an
    // empty log.
    ErrorRef error = Error::make("untouched", 1);
    EXPECT_EQ(logger.contentWithError(&error), "");  // empty, still no error
    EXPECT_EQ(error->domain(), "untouched");

    // With capacity 2, the first of these three lines is dropped.
    logger.outputString("first", "Old", 1, OXLogLevel::Info, "DEDiv");
    logger.outputString("hello", "OXFile", 42, OXLogLevel::Warning, "DEDiv");
    // Level 9 has no name; the expected line shows it printed as DEBUG, and the empty category
    // leaves just the slash.
    logger.outputString("odd level", "F", 7, static_cast<OXLogLevel>(9), "");
    ASSERT_EQ(logger.messages().size(), 2u);
    EXPECT_THAT(logger.messages()[0], MatchesRegex(std::string(kTime) + " \\[WARNING\\] \\[DEDiv/OXFile:42\\] hello"));
    EXPECT_THAT(logger.messages()[1], MatchesRegex(std::string(kTime) + " \\[DEBUG\\] \\[/F:7\\] odd level"));
    EXPECT_EQ(logger.contentWithError(nullptr), logger.messageLog());

    bool called = false;
    logger.contentWithCompletion([&](const std::optional<std::string>& content, const ErrorRef& e) {
        called = true;
        EXPECT_EQ(content, logger.messageLog());
        EXPECT_EQ(e, nullptr);
    });
    // The callback must have run before contentWithCompletion returned.
    EXPECT_TRUE(called);  // at once, on this thread
    logger.content([&](const OXLogContainer::Result& r) { EXPECT_EQ(std::get<std::string>(r), logger.messageLog()); });
}

// Reports absence together with whatever error is set, so a test can drive both branches of
// content().
class Broken : public OXLogContainer {
public:
    ErrorRef error;
    void contentWithCompletion(Completion c) override { c(std::nullopt, error); }
    std::optional<std::string> contentWithError(ErrorRef*) override { return std::nullopt; }
};

TEST(LogContainer, ResultFormCarriesTheErrorAndStopsOnABrokenContract) {
    Broken b;
    b.error = Error::make("d", 3);
    b.content([&](const OXLogContainer::Result& r) { EXPECT_EQ(std::get<ErrorRef>(r)->code(), 3); });
    // With no error either, content() takes its fatal branch; EXPECT_DEATH runs this in a child
    // process.
    b.error = nullptr;
    EXPECT_DEATH(b.content([](const OXLogContainer::Result&) {}),
                 "OXLogContainerProtocol called completion block with nil for both content and error\\.");
}

TEST(OutputLogger, WritesOneStandardLineToStandardOutput) {
    OXOutputLogger out;
    ::testing::internal::CaptureStdout();
    out.outputString("to the console", "Main", 3, OXLogLevel::Error, "App");
    // The dropping target writes nothing, so the captured text holds exactly one line.
    OXRuntimeWarningLogger().outputString("dropped", "Main", 4, OXLogLevel::Error, "App");
    std::string text = ::testing::internal::GetCapturedStdout();
    EXPECT_THAT(text, MatchesRegex(std::string(kTime) + " \\[ERROR\\] \\[App/Main:3\\] to the console\n"));
}

TEST(EventBusLogging, ObserverRecordsTheLinesATargetPostsOnTheSameBus) {
    auto bus = std::make_shared<OXEventBus>();
    auto everything = std::make_shared<OXVolatileMessageContainer>(10);
    auto nothing = std::make_shared<OXVolatileMessageContainer>(10);
    auto all = OXEventBusObserver::create(everything, bus, [](const ObjectRef&) { return true; });
    // Two observers on one bus, one filter accepting everything and one nothing, show that the
    // filter alone decides what is recorded.
    auto none = OXEventBusObserver::create(nothing, bus, [](const ObjectRef&) { return false; });

    OXLogger logger;
    logger.registerTarget(std::make_shared<OXEventBusLoggerTarget>(bus), OXLogLevel::Info);
    logger.logWithFormat("hi %d", OXLogLevel::Info, "F", 1, "cat", 5);
    // The target is registered at Info, so this Debug line produces no event and only one line is
    // recorded.
    logger.logWithString("unwanted", OXLogLevel::Debug, "F", 2, "cat");

    EXPECT_THAT(nothing->messages(), IsEmpty());
    ASSERT_EQ(everything->messages().size(), 1u);
    // The recorded line nests the standard line inside the event's description, behind the
    // observer's UTC timestamp and class name.
    EXPECT_THAT(everything->messages()[0],
                MatchesRegex("[0-9]{4}-[0-9]{2}-[0-9]{2}T[0-9]{2}:[0-9]{2}:[0-9]{2}\\.[0-9]{3}Z \\[OXLoggerEvent\\] "
                             "<OXLoggerEvent: 0x[0-9a-f]+, message: " +
                             std::string(kTime) + " \\[INFO\\] \\[cat/F:1\\] hi 5>"));

    // Leaving on destruction: the bus holds no record for it any more.
    all.reset();
    none.reset();
    // Both destructors pruned their records from the root class's list, so a later post reaches no
    // one.
    EXPECT_THAT(bus->classObservers().at(&Object::staticClass()), IsEmpty());
    bus->post(std::make_shared<OXLoggerEvent>("after"));
    EXPECT_EQ(everything->messages().size(), 1u);
}

TEST(EventBusLogging, ObserverNeedsItsThreeParts) {
    auto bus = std::make_shared<OXEventBus>();
    auto c = std::make_shared<OXVolatileMessageContainer>(1);
    // Each missing part throws, and none of them leaves an observer on the bus.
    EXPECT_THROW(OXEventBusObserver::create(c, bus, nullptr), Exception);
    EXPECT_THROW(OXEventBusObserver::create(nullptr, bus, [](const ObjectRef&) { return true; }), Exception);
    EXPECT_THROW(OXEventBusObserver::create(c, nullptr, [](const ObjectRef&) { return true; }), Exception);
    EXPECT_THAT(bus->classObservers(), IsEmpty());
}

TEST(LoggerEvent, IsAValueObject) {
    auto a = std::make_shared<OXLoggerEvent>("x"), b = std::make_shared<OXLoggerEvent>("x");
    // Two events built from the same text compare equal and hash alike; a different text does not
    // compare equal.
    EXPECT_TRUE(a->isEqual(*b));
    EXPECT_EQ(a->hash(), b->hash());
    EXPECT_FALSE(a->isEqual(OXLoggerEvent("y")));
}

}  // namespace
}  // namespace ox
