#include "kit/diagnostics/OXKillDetector.h"

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "platform/system/Application.h"
#include "testing/ChildProcess.h"
#include "testing/TempDir.h"

namespace ox {
namespace {

namespace fs = std::filesystem;

// One run of an application, as a child process of this test binary. Its
// environment says where its container is (OX_KILL_DIR), its versions, whether
// its previous run crashed, what happens during the run (OX_KILL_EVENTS: b
// background, f foreground, m memory warning, t termination notice) and how it
// ends (OX_KILL_END: "wait" until killed, "abort", "quit", "exit"). It writes
// what its start found to <dir>/result and says "ready" on its standard output
// before it ends.
const bool gChildRole = [] {
    const char* dir = std::getenv("OX_KILL_DIR");
    if (!dir) return false;
    struct rlimit noCore {0, 0};
    setrlimit(RLIMIT_CORE, &noCore);
    UserDefaults defaults(fs::path(dir) / "defaults.plist");
    OXKillDetector detector(std::make_shared<OXQuitDetector>(dir), std::getenv("OX_KILL_APP"),
                            std::getenv("OX_KILL_OS"), defaults);
    auto kill = detector.startWithRunIdentifier(*UUID::parse(std::getenv("OX_KILL_RUN")),
                                                std::string(std::getenv("OX_KILL_CRASHED")) == "1");
    {
        std::ofstream result(fs::path(dir) / "result");
        if (kill) {
            result << "kill " << (kill->runIdentifier() ? kill->runIdentifier()->string() : "-") << " "
                   << kill->wasInForeground() << kill->receivedMemoryWarning();
        } else {
            result << "none";
        }
    }
    for (char e : std::string(std::getenv("OX_KILL_EVENTS"))) {
        if (e == 'b') Application::raise(Application::Event::DidEnterBackground);
        if (e == 'f') Application::raise(Application::Event::WillEnterForeground);
        if (e == 'm') Application::raise(Application::Event::DidReceiveMemoryWarning);
        if (e == 't') Application::raise(Application::Event::WillTerminate);
    }
    std::string end = std::getenv("OX_KILL_END");
    if (write(STDOUT_FILENO, "ready\n", 6) != 6) _exit(3);
    if (end == "abort") std::abort();
    if (end == "quit") raise(SIGQUIT);
    if (end == "wait") {
        for (;;) pause();
    }
    _exit(0);
}();

struct AppRun {
    std::string events;
    std::string end;  // wait (then SIGKILL), abort, quit, exit
    std::string app = "2.3.1.456";
    std::string os = "6.1.0";
    bool crashed = false;
};

class KillDetectorTest : public ::testing::Test {
protected:
    // Runs one child to its end; returns what its start found.
    std::string run(const AppRun& r, const UUID& id, int* endSignal = nullptr) {
        auto child = ox::testing::ChildProcess::spawnSelf({
            "OX_KILL_DIR=" + dir.path().string(),
            "OX_KILL_APP=" + r.app,
            "OX_KILL_OS=" + r.os,
            "OX_KILL_RUN=" + id.string(),
            std::string("OX_KILL_CRASHED=") + (r.crashed ? "1" : "0"),
            "OX_KILL_EVENTS=" + r.events,
            "OX_KILL_END=" + r.end,
        });
        EXPECT_EQ(child.readLine(), "ready");  // the run's events are stored
        if (r.end == "wait") kill(child.pid(), SIGKILL);
        int status = child.wait();
        if (endSignal) *endSignal = WIFSIGNALED(status) ? WTERMSIG(status) : 0;
        std::ifstream in(dir.path() / "result");
        std::string result;
        std::getline(in, result);
        return result;
    }

    ox::testing::TempDir dir;
    const UUID first{}, second{}, third{};
};

TEST_F(KillDetectorTest, TheFirstRunFindsNoKillAndWritesEveryKey) {
    EXPECT_EQ(run({"b", "exit"}, first), "none");
    UserDefaults defaults(dir.path() / "defaults.plist");
    EXPECT_EQ(defaults.stringForKey("OXBundleVersionKey"), "2.3.1.456");
    EXPECT_EQ(defaults.stringForKey("OXOSVersionKey"), "6.1.0");
    EXPECT_EQ(defaults.stringForKey("OXRunIdentifierKey"), first.string());
    EXPECT_TRUE(defaults.boolForKey("OXAppWasInBackgroundKey"));  // raised after the start
    for (const char* key : {"OXAppWasTerminatedKey", "OXAppReceivedMemoryWarningKey",
                            "OXReceivedMainThreadWatchdogWarningKey"}) {
        ASSERT_TRUE(defaults.objectForKey(key)) << key;
        EXPECT_EQ(*defaults.objectForKey(key), Value(false)) << key;
    }
}

TEST_F(KillDetectorTest, DecidesFromHowThePreviousRunEnded) {
    struct Case {
        const char* what;
        AppRun previous;
        AppRun next;
        std::string expected;  // "none" or "kill <id> <foreground><memory>"
    };
    const std::string id = first.string();
    const Case cases[] = {
        {"killed in the background", {"b", "wait"}, {"", "exit"}, "kill " + id + " 00"},
        {"killed in the foreground after a memory warning", {"m", "wait"}, {"", "exit"}, "kill " + id + " 11"},
        {"killed after returning to the foreground", {"bf", "wait"}, {"", "exit"}, "kill " + id + " 10"},
        {"told it would terminate", {"t", "wait"}, {"", "exit"}, "none"},
        {"crashed, as the caller knows", {"b", "wait"}, {"", "exit", "2.3.1.456", "6.1.0", true}, "none"},
        {"application updated", {"b", "wait"}, {"", "exit", "2.3.2.457"}, "none"},
        {"system updated", {"b", "wait"}, {"", "exit", "2.3.1.456", "6.2.0"}, "none"},
        {"quit by SIGQUIT", {"b", "quit"}, {"", "exit"}, "none"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        fs::remove_all(dir.path());
        fs::create_directories(dir.path());
        EXPECT_EQ(run(AppRun{"", "exit"}, third), "none");  // installs the versions
        run(c.previous, first);
        EXPECT_EQ(run(c.next, second), c.expected);
    }
}

TEST_F(KillDetectorTest, AnAbortStillAbortsLeavesTheMarkerOnceAndTheRunAfterIsJudgedNormally) {
    EXPECT_EQ(run({"", "exit"}, third), "none");
    int signal = 0;
    run({"b", "abort"}, first, &signal);
    EXPECT_EQ(signal, SIGABRT);  // the handler let the abort end the process
    EXPECT_TRUE(fs::exists(dir.path() / "intentional_quit"));
    EXPECT_EQ(fs::status(dir.path() / "intentional_quit").permissions() & fs::perms::all,
              fs::perms::owner_read | fs::perms::owner_write);

    EXPECT_EQ(run({"b", "wait"}, second), "none");  // the quit, not a kill
    EXPECT_FALSE(fs::exists(dir.path() / "intentional_quit"));
    EXPECT_EQ(run({"", "exit"}, third), "kill " + second.string() + " 00");
}

TEST(KillDetectorQuitTest, ASignalWithAnotherHandlerStillReachesIt) {
    ox::testing::TempDir dir;
    pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        static volatile std::sig_atomic_t handled = 0;
        signal(SIGQUIT, [](int) { handled = 1; });
        OXQuitDetector detector(dir.path().string());
        if (detector.start()) _exit(10);
        raise(SIGQUIT);
        // The application's own handler ran after the marker was made; the process goes on.
        _exit(handled && access((dir.path() / "intentional_quit").c_str(), F_OK) == 0 ? 0 : 11);
    }
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
    EXPECT_TRUE(OXQuitDetector(dir.path().string()).start());
    EXPECT_FALSE(OXQuitDetector(dir.path().string()).start());  // removed by the first look
}

}  // namespace
}  // namespace ox
