#include "kit/logtargets/OXOutputLogger.h"

#include <unistd.h>

#include <cerrno>

#include "kit/logtargets/internal/OXLogLine.h"

namespace ox {

void OXOutputLogger::outputString(std::string_view message, const char* file, std::int32_t line,
                                  OXLogLevel logLevel, std::string_view category) {
    std::string text = detail::standardLogLine(message, file, line, logLevel, category) + "\n";
    // One write, so lines from other writers to the same descriptor never interleave within a line.
    std::string_view rest = text;
    while (!rest.empty()) {
        ssize_t n = ::write(STDOUT_FILENO, rest.data(), rest.size());
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return;  // nowhere to write: the line is lost, as a closed terminal loses it
        rest.remove_prefix(static_cast<std::size_t>(n));
    }
}

}  // namespace ox
