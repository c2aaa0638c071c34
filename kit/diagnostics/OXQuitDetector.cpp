#include "kit/diagnostics/OXQuitDetector.h"

#include <fcntl.h>
#include <limits.h>
#include <unistd.h>

#include <csignal>
#include <cstring>

#include "kit/storage/OXFileManager.h"

namespace ox {

namespace {

// Prepared before the handler is installed; the handler reads nothing else.
char gMarkerPath[PATH_MAX];
volatile std::sig_atomic_t gMarkerReady = 0;
struct sigaction gPreviousAbort {}, gPreviousQuit {};

void onQuitSignal(int signal) {
    if (gMarkerReady) {
        int fd = ::open(gMarkerPath, O_CREAT | O_WRONLY | O_CLOEXEC, 0600);
        if (fd >= 0) ::close(fd);
    }
    // Let the signal end the process as it would have without us.
    ::sigaction(signal, signal == SIGABRT ? &gPreviousAbort : &gPreviousQuit, nullptr);
    ::raise(signal);
}

}  // namespace

OXQuitDetector::OXQuitDetector() : OXQuitDetector(ox_applicationSupportDirectory().value_or("")) {}

OXQuitDetector::OXQuitDetector(std::string directory)
    : markerPath_(directory.empty() ? std::string() : std::move(directory) + "/intentional_quit") {}

bool OXQuitDetector::start() {
    gMarkerReady = 0;
    if (!markerPath_.empty() && markerPath_.size() < sizeof gMarkerPath) {
        std::memcpy(gMarkerPath, markerPath_.c_str(), markerPath_.size() + 1);
        gMarkerReady = 1;
    }
    struct sigaction action {};
    action.sa_handler = onQuitSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    struct sigaction previous {};
    // Installing twice must not make our own handler the "previous" one.
    if (::sigaction(SIGABRT, &action, &previous) == 0 && previous.sa_handler != onQuitSignal) gPreviousAbort = previous;
    if (::sigaction(SIGQUIT, &action, &previous) == 0 && previous.sa_handler != onQuitSignal) gPreviousQuit = previous;

    if (markerPath_.empty()) return false;
    bool existed = ::access(markerPath_.c_str(), F_OK) == 0;
    ::unlink(markerPath_.c_str());
    return existed;
}

}  // namespace ox
