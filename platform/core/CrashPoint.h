#pragma once
// Named steps inside multi-step file operations (between writing a new file and
// renaming it into place, between creating a file and moving it) where a test
// can stop the process with SIGKILL, to show that a kill at exactly that step
// loses nothing that was acknowledged, or act at that moment (swap a folder
// for a link, to show that nothing is then written outside it). Unarmed,
// reaching a step costs one atomic load.
//
//   ox::CrashPoint::reached("spool.rotate.written");   // in the store
//   ox::CrashPoint::armForTesting("spool.rotate.written");  // in a forked test child
//   ox::CrashPoint::setHandlerForTesting([](std::string_view step) { … });
//
// Threading: any thread; arm before the threads that reach the step start.

#include <functional>
#include <string_view>

namespace ox {

class CrashPoint {
public:
    // Kills the process (SIGKILL) when it was armed for `step`.
    static void reached(std::string_view step);
    // Tests only: from now on reaching `step` kills the process.
    static void armForTesting(std::string_view step);
    // Tests only: `handler` is called with every step reached (on the thread
    // that reaches it) until it is set back to null.
    static void setHandlerForTesting(std::function<void(std::string_view)> handler);
};

}  // namespace ox
