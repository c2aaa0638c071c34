#include "kit/diagnostics/OXMainThreadWatchdog.h"

#include <dlfcn.h>
#include <gtest/gtest.h>
#include <sys/mman.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <csignal>
#include <cstdlib>
#include <string>
#include <vector>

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

std::string expectedReport(int n) {
    return "report " + std::to_string(n) + " inside " + (kSignalsPassThroughRuntime ? "0" : "1") + " size ";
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

// A child process of this binary with a real main run loop (OX_WATCHDOG_DIR:
// its store; OX_WATCHDOG_MODE: "twice" stalls twice and ends, "forever" stalls
// until killed, "ask" prints what the previous run left).
const bool gWatchdogChildRole = [] {
    const char* dir = std::getenv("OX_WATCHDOG_DIR");
    if (!dir) return false;
    static UserDefaults defaults(fs::path(dir) / "defaults.plist");
    std::string mode = std::getenv("OX_WATCHDOG_MODE");
    if (mode == "ask") {
        bool before = OXMainThreadWatchdog::appTerminatedWhileStalled(defaults);
        auto watchdog = OXMainThreadWatchdog::create(10, 10, nullptr, defaults);  // clears the stored flag
        say("previous " + std::to_string(before) + " " +
            std::to_string(OXMainThreadWatchdog::appTerminatedWhileStalled(defaults)) + " stored " +
            std::to_string(defaults.boolForKey("OXStalledMainThread")));
        _exit(0);
    }
    static std::atomic<int> reports{0};
    static std::shared_ptr<OXMainThreadWatchdog> watchdog =
        OXMainThreadWatchdog::create(0.02, 0.2, [mode](const std::vector<std::uint64_t>& stack) {
            say("report " + std::to_string(++reports) + " inside " + std::to_string(startsInStall(stack)) +
                " size " + std::to_string(stack.size()) + " flag " +
                std::to_string(defaults.boolForKey("OXStalledMainThread")));
            if (mode != "forever") release(true);
        }, defaults);
    DispatchQueue::main()->async([] {
        ox_test_stallMainThread();
        release(false);
        DispatchQueue::main()->async([] {
            // The flag-clearing step ran before this block.
            say("recovered flag " + std::to_string(defaults.boolForKey("OXStalledMainThread")));
            ox_test_stallMainThread();
            DispatchQueue::main()->async([] {
                watchdog->stopPolling();
                say("done " + std::to_string(reports.load()));
                RunLoop::main().stop();
            });
        });
    });
    RunLoop::main().run();
    _exit(0);
}();

ox::testing::ChildProcess spawnChild(const fs::path& dir, const char* mode) {
    return ox::testing::ChildProcess::spawnSelf(
        {"OX_WATCHDOG_DIR=" + dir.string(), std::string("OX_WATCHDOG_MODE=") + mode});
}

TEST(OXMainThreadWatchdogTest, EachStallGivesOneReportStartingInTheBlockedFunction) {
    ox::testing::TempDir dir;
    auto c = spawnChild(dir.path(), "twice");
    std::string first = c.readLine(), recovered = c.readLine(), second = c.readLine(), done = c.readLine();
    EXPECT_EQ(first.substr(0, 23), expectedReport(1)) << first;
    EXPECT_NE(first.find(" flag 1"), std::string::npos) << first;  // set while stalled
    EXPECT_EQ(recovered, "recovered flag 0");
    EXPECT_EQ(second.substr(0, 23), expectedReport(2)) << second;
    EXPECT_EQ(done, "done 2");
    int status = c.wait();
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
}

TEST(OXMainThreadWatchdogTest, ARunKilledWhileStalledIsKnownToTheNextRun) {
    ox::testing::TempDir dir;
    auto stalled = spawnChild(dir.path(), "forever");
    EXPECT_EQ(stalled.readLine().substr(0, 8), "report 1");
    kill(stalled.pid(), SIGKILL);
    stalled.wait();
    // Latched before the new watchdog cleared the stored flag.
    EXPECT_EQ(spawnChild(dir.path(), "ask").readLine(), "previous 1 1 stored 0");
    EXPECT_EQ(spawnChild(dir.path(), "ask").readLine(), "previous 0 0 stored 0");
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
