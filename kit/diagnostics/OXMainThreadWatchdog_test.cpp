#include "kit/diagnostics/OXMainThreadWatchdog.h"

#include <dlfcn.h>
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/mman.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <csignal>
#include <cstdlib>
#include <fstream>
#include <future>
#include <latch>
#include <string>
#include <thread>
#include <vector>

#include "kit/diagnostics/OXQuitDetector.h"
#include "platform/bundle/ApplicationContainer.h"
#include "platform/dispatch/RunLoop.h"
#include "platform/system/MainThreadStack.h"
#include "testing/ChildProcess.h"
#include "testing/TempDir.h"

namespace {
// Read with the atomic builtin, which stays inline even without optimisation,
// so the stalled thread's program counter is in the function itself.
bool gRelease = false;
void release(bool value) { __atomic_store_n(&gRelease, value, __ATOMIC_RELEASE); }
}  // namespace

// Where the main thread spins while stalled; reports must start inside it.
// Left uninstrumented by the thread sanitizer, whose calls would be the
// innermost frame instead.
extern "C" __attribute__((noinline, no_sanitize("thread"))) void ox_test_stallMainThread() {
    while (!__atomic_load_n(&gRelease, __ATOMIC_ACQUIRE)) {
        asm volatile("" ::: "memory");
    }
}

// Runs the child's main loop: a report's stack must walk back through the
// run loop and the queue's code (the kit's and the platform's) to this frame.
extern "C" __attribute__((noinline)) void ox_test_runMainLoop() {
    ox::RunLoop::main().run();
    asm volatile("" ::: "memory");  // not a tail call
}

namespace ox {
namespace {

namespace fs = std::filesystem;

// The thread sanitizer hands a signal to its handler from inside its own
// runtime, so the stopped program counter lies there, not in the stalled code.
#if defined(__SANITIZE_THREAD__)
constexpr bool kSignalsPassThroughRuntime = true;
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
constexpr bool kSignalsPassThroughRuntime = true;
#else
constexpr bool kSignalsPassThroughRuntime = false;
#endif
#else
constexpr bool kSignalsPassThroughRuntime = false;
#endif

// The report line's start; where a sanitizer's runtime defers the signal, the
// stack may or may not start in the blocked function, so that is not compared.
std::string expectedReport(int n, const std::string& line) {
    std::string expected = "report " + std::to_string(n) + " inside " + (kSignalsPassThroughRuntime ? "0" : "1") + " size ";
    if (kSignalsPassThroughRuntime && line.size() > 16) expected[16] = line[16];
    return expected;
}

void say(const std::string& line) {
    std::string text = line + "\n";
    if (write(STDOUT_FILENO, text.data(), text.size()) != static_cast<ssize_t>(text.size())) _exit(3);
}

bool startsInStall(const std::vector<std::uint64_t>& stack) {
    Dl_info info{};
    return !stack.empty() && dladdr(reinterpret_cast<void*>(stack[0]), &info) != 0 &&
           info.dli_saddr == reinterpret_cast<void*>(&ox_test_stallMainThread);
}

bool reachesCaller(const std::vector<std::uint64_t>& stack) {
    for (std::uint64_t address : stack) {
        Dl_info info{};
        if (dladdr(reinterpret_cast<void*>(address), &info) != 0 &&
            info.dli_saddr == reinterpret_cast<void*>(&ox_test_runMainLoop))
            return true;
    }
    return false;
}

// A child process of this binary with a real main run loop (OX_WATCHDOG_DIR:
// its store; OX_WATCHDOG_MODE: "twice" stalls twice and ends, "forever" stalls
// until killed, "ask" prints what the previous run left).
const bool gWatchdogChildRole = [] {
    const char* dir = std::getenv("OX_WATCHDOG_DIR");
    if (!dir) return false;
    static auto defaults = std::make_shared<UserDefaults>(fs::path(dir) / "defaults.plist");
    std::string mode = std::getenv("OX_WATCHDOG_MODE");
    if (mode == "ask") {
        bool before = OXMainThreadWatchdog::appTerminatedWhileStalled(*defaults);
        auto watchdog = OXMainThreadWatchdog::create(10, 10, nullptr, defaults);  // clears the stored flag
        say("previous " + std::to_string(before) + " " +
            std::to_string(OXMainThreadWatchdog::appTerminatedWhileStalled(*defaults)) + " stored " +
            std::to_string(defaults->boolForKey("OXStalledMainThread")));
        _exit(0);
    }
    static std::atomic<int> reports{0};
    static std::shared_ptr<OXMainThreadWatchdog> watchdog =
        OXMainThreadWatchdog::create(0.02, 0.2, [mode](const std::vector<std::uint64_t>& stack) {
            say("report " + std::to_string(++reports) + " inside " + std::to_string(startsInStall(stack)) +
                " size " + std::to_string(stack.size()) + " caller " + std::to_string(reachesCaller(stack)));
            // The flag is written after the report: wait elsewhere until the file
            // holds it (as the next run would read it), then end the stall.
            std::thread([mode] {
                auto inFile = [] { return UserDefaults(defaults->filePath()).boolForKey("OXStalledMainThread"); };
                for (int i = 0; i < 10'000 && !inFile(); ++i) usleep(1000);
                say("flagged " + std::to_string(inFile()));
                if (mode != "forever") release(true);
            }).detach();
        }, defaults);
    DispatchQueue::main()->async([] {
        ox_test_stallMainThread();
        release(false);
        DispatchQueue::main()->async([] {
            // The flag-clearing step comes to the recovered main thread (queued
            // after the report and the flag's write, which may still be going on).
            RunLoop::main().runUntil([] { return !defaults->boolForKey("OXStalledMainThread"); },
                                     std::chrono::seconds(10));
            say("recovered flag " + std::to_string(defaults->boolForKey("OXStalledMainThread")));
            ox_test_stallMainThread();
            DispatchQueue::main()->async([] {
                watchdog->stopPolling();
                say("done " + std::to_string(reports.load()));
                RunLoop::main().stop();
            });
        });
    });
    ox_test_runMainLoop();
    _exit(0);
}();

ox::testing::ChildProcess spawnChild(const fs::path& dir, const char* mode) {
    return ox::testing::ChildProcess::spawnSelf(
        {"OX_WATCHDOG_DIR=" + dir.string(), std::string("OX_WATCHDOG_MODE=") + mode});
}

TEST(OXMainThreadWatchdogTest, EachStallGivesOneReportStartingInTheBlockedFunction) {
    ox::testing::TempDir dir;
    auto c = spawnChild(dir.path(), "twice");
    std::string first = c.readLine(), flagged = c.readLine(), recovered = c.readLine(), second = c.readLine();
    EXPECT_EQ(first.substr(0, 23), expectedReport(1, first)) << first;
    // Frame pointers all the way (the thread sanitizer's runtime keeps none).
    EXPECT_TRUE(kSignalsPassThroughRuntime || first.ends_with(" caller 1")) << first;
    EXPECT_EQ(flagged, "flagged 1");  // set while stalled
    EXPECT_EQ(recovered, "recovered flag 0");
    EXPECT_EQ(second.substr(0, 23), expectedReport(2, second)) << second;
    EXPECT_EQ(c.readLine(), "flagged 1");
    EXPECT_EQ(c.readLine(), "done 2");
    int status = c.wait();
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
}

TEST(OXMainThreadWatchdogTest, ARunKilledWhileStalledIsKnownToTheNextRun) {
    ox::testing::TempDir dir;
    auto stalled = spawnChild(dir.path(), "forever");
    EXPECT_EQ(stalled.readLine().substr(0, 8), "report 1");
    EXPECT_EQ(stalled.readLine(), "flagged 1");
    kill(stalled.pid(), SIGKILL);
    stalled.wait();
    // Latched before the new watchdog cleared the stored flag.
    EXPECT_EQ(spawnChild(dir.path(), "ask").readLine(), "previous 1 1 stored 0");
    EXPECT_EQ(spawnChild(dir.path(), "ask").readLine(), "previous 0 0 stored 0");
}

// Runs the main loop until the blocks queued so far have run and `store` is
// gone: whatever a stall check still had to do is done.
bool drainUntilReleased(const std::weak_ptr<UserDefaults>& store) {
    bool marker = false;
    DispatchQueue::main()->async([&] { marker = true; });
    return RunLoop::main().runUntil([&] { return marker && store.expired(); }, std::chrono::seconds(20));
}

// This test's main thread leaves its run loop alone while it waits: a stall.
TEST(OXMainThreadWatchdogTest, AScheduledCheckKeepsTheStoreItWritesAlive) {
    ox::testing::TempDir dir;
    auto defaults = std::make_shared<UserDefaults>(dir.path() / "defaults.plist");
    std::weak_ptr<UserDefaults> watch = defaults;
    auto reported = std::make_shared<std::latch>(1);
    auto watchdog = OXMainThreadWatchdog::create(
        0.01, 0.05, [reported](const std::vector<std::uint64_t>&) { reported->count_down(); }, defaults);
    reported->wait();
    // The watchdog and the caller's store go while the check still has the
    // flag to set and the clearing step to run on the main thread.
    watchdog.reset();
    defaults.reset();
    EXPECT_TRUE(drainUntilReleased(watch));
    EXPECT_FALSE(UserDefaults(dir.path() / "defaults.plist").boolForKey("OXStalledMainThread"));
    // Nothing written anywhere else (a freed path once named files in the working directory).
    EXPECT_EQ(std::distance(fs::directory_iterator(dir.path()), fs::directory_iterator()), 2);  // the store and its lock
}

TEST(OXMainThreadWatchdogTest, AStallIsReportedWhileTheStoreIsLockedElsewhere) {
    ox::testing::TempDir dir;
    auto defaults = std::make_shared<UserDefaults>(dir.path() / "defaults.plist");
    std::weak_ptr<UserDefaults> watch = defaults;
    auto reported = std::make_shared<std::promise<void>>();
    auto watchdog = OXMainThreadWatchdog::create(
        0.01, 0.3, [reported](const std::vector<std::uint64_t>&) { reported->set_value(); }, defaults);
    // Another process's hold on the store's lock, taken before the check comes.
    int fd = ::open((dir.path() / "defaults.plist.lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::flock(fd, LOCK_EX), 0);
    EXPECT_EQ(reported->get_future().wait_for(std::chrono::seconds(10)), std::future_status::ready);
    EXPECT_FALSE(defaults->boolForKey("OXStalledMainThread"));  // its write waits for the lock
    ::close(fd);
    watchdog.reset();
    defaults.reset();
    EXPECT_TRUE(drainUntilReleased(watch));
}

// A child of this binary where nothing has looked the directories up yet.
TEST(OXQuitDetectorDeathTest, WithoutAUsableContainerThereIsNoMarker) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    ox::testing::TempDir dir;
    std::ofstream(dir.path() / "file") << "x";
    EXPECT_EXIT(
        {
            ApplicationContainer::setContainerPath(dir.path() / "file" / "container");
            OXQuitDetector detector;
            bool ok = detector.markerPath().empty() && !detector.start();
            std::exit(ok ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "");
}

// A handler of the application's for the capture signal stays; another signal can be chosen.
TEST(MainThreadStackDeathTest, AnApplicationsHandlerIsNeverReplaced) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            static std::atomic<int> appSignals{0};
            struct sigaction app {};
            app.sa_handler = [](int) { ++appSignals; };
            sigemptyset(&app.sa_mask);
            const int taken = mainThreadStackSignal();
            ::sigaction(taken, &app, nullptr);
            auto captureElsewhere = [] {
                std::vector<std::uint64_t> stack;
                std::thread([&] { stack = captureMainThreadStack(); }).join();
                return stack;
            };
            int failures = 0;
            if (!captureElsewhere().empty()) failures |= 1;
            struct sigaction now {};
            ::sigaction(taken, nullptr, &now);
            if (now.sa_handler != app.sa_handler || appSignals != 0) failures |= 2;
            if (!setMainThreadStackSignal(taken + 1) || mainThreadStackSignal() != taken + 1) failures |= 4;
            if (captureElsewhere().empty()) failures |= 8;
            if (setMainThreadStackSignal(taken + 2)) failures |= 16;  // the handler is in place
            std::exit(failures);
        },
        ::testing::ExitedWithCode(0), "Main-thread stacks are not captured: signal [0-9]+ is the application's");
}

TEST(MainThreadStackTest, TheWalkStopsOnBrokenFrameChainsWithoutFaulting) {
    // A made-up chain: three frames at the end of a page, followed by a page
    // that cannot be read.
    std::size_t page = static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
    auto* region = static_cast<std::uint8_t*>(
        mmap(nullptr, 2 * page, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0));
    ASSERT_NE(region, MAP_FAILED);
    ASSERT_EQ(mprotect(region + page, page, PROT_NONE), 0);
    auto* frames = reinterpret_cast<std::uint64_t(*)[2]>(region + page - 48);
    auto at = [&](int i) { return reinterpret_cast<std::uint64_t>(&frames[i][0]); };
    const std::uint64_t bad = reinterpret_cast<std::uint64_t>(region + page);
    std::vector<std::uint64_t> out(512);
    struct Case {
        const char* what;
        std::uint64_t link0, link1, link2;
        std::size_t expected;
    };
    const Case cases[] = {
        {"chain into an unmapped page", at(1), at(2), bad, 4},
        {"next frame not above", at(1), at(0), 0, 3},
        {"odd next frame", at(1) + 1, 0, 0, 2},
    };
    for (const Case& c : cases) {
        frames[0][0] = c.link0;
        frames[0][1] = 0x400000 + 1;
        frames[1][0] = c.link1;
        frames[1][1] = 0x400000 + 2;
        frames[2][0] = c.link2;
        frames[2][1] = 0x400000 + 3;
        EXPECT_EQ(walkFrames(0x1234, at(0), out.data(), out.size()), c.expected) << c.what;
        EXPECT_EQ(out[0], 0x1234u);
    }
    // A return address below the page size ends the walk before it is added.
    frames[0][0] = at(1);
    frames[0][1] = 8;
    EXPECT_EQ(walkFrames(0x1234, at(0), out.data(), out.size()), 1u);
    // An odd or null frame pointer gives the program counter alone; so does a bad one.
    EXPECT_EQ(walkFrames(0x1234, at(0) + 1, out.data(), out.size()), 1u);
    EXPECT_EQ(walkFrames(0x1234, 0, out.data(), out.size()), 1u);
    EXPECT_EQ(walkFrames(0x1234, bad, out.data(), out.size()), 1u);
    // Addresses lose their high bits; the walk stops at the buffer's size.
    frames[0][0] = at(1);
    frames[0][1] = 0xffff00123456789aULL;
    frames[1][0] = at(2);
    frames[1][1] = 0x400000;
    frames[2][0] = 0;
    EXPECT_EQ(walkFrames(0xff00000000001234ULL, at(0), out.data(), 2), 2u);
    EXPECT_EQ(out[0], 0x1234u);
    EXPECT_EQ(out[1], 0xffff00123456789aULL & kStackAddressMask);
    munmap(region, 2 * page);
    // Asked on the main thread itself, there is nothing to stop.
    EXPECT_TRUE(captureMainThreadStack().empty());
}

}  // namespace
}  // namespace ox
