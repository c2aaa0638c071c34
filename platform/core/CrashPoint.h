#pragma once
// Named steps inside multi-step writes (between writing a new file and renaming
// it into place, between two writes of one record) where a test can stop the
// process with SIGKILL, to show that a kill at exactly that step loses nothing
// that was acknowledged. Unarmed, reaching a step costs one atomic load.
//
//   ox::CrashPoint::reached("spool.rotate.written");   // in the store
//   ox::CrashPoint::armForTesting("spool.rotate.written");  // in a forked test child
//
// Threading: any thread; arm before the threads that reach the step start.

#include <string_view>

namespace ox {

class CrashPoint {
public:
    // Kills the process (SIGKILL) when it was armed for `step`.
    static void reached(std::string_view step);
    // Tests only: from now on reaching `step` kills the process.
    static void armForTesting(std::string_view step);
};

}  // namespace ox
