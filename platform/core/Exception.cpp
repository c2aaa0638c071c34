/*
 * Throws the two assertion exceptions with their fixed reason formats, aborts with a message on
 * fatal errors, and trims source paths for those messages.
 */
#include "platform/core/Exception.h"

#include <cstdio>
#include <cstdlib>

namespace ox {

void raiseParameterAssertion(std::string_view condition, std::string_view operation, std::string_view file, int line,
                             std::string_view message) {
    // In the format, the file fills the %s after "on line" and the line number the %d after the
    // colon, giving "on line X:7".
    throw Exception(std::string(NSInvalidArgumentException),
                    stringWithFormat("Parameter assertion failure: %s in %s on line %s:%d. %@", condition, operation,
                                     file, line, message));
}

void raiseAssertion(std::string_view condition, std::string_view operation, std::string_view file, int line,
                    std::string_view message) {
    throw Exception(std::string(NSInternalInconsistencyException),
                    stringWithFormat("Assertion failure: %s in %s on line %s:%d. %@", condition, operation, file, line,
                                     message));
}

void fatalError(std::string_view message, const char* file, int line) {
    std::string text = stringWithFormat("Fatal error: %@: file %s, line %d\n", message, detail::fileName(file), line);
    std::fwrite(text.data(), 1, text.size(), stderr);
    std::fflush(stderr);
    // Standard error is flushed first so that the message is written before the abort.
    std::abort();
}

namespace detail {
// Returns a view into `path`, so the path must outlive it; "a/b/Exception_test.cpp" gives
// "Exception_test".
std::string_view fileName(const char* path) {
    std::string_view p(path);
    if (auto slash = p.rfind('/'); slash != std::string_view::npos) p.remove_prefix(slash + 1);
    // A dot at position 0 is kept, so ".hidden" stays ".hidden".
    if (auto dot = p.rfind('.'); dot != std::string_view::npos && dot > 0) p = p.substr(0, dot);
    return p;
}
}  // namespace detail

}  // namespace ox
