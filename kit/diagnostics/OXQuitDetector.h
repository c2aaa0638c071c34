#pragma once
// Recognises an intentional quit: once started, an abort (SIGABRT) or quit
// (SIGQUIT) signal leaves an empty marker file "intentional_quit" (mode 0600)
// in the application-support directory, and the signal then ends the process
// as it would have (the handler that was there before runs, or the default
// action: a quit still quits and a crash still dumps core). start() reports
// whether the previous run left the marker, and removes it.
//
//   bool previousRunQuit = quitDetector.start();
//
// The handler only opens the prepared path with O_CREAT and closes it, then
// puts the previous disposition back and raises the signal again: all
// async-signal-safe. One marker path serves the whole process: the last
// start() chooses it.
//
// Threading: start() from one thread at a time (early in the run).

#include <string>

namespace ox {

class OXQuitDetector {
public:
    // The marker in ox_applicationSupportDirectory(). Without one (no usable
    // container) there is no marker: start() answers false and the signals
    // leave nothing behind.
    OXQuitDetector();
    // The marker in `directory` (tests, other containers); empty: no marker.
    explicit OXQuitDetector(std::string directory);

    bool start();
    const std::string& markerPath() const { return markerPath_; }

private:
    std::string markerPath_;
};

}  // namespace ox
