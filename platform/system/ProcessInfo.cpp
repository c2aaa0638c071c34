/*
 * Answers process and machine queries with direct system calls: uname for the kernel release,
 * sysconf for memory and processors, and gettid and getpid for the main thread. A static object
 * built during load initialisation captures the main thread's pthread handle. It does so only when
 * the constructing thread's kernel id equals the process id. The readable OS name comes from the
 * PRETTY_NAME line of the os-release files.
 */
#include "platform/system/ProcessInfo.h"

#include <sys/syscall.h>
#include <sys/utsname.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <fstream>

namespace ox {

namespace {

// gettid is called through syscall. On Linux the main thread's kernel id equals the process id,
// which isMainThread and the load record rely on.
pid_t currentThreadId() { return static_cast<pid_t>(::syscall(SYS_gettid)); }

// Recorded by the loader's initialisers, which run on the thread that loads us.
struct MainThreadRecord {
    std::optional<pthread_t> handle;
    MainThreadRecord() {
        // Runs during static initialisation; the handle is left empty when that happens on another
        // thread, such as a dlopen from a worker.
        if (currentThreadId() == ::getpid()) handle = ::pthread_self();
    }
};
// Written only by its constructor, so later reads from any thread see a fixed value.
const MainThreadRecord gMainThread;

std::string prettyName() {
    // The first file that has a PRETTY_NAME line wins; a missing file just yields no lines.
    for (const char* path : {"/etc/os-release", "/usr/lib/os-release"}) {
        std::ifstream in(path);
        std::string line;
        while (std::getline(in, line)) {
            if (line.rfind("PRETTY_NAME=", 0) != 0) continue;
            std::string v = line.substr(12);
            // Strips one matching pair of quotes: "Debian" becomes Debian; a lone or mismatched
            // quote is kept.
            if (v.size() >= 2 && (v.front() == '"' || v.front() == '\'') && v.back() == v.front()) {
                v = v.substr(1, v.size() - 2);
            }
            return v;
        }
    }
    return {};
}

}  // namespace

OperatingSystemVersion ProcessInfo::parseVersion(std::string_view release) {
    std::int64_t parts[3] = {0, 0, 0};
    std::size_t at = 0;
    for (int i = 0; i < 3; ++i) {
        if (at >= release.size() || release[at] < '0' || release[at] > '9') break;
        std::int64_t n = 0;
        while (at < release.size() && release[at] >= '0' && release[at] <= '9') {
            // Saturates at 999,999,999 at every digit, so n * 10 + 9 stays far below the int64
            // limit.
            n = std::min<std::int64_t>(n * 10 + (release[at] - '0'), 999'999'999);
            ++at;
        }
        parts[i] = n;
        // Only a dot continues to the next part: for "6.1-rc3", the dash after 1 ends the parse
        // with {6, 1, 0}.
        if (at < release.size() && release[at] == '.') {
            ++at;
        } else {
            break;
        }
    }
    return {parts[0], parts[1], parts[2]};
}

OperatingSystemVersion ProcessInfo::operatingSystemVersion() {
    struct utsname u {};
    if (::uname(&u) != 0) return {};
    return parseVersion(u.release);
}

std::string ProcessInfo::operatingSystemVersionString() {
    OperatingSystemVersion v = operatingSystemVersion();
    std::string text = "Version " + std::to_string(v.majorVersion) + "." + std::to_string(v.minorVersion) + "." +
                       std::to_string(v.patchVersion);
    if (std::string name = prettyName(); !name.empty()) text += " (" + name + ")";
    return text;
}

std::uint64_t ProcessInfo::physicalMemory() {
    long pages = ::sysconf(_SC_PHYS_PAGES);
    long size = ::sysconf(_SC_PAGE_SIZE);
    // Either sysconf returning -1 gives 0 rather than a wrapped product.
    if (pages <= 0 || size <= 0) return 0;
    return static_cast<std::uint64_t>(pages) * static_cast<std::uint64_t>(size);
}

std::uint64_t ProcessInfo::processorCount() {
    long n = ::sysconf(_SC_NPROCESSORS_CONF);
    // Falls back to 1 when the configured count is unavailable.
    return n > 0 ? static_cast<std::uint64_t>(n) : 1;
}

pid_t ProcessInfo::processIdentifier() { return ::getpid(); }

std::string ProcessInfo::processName() { return program_invocation_short_name; }

pid_t ProcessInfo::mainThreadId() { return ::getpid(); }

std::optional<pthread_t> ProcessInfo::mainThreadHandle() { return gMainThread.handle; }

bool ProcessInfo::isMainThread() { return currentThreadId() == ::getpid(); }

}  // namespace ox
