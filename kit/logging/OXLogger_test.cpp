/*
 * Tests the levels, the logger and the façade through recording targets that store each line they
 * receive. Most tests use a fresh OXLogger, so their registrations stay local; the façade test
 * registers on the shared logger and unregisters at its end. logEveryLevel sends one line at each
 * level 0 to 3 plus the out-of-table levels 4 and 9, so levelsReceived shows exactly which levels
 * a registration covers. The last test checks ordering and completeness under concurrent logging
 * and registration.
 */
#include "kit/logging/OXLogger.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <functional>
#include <latch>
#include <set>
#include <thread>

#include "kit/logging/OXNullability.h"

namespace ox {
namespace {

// One received line; the defaulted == lets a test compare whole lines at once.
struct Line {
    std::string message, file, category;
    std::int32_t line;
    OXLogLevel level;
    bool operator==(const Line&) const = default;
};

class RecordingTarget : public OXLoggerTarget {
public:
    void outputString(std::string_view message, const char* file, std::int32_t line, OXLogLevel level,
                      std::string_view category) override {
        // Copies the views, since the message may be a string the logger frees after the call.
        lines.push_back({std::string(message), file, std::string(category), line, level});
    }
    std::vector<Line> lines;
};

std::vector<OXLogLevel> levelsReceived(const RecordingTarget& t) {
    std::vector<OXLogLevel> out;
    for (const auto& l : t.lines) out.push_back(l.level);
    return out;
}

void logEveryLevel(OXLogger& logger) {
    // Levels 4 and 9 lie outside the table and must reach no target.
    for (std::uint64_t level : {0, 1, 2, 3, 4, 9})
        logger.logWithString("m", static_cast<OXLogLevel>(level), "F", 1, "C");
}

TEST(OXLogLevel, NamesAndOrder) {
    EXPECT_EQ(OXLogLevelName(OXLogLevel::Debug), "DEBUG");
    EXPECT_EQ(OXLogLevelName(OXLogLevel::Info), "INFO");
    EXPECT_EQ(OXLogLevelName(OXLogLevel::Warning), "WARNING");
    EXPECT_EQ(OXLogLevelName(OXLogLevel::Error), "ERROR");
    // An out-of-table value falls through to the default name.
    EXPECT_EQ(OXLogLevelName(static_cast<OXLogLevel>(9)), "DEBUG");
    EXPECT_LT(OXLogLevel::Info, OXLogLevel::Warning);
    EXPECT_EQ(stringWithFormat("%@", OXLogLevel::Warning), "WARNING");
}

TEST(OXLogger, TargetsReceiveTheirMinimalLevelAndAbove) {
    // Minimal level 7 is out of the table, so registerTarget ignores it and the target gets
    // nothing.
    const struct {
        std::uint64_t minimal;
        std::vector<OXLogLevel> expected;
    } cases[] = {
        {0, {OXLogLevel::Debug, OXLogLevel::Info, OXLogLevel::Warning, OXLogLevel::Error}},
        {2, {OXLogLevel::Warning, OXLogLevel::Error}},
        {3, {OXLogLevel::Error}},
        {7, {}},
    };
    for (const auto& c : cases) {
        // A fresh logger per case keeps registrations from earlier cases out.
        OXLogger logger;
        auto target = std::make_shared<RecordingTarget>();
        logger.registerTarget(target, static_cast<OXLogLevel>(c.minimal));
        logEveryLevel(logger);
        EXPECT_EQ(levelsReceived(*target), c.expected) << "minimal level " << c.minimal;
    }
}

TEST(OXLogger, RegistrationIsASetThatOnlyGrows) {
    OXLogger logger;
    auto target = std::make_shared<RecordingTarget>();
    logger.registerTarget(target, OXLogLevel::Warning);
    // The second registration at the same level adds no duplicate, so the Error line arrives once.
    logger.registerTarget(target, OXLogLevel::Warning);
    logger.logWithString("once", OXLogLevel::Error, "F", 1, "C");
    EXPECT_EQ(target->lines.size(), 1u);

    logger.registerTarget(target, OXLogLevel::Info);   // adds INFO
    logger.registerTarget(target, OXLogLevel::Error);  // removes nothing
    target->lines.clear();
    logEveryLevel(logger);
    // Info came from the Info registration; the Error registration removed nothing, and levels 4
    // and 9 still reach nobody.
    EXPECT_EQ(levelsReceived(*target), (std::vector{OXLogLevel::Info, OXLogLevel::Warning, OXLogLevel::Error}));

    logger.unregisterTarget(target);
    target->lines.clear();
    logEveryLevel(logger);
    EXPECT_TRUE(target->lines.empty());
    // Unregistering empties every set, not only those of the last registration.
    for (const auto& set : logger.targets()) EXPECT_TRUE(set.empty());
}

TEST(OXLogger, LinesArriveUnchangedAndFormattedFirst) {
    OXLogger logger;
    auto target = std::make_shared<RecordingTarget>();
    logger.registerTarget(target, OXLogLevel::Debug);
    // The file and category pass through unchanged; only the message is formatted.
    logger.logWithFormat("%@ has %d items", OXLogLevel::Info, "Store", 42, "DEDiv", std::string("cart"), 3);
    ASSERT_EQ(target->lines.size(), 1u);
    EXPECT_EQ(target->lines[0], (Line{"cart has 3 items", "Store", "DEDiv", 42, OXLogLevel::Info}));
    // A bad format in a line someone wants is the caller's error, and nothing is delivered
    // (a literal one would not compile: the format is chosen at run time).
    const std::string badFormat = "%d";
    EXPECT_THROW(logger.logWithFormat(badFormat, OXLogLevel::Info, "F", 1, "C", "x"), Exception);
    EXPECT_EQ(target->lines.size(), 1u);
}

// Counts how often a line's argument is described, i.e. how often a line is formatted.
struct Described {
    int* count;
    std::string description() const {
        ++*count;
        return "described";
    }
};

TEST(OXLogger, LinesNobodyWantsAreNotFormatted) {
    OXLogger logger;
    auto target = std::make_shared<RecordingTarget>();
    int formatted = 0;
    // Logs one line at the given level whose only argument counts its own formatting.
    auto logAt = [&](std::uint64_t level) {
        logger.logWithFormat("%@", static_cast<OXLogLevel>(level), "F", 1, "C", Described{&formatted});
    };
    // Each step changes the registration, then checks every level from 0 to 4 three ways:
    // formatted, delivered and wanted must all agree.
    const struct {
        const char* step;
        std::function<void()> change;
        std::vector<std::uint64_t> wanted;  // of the levels 0, 1, 2, 3, 4
    } steps[] = {
        {"no target", [] {}, {}},
        {"one at WARNING", [&] { logger.registerTarget(target, OXLogLevel::Warning); }, {2, 3}},
        {"the same at DEBUG", [&] { logger.registerTarget(target, OXLogLevel::Debug); }, {0, 1, 2, 3}},
        {"unregistered", [&] { logger.unregisterTarget(target); }, {}},
        {"again at ERROR", [&] { logger.registerTarget(target, OXLogLevel::Error); }, {3}},
    };
    for (const auto& step : steps) {
        step.change();
        for (std::uint64_t level = 0; level <= 4; ++level) {
            const bool wanted = std::find(step.wanted.begin(), step.wanted.end(), level) != step.wanted.end();
            // Reset for each level so every check sees a single logging call.
            formatted = 0;
            target->lines.clear();
            logAt(level);
            EXPECT_EQ(formatted, wanted ? 1 : 0) << step.step << ", level " << level;
            EXPECT_EQ(target->lines.size(), wanted ? 1u : 0u) << step.step << ", level " << level;
            EXPECT_EQ(logger.wants(static_cast<OXLogLevel>(level)), wanted) << step.step << ", level " << level;
        }
    }
    // Nobody wants DEBUG: its format is not even read.
    const std::string badFormat = "%d";
    EXPECT_NO_THROW(logger.logWithFormat(badFormat, OXLogLevel::Debug, "F", 1, "C", "x"));
}

class ReenteringTarget : public OXLoggerTarget {
public:
    explicit ReenteringTarget(OXLogger& l) : logger(l) {}
    void outputString(std::string_view message, const char*, std::int32_t, OXLogLevel level, std::string_view) override {
        seen.emplace_back(message);
        // On Error it logs an Info line from inside the call. The recursive lock lets the same
        // thread re-enter, and the echo arrives after the line that caused it.
        if (level == OXLogLevel::Error) logger.logWithString("echo", OXLogLevel::Info, "F", 2, "C");
    }
    OXLogger& logger;
    std::vector<std::string> seen;
};

TEST(OXLogger, TargetsMayLogAgainOnTheSameThread) {
    OXLogger logger;
    auto target = std::make_shared<ReenteringTarget>(logger);
    logger.registerTarget(target, OXLogLevel::Info);
    logger.logWithString("boom", OXLogLevel::Error, "F", 1, "C");
    EXPECT_EQ(target->seen, (std::vector<std::string>{"boom", "echo"}));
}

TEST(Log, FacadeSplitsModuleAndFile) {
    // Only identifiers with exactly two non-empty pieces split, and leading, trailing and doubled
    // slashes are skipped. Three pieces, or none, leave the whole identifier as the file with an
    // empty category.
    const struct {
        const char* identifier;
        const char* file;
        const char* category;
    } cases[] = {
        {"DEDiv/OXLogContainerProtocol", "OXLogContainerProtocol", "DEDiv"},
        {"/DEDiv//OXLogContainerProtocol/", "OXLogContainerProtocol", "DEDiv"},
        {"OXLogger", "OXLogger", ""},
        {"a/b/c", "a/b/c", ""},
        {"", "", ""},
    };
    auto target = std::make_shared<RecordingTarget>();
    // The façade and the kit macros reach the shared logger, so the target is registered there and
    // unregistered at the end.
    OXLogger::sharedLogger().registerTarget(target, OXLogLevel::Debug);
    for (const auto& c : cases) {
        target->lines.clear();
        Log::error("message", c.identifier, 12);
        ASSERT_EQ(target->lines.size(), 1u);
        EXPECT_EQ(target->lines[0], (Line{"message", c.file, c.category, 12, OXLogLevel::Error})) << c.identifier;
    }
    target->lines.clear();
    Log::debug("d", "M/F", 1);
    Log::info("i", "M/F", 2);
    Log::warning("w", "M/F", 3);
    EXPECT_EQ(levelsReceived(*target), (std::vector{OXLogLevel::Debug, OXLogLevel::Info, OXLogLevel::Warning}));

    target->lines.clear();
    OXLogNullability();
    ASSERT_EQ(target->lines.size(), 1u);
    EXPECT_EQ(target->lines[0], (Line{"Nullable object can not be converted to nonnull because its value is nil",
                                      "OXNullability", "DEDiv", 17, OXLogLevel::Error}));
    target->lines.clear();
    // Goes through the kit macro, so the file is this test's own name and the category is the
    // kit's.
    OX_LOG_WARNING("kit line %d", 5);
    ASSERT_EQ(target->lines.size(), 1u);
    EXPECT_EQ(target->lines[0].file, "OXLogger_test");
    EXPECT_EQ(target->lines[0].category, "DEDiv");
    EXPECT_EQ(target->lines[0].message, "kit line 5");
    OXLogger::sharedLogger().unregisterTarget(target);
}

// Many threads log while others register and unregister: every line reaches the
// permanent targets whole, exactly once, and in one order for all of them.
TEST(OXLogger, ConcurrentLoggingAndRegistration) {
    OXLogger logger;
    auto first = std::make_shared<RecordingTarget>();
    auto second = std::make_shared<RecordingTarget>();
    // first at Debug keeps lowestWanted_ at 0 throughout, so churning changes the sets but never
    // whether Warning lines are wanted.
    logger.registerTarget(first, OXLogLevel::Debug);
    logger.registerTarget(second, OXLogLevel::Info);

    constexpr int kLoggers = 6, kLines = 2000, kChurners = 3;
    // The latch releases all nine threads together, so logging and churning overlap.
    std::latch start(kLoggers + kChurners);
    std::atomic<bool> done{false};
    std::vector<std::thread> threads;
    for (int t = 0; t < kLoggers; ++t) {
        threads.emplace_back([&, t] {
            start.arrive_and_wait();
            for (int i = 0; i < kLines; ++i)
                logger.logWithFormat("thread %d line %d", OXLogLevel::Warning, "F", i, "C", t, i);
        });
    }
    std::vector<std::thread> churners;
    for (int t = 0; t < kChurners; ++t) {
        churners.emplace_back([&] {
            start.arrive_and_wait();
            while (!done.load()) {
                auto extra = std::make_shared<RecordingTarget>();
                logger.registerTarget(extra, OXLogLevel::Error);
                // Registering at Error and then Debug exercises the growth path. The extra target
                // sees only lines logged while it is registered.
                logger.registerTarget(extra, OXLogLevel::Debug);
                logger.unregisterTarget(extra);
            }
        });
    }
    for (auto& t : threads) t.join();
    // Churners stop only after all loggers finish, so registration changes overlap the whole
    // logging run.
    done = true;
    for (auto& t : churners) t.join();

    ASSERT_EQ(first->lines.size(), static_cast<std::size_t>(kLoggers * kLines));
    // Equal vectors mean both permanent targets received the same lines in the same order, which
    // the lock held during delivery provides.
    EXPECT_EQ(first->lines, second->lines);
    std::set<std::string> unique;
    for (const auto& l : first->lines) unique.insert(l.message);
    // Distinct messages show that no line arrived twice, and together with the count, that none
    // was lost.
    EXPECT_EQ(unique.size(), first->lines.size());
    std::vector<int> nextPerThread(kLoggers, 0);
    for (const auto& l : first->lines) {
        int t = -1, i = -1;
        ASSERT_EQ(std::sscanf(l.message.c_str(), "thread %d line %d", &t, &i), 2) << l.message;
        EXPECT_EQ(i, nextPerThread[t]++) << "lines of one thread arrive in their order";
        // The line field must match the index encoded in the message, which ties each line's
        // metadata to the right text.
        EXPECT_EQ(l.line, i);
    }
}

}  // namespace
}  // namespace ox
