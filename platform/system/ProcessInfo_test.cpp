/*
 * Checks parseVersion on sample release texts, compares the live kernel version and physical
 * memory with /proc, and confirms main-thread detection from the test thread and from a spawned
 * thread.
 */
#include "platform/system/ProcessInfo.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <fstream>
#include <sstream>
#include <thread>

namespace ox {
namespace {

TEST(ProcessInfoTest, ParsesTheLeadingNumbersOfAKernelRelease) {
    struct Case {
        std::string_view release;
        OperatingSystemVersion expected;
    };
    const Case cases[] = {
        {"6.1.0-13-amd64", {6, 1, 0}},
        {"5.15.90.1-microsoft-standard-WSL2", {5, 15, 90}},
        {"6.8", {6, 8, 0}},
        {"4", {4, 0, 0}},
        {"6.1-rc3", {6, 1, 0}},
        {"", {0, 0, 0}},
        {"abc", {0, 0, 0}},
        {"99999999999999999999.1.2", {999999999, 1, 2}},  // saturates, never overflows
    };
    for (const Case& c : cases) EXPECT_EQ(ProcessInfo::parseVersion(c.release), c.expected) << c.release;
}

TEST(ProcessInfoTest, ReportsTheRunningKernelAndMemory) {
    std::ifstream release("/proc/sys/kernel/osrelease");
    std::string text;
    std::getline(release, text);
    OperatingSystemVersion v = ProcessInfo::operatingSystemVersion();
    std::ostringstream prefix;
    prefix << v.majorVersion << "." << v.minorVersion;
    // The release text must begin with the parsed major.minor; only those two numbers are
    // compared.
    EXPECT_EQ(text.rfind(prefix.str(), 0), 0u) << text;
    EXPECT_GT(v.majorVersion, 2);
    EXPECT_EQ(ProcessInfo::operatingSystemVersionString().rfind("Version " + prefix.str(), 0), 0u);

    // MemTotal leaves out memory the kernel keeps for itself, so it is a little lower.
    std::ifstream meminfo("/proc/meminfo");
    std::string key;
    std::uint64_t kib = 0;
    meminfo >> key >> kib;
    ASSERT_EQ(key, "MemTotal:");
    std::uint64_t physical = ProcessInfo::physicalMemory();
    EXPECT_GE(physical, kib * 1024);
    // Allows up to 10% above MemTotal. For example, with MemTotal 16 GiB, the upper bound is about
    // 17.6 GiB.
    EXPECT_LT(physical, kib * 1024 / 10 * 11);
}

TEST(ProcessInfoTest, KnowsTheMainThread) {
    // Test bodies run on the program's main thread.
    ASSERT_TRUE(ProcessInfo::isMainThread());
    ASSERT_TRUE(ProcessInfo::mainThreadHandle().has_value());
    EXPECT_TRUE(pthread_equal(*ProcessInfo::mainThreadHandle(), pthread_self()));
    EXPECT_EQ(ProcessInfo::mainThreadId(), getpid());

    bool otherIsMain = true;
    // A spawned thread's kernel id differs from the process id, so it is not the main thread.
    std::thread([&] { otherIsMain = ProcessInfo::isMainThread(); }).join();
    EXPECT_FALSE(otherIsMain);
}

}  // namespace
}  // namespace ox
